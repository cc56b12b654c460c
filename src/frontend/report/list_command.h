#pragma once
// "--list [--format=text|json] [--history]": every installed key, and with
// --history the records of removed and replaced keys. Reads the repository
// without changing it.

class Params;

namespace report {

// Prints the listing on standard output; returns 0. Bad parameters and a
// repository that cannot be read raise, as for the other commands.
int runList(const Params& params);

}  // namespace report
