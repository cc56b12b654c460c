#pragma once
// The two forms of the health report on standard output.
//
// Text, for people and for cron (which mails whatever a job prints): one
// line per problem, "<kind>: <text>", and nothing at all when the
// installation is healthy. Control characters in names taken from the disk
// are written as \xHH, so a problem never spans two lines.
//
// JSON, for monitoring: one object
//   {"healthy": <bool>, "store": <path>, "repository": <path or null>,
//    "problems": [{"kind": <word>, "text": <sentence>, "path": <path or null>}]}
// Bytes that are not UTF-8 (a file name, say) are replaced by U+FFFD.

#include <string>

#include "frontend/check/health_check.h"

namespace check {

std::string renderText(const HealthReport& report);
std::string renderJson(const HealthReport& report);

// `text` with every byte below 0x20 and 0x7f written as \xHH.
std::string escapeControls(const std::string& text);

}  // namespace check
