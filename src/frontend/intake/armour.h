#pragma once
// The armoured key: a uuencoded key document between the lines
// "-----BEGIN TARVO KEY-----" and "-----END TARVO KEY-----", usually pasted
// into an e-mail. Text around the block is ignored.

#include <string>

namespace Encode {

// Whether `data` holds the begin marker of an armoured block.
bool isTarvoKeyArmoured(const std::string& data);

// The decoded body of the armoured block in `data`; `data` unchanged when it
// holds no block (a plain key document). A block without its end line runs
// to the end of the data.
// Raises "Invalid key" (label "Encode::decodeTarvoKey") when nothing follows
// the begin marker on its line, and the errors of UUEncode::decode.
std::string decodeTarvoKey(const std::string& data);

}  // namespace Encode
