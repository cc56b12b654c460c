#pragma once
// The parts the report commands share: the output format a command is asked
// for, and writing the report and its warnings.

#include <string>
#include <vector>

class Params;

namespace report {

enum class OutputFormat { kText, kJson };

// The value of "--format": "text" (also when the parameter is absent) or
// "json". Any other value raises vexception "Invalid value \"<value>\" of
// parameter --format. Possible values: text, json".
OutputFormat outputFormat(const Params& params);

// Writes `text` to standard output. A reader that went away is no error, as
// for the fetch commands; any other write failure raises the system error
// "Unable to write to file" with `label`.
void printReport(const std::string& text, const char* label);

// Writes each warning to standard error as "<program>: warning: <text>".
// Standard error is for people; a failure to write it is ignored.
void printWarnings(const std::vector<std::string>& warnings);

}  // namespace report
