#pragma once
// "--check [--format=text|json] [--expires-within=DAYS]": a health report of
// the installation, for people and for monitoring. It reads the
// configuration store and the repository directory as they are and changes
// nothing: it reads under the shared lock (never the exclusive one, and
// without it where it cannot be had), creates and writes nothing, and a
// change a killed command left is reported rather than finished.

class Params;

// Runs the check with the command's parameters (after the command name).
// Prints one line per problem, saying what to do (or the JSON report), on
// standard output, and remarks on the check itself (it had to read without
// the lock) on standard error; returns 0 when nothing is wrong and 1
// otherwise. Bad parameters raise the usual parameter errors.
int runCheck(const Params& params);
