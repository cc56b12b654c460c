#pragma once
// The two forms of the health report on standard output.
//
// Text, for people and for cron (which mails whatever a job prints): one
// line per problem, "<kind>: <text>", and nothing at all when the
// installation is healthy. Control characters and bytes that are not UTF-8
// in names taken from the disk are written as \xHH, C1 and bidirectional
// controls as \uHHHH (runtime/visible_text.h), so a problem never spans two
// lines and never acts on the terminal.
//
// JSON, for monitoring: one object
//   {"healthy": <bool>, "store": <path>, "repository": <path or null>,
//    "problems": [{"kind": <word>, "text": <sentence>, "path": <path or null>}]}
// Bytes that are not UTF-8 (a file name, say) are replaced by U+FFFD; DEL,
// C1 and bidirectional controls are written as \u escapes, as JSON writes
// the C0 controls.

#include <string>

#include "frontend/check/health_check.h"

namespace check {

std::string renderText(const HealthReport& report);
std::string renderJson(const HealthReport& report);

// `text` as runtime/visible_text.h shows it.
std::string escapeControls(const std::string& text);

}  // namespace check
