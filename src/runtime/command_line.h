#pragma once
// The command-line conventions the program shares with the platform it was
// first written for: splitting a command line into arguments by the Windows
// argument-splitting rules, and quoting one argument so that splitting gives
// it back unchanged. The full command line the program logs is its argv, each
// argument quoted by quoteLogArgument and joined by single spaces.

#include <string>
#include <vector>

// Splits `line` into arguments the way the C runtime of that platform builds
// argv. Only space and tab separate arguments.
//
// The first argument (the program path) follows the program-name rule: it
// runs up to the first space or tab outside double quotes; every double quote
// toggles quoting and is dropped; backslashes are literal. It is always
// present, possibly empty (an empty line gives one empty argument).
//
// Every later argument: backslashes are literal unless they precede a double
// quote; 2n backslashes + quote -> n backslashes and a quote toggle; 2n+1 ->
// n backslashes and a literal quote; "" inside a quoted run is a literal quote
// and the run goes on. An unterminated quoted run ends with the line.
std::vector<std::string> splitCommandLine(const std::string& line);

// Returns `argument` unchanged when it is non-empty and holds no white space
// and none of  " & < > ( ) [ ] { } ^ = ; ! ' + , ` ~ |  ; otherwise quoted so
// that splitCommandLine gives it back (as any argument but the first).
std::string quoteLogArgument(const std::string& argument);

// The process's full command line built from its argument vector: each
// argument through quoteLogArgument, joined by single spaces. Splitting it
// gives the vector back (argv[0] too, unless it holds a double quote or ends
// in a backslash, which the program-name rule reads literally).
std::string joinCommandLine(int argc, const char* const* argv);
