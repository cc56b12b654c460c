#include "frontend/intake/armour.h"

#include "frontend/intake/uuencode.h"
#include "runtime/vexception.h"

namespace Encode {
namespace {

const std::string kBeginMarker = "-----BEGIN TARVO KEY-----";
const std::string kEndMarker = "-----END TARVO KEY-----";

// The body starts on the line after the begin marker.
size_t bodyStart(const std::string& data) {
    const size_t lineFeed = data.find('\n', data.find(kBeginMarker));
    if (lineFeed == std::string::npos) {
        throw vexception("Invalid key", "", "Encode::decodeTarvoKey", __LINE__);
    }
    return lineFeed + 1;
}

// An end marker that precedes the body does not close it.
size_t bodyEnd(const std::string& data, size_t start) {
    const size_t end = data.find(kEndMarker);
    return end == std::string::npos || end < start ? data.size() : end;
}

}  // namespace

bool isTarvoKeyArmoured(const std::string& data) {
    return data.size() >= kBeginMarker.size() && data.find(kBeginMarker) != std::string::npos;
}

std::string decodeTarvoKey(const std::string& data) {
    if (!isTarvoKeyArmoured(data)) {
        return data;
    }
    const size_t start = bodyStart(data);
    return UUEncode::decode(data.substr(start, bodyEnd(data, start) - start));
}

}  // namespace Encode
