#pragma once
// "--check [--format=text|json] [--expires-within=DAYS]": a health report of
// the installation, for people and for monitoring. It reads the
// configuration store and the repository directory as they are and changes
// nothing: no lock is taken, nothing is written, and a change a killed
// command left is reported rather than finished.

class Params;

// Runs the check with the command's parameters (after the command name).
// Prints one line per problem, saying what to do (or the JSON report), on
// standard output; returns 0 when nothing is wrong and 1 otherwise. Bad
// parameters raise the usual parameter errors.
int runCheck(const Params& params);
