#pragma once
// Text from outside the program (a key's ID or product, a file name, another
// process's command name) made safe to show: on a terminal a control
// character or an escape sequence could move the cursor, retitle the window
// or hide what follows, and a bidirectional control could make one ID look
// like another. Such characters are written as visible escapes instead:
//
//   - C0 controls, DEL, and every byte that is not part of well-formed UTF-8
//     (overlong forms, surrogates and values above U+10FFFF included):
//     "\xNN", one per byte, two upper-case hex digits;
//   - C1 controls (U+0080 to U+009F), the bidirectional controls (U+061C,
//     U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the line and
//     paragraph separators U+2028 and U+2029: "\uNNNN", four upper-case hex
//     digits.
//
// Everything else, printable ASCII and letters of any script, is kept as it
// is, so ordinary text is unchanged. A backslash is kept too: the form is for
// reading, not for turning back into the bytes (the stored key and the
// registry keep those). Since an escape is itself printable ASCII, escaping
// escaped text changes nothing.

#include <string>

namespace RunTime {

// `text` with every character above written as its escape.
std::string visibleText(const std::string& text);

// The same, except that line feeds and tabs are kept: for whole messages,
// which may be several lines (an error and its contexts, the usage text).
std::string visibleLines(const std::string& text);

// `json`, a JSON text in UTF-8, with DEL, the C1 controls and the other
// characters above that a JSON writer leaves as they are written as JSON
// "\u" escapes (lower-case hex, as JSON writers put the C0 controls), so
// that the document parses to the same strings and prints nothing that a
// terminal acts on. REQUIRES: `json` is well-formed UTF-8 (a writer that
// replaces invalid bytes gives that); such characters can only be inside
// strings.
std::string escapeInvisibleInJson(const std::string& json);

}  // namespace RunTime
