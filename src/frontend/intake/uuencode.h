#pragma once
// Decoder of the uuencoded body of an armoured key. Lines announce their byte
// count in their first character; "begin ..." and "end" lines are skipped, so
// a body copied with its uuencode header and trailer decodes the same.
//
// Every failure raises vexception "Unable to base64 string decode" (label
// "UUEncode::decode"): the same text for all of them, because callers and
// users only need to know that the body is unusable.

#include <string>

namespace UUEncode {

// The bytes that the lines of `text` announce, in order.
// Raises on empty text, on a line broken before it has delivered its bytes,
// and when the lines announce more bytes than `text` has characters.
std::string decode(const std::string& text);

}  // namespace UUEncode
