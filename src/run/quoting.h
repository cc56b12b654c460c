#pragma once
// The text format of a command line handed to a handler program. Two layers,
// both part of the contract with the programs:
//   1. each argument is quoted for the child's argument splitter (the
//      Windows argv rules: backslashes escape only before a double quote);
//   2. the joined line is escaped for the command processor, which treats
//      & < > ^ | ( ) outside its own quotes as operators and, unlike the
//      child, knows no backslash escapes: it toggles at every double quote.
// unescapeForShell undoes layer 2 exactly, so the command processor can hand
// the child the very line that layer 1 produced.

#include <string>

namespace kelmar {
namespace run {

// One argument, quoted only when it holds white space or one of
// " & < > [ ] { } ^ = ; ! ' + , ` ~ |  and then so that the argument splitter
// gives it back. The empty argument is quoted too (as ""), or it would vanish
// from the line and shift every later argument.
std::string quoteArgument(const std::string& text);

// Makes the command processor see the special characters of quoted arguments
// as literals (caret before them) and leaves those outside arguments to it as
// operators.
std::string escapeForShell(const std::string& line);

// The inverse of escapeForShell: unescapeForShell(escapeForShell(x)) == x for
// every x. It drops the carets and the double quotes escapeForShell inserted.
std::string unescapeForShell(const std::string& escaped);

}  // namespace run
}  // namespace kelmar
