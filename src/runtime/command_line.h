#pragma once
// The command-line conventions the program shares with the platform it was
// first written for: splitting a command line into arguments by the Windows
// argument-splitting rules, and quoting one argument so that splitting gives
// it back unchanged.

#include <string>
#include <vector>

// Splits `line` into arguments the way the C runtime of that platform builds
// argv (backslashes are literal unless they precede a double quote; 2n
// backslashes + quote -> n backslashes and a quote toggle; 2n+1 -> n and a
// literal quote; "" inside a quoted run is a literal quote). The first
// argument (the program path) is read by the program-name rule: a quoted
// run or everything up to the first white space, backslashes literal.
std::vector<std::string> splitCommandLine(const std::string& line);

// Returns `argument` unchanged when it is non-empty and holds no white space
// and none of  " & < > ( ) [ ] { } ^ = ; ! ' + , ` ~ |  ; otherwise quoted so
// that splitCommandLine gives it back.
std::string quoteLogArgument(const std::string& argument);
