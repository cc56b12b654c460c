#pragma once
// "--inspect --source-file=<source> [--format=text|json]": the key held in a
// source (any container the install reads, or "REG:"), and which installed
// keys an install of it would replace. Nothing is installed and the
// repository is not changed.

class Params;

namespace report {

// Prints the inspection on standard output; returns 0. A source that holds
// no key fails as the install fails. When the repository cannot be read the
// key is still described, with the reason the comparison was not made.
int runInspect(const Params& params);

}  // namespace report
