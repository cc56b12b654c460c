#pragma once
// The form of a command line that goes to the log: every argument whose name
// (the text before its first "=") contains "password" or "pwd" has each of
// its values replaced by "*", so secrets never reach the debug file or the
// system log. The test is case-sensitive, as the callers' option names are.

#include <string>

// Splits `line` by the platform's argument rules (the first argument is the
// program path), masks and quotes each argument, joins them with spaces.
std::string maskCommandLine(const std::string& line);
