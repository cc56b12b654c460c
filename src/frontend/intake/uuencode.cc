#include "frontend/intake/uuencode.h"

#include <strings.h>

#include "runtime/vexception.h"

namespace UUEncode {
namespace {

const char* const kLabel = "UUEncode::decode";

[[noreturn]] void fail(int line) {
    throw vexception("Unable to base64 string decode", "", kLabel, line);
}

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// The 6-bit value of one character; the grave accent is the encoders' zero.
unsigned sixBits(char c) {
    if (c == '`') {
        return 0;
    }
    return (static_cast<unsigned char>(c) - 32u) & 63u;
}

bool startsWithNoCase(const std::string& text, size_t pos, const char* word, size_t length) {
    return text.size() - pos >= length && strncasecmp(text.data() + pos, word, length) == 0;
}

// Header ("begin 644 name") and trailer ("end") lines carry no data.
bool isHeaderOrTrailer(const std::string& text, size_t pos) {
    return startsWithNoCase(text, pos, "begin", 5) || startsWithNoCase(text, pos, "end", 3);
}

class Decoder {
  public:
    explicit Decoder(const std::string& text) : text_(text) { output_.reserve(text.size()); }

    std::string run() {
        while (pos_ < text_.size()) {
            step();
        }
        return std::move(output_);
    }

  private:
    void step() {
        const char c = text_[pos_];
        if (isLineBreak(c)) {
            skipping_ = false;
            ++pos_;
        } else if (skipping_) {
            ++pos_;
        } else if (isHeaderOrTrailer(text_, pos_)) {
            skipping_ = true;
            ++pos_;
        } else {
            ++pos_;
            decodeLine(sixBits(c));
        }
    }

    // Reads groups of four characters until the line has delivered `owed` bytes.
    void decodeLine(unsigned owed) {
        while (owed > 0) {
            unsigned values[4];
            for (unsigned& value : values) {
                value = nextGroupValue();
            }
            const unsigned char bytes[3] = {
                static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
                static_cast<unsigned char>(((values[1] << 4) & 255u) | (values[2] >> 2)),
                static_cast<unsigned char>(((values[2] << 6) & 255u) | values[3]),
            };
            for (int i = 0; i < 3 && owed > 0; ++i, --owed) {
                append(bytes[i]);
            }
        }
    }

    // Past the end of the text a group is completed with zeros.
    unsigned nextGroupValue() {
        if (pos_ >= text_.size()) {
            return 0;
        }
        const char c = text_[pos_++];
        if (isLineBreak(c)) {
            fail(__LINE__);
        }
        return sixBits(c);
    }

    // The output never grows beyond the length of the text: a line that
    // announces more than that is malformed, not a reason to allocate.
    void append(unsigned char byte) {
        if (output_.size() >= text_.size()) {
            fail(__LINE__);
        }
        output_.push_back(static_cast<char>(byte));
    }

    const std::string& text_;
    std::string output_;
    size_t pos_ = 0;
    bool skipping_ = false;
};

}  // namespace

std::string decode(const std::string& text) {
    if (text.empty()) {
        fail(__LINE__);
    }
    return Decoder(text).run();
}

}  // namespace UUEncode
