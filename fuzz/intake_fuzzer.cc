// Fuzzes the conversion of a key file's bytes into key document bytes: the
// program-file trailer, the armour and the uudecoder behind it. Archives are
// left out: they are libarchive's parsing, and need files on disk.
//
// Besides crashes and sanitizer reports it checks what the steps promise:
// the result is never longer than the input, and the only failures are
// vexceptions with one of the intake's own messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/intake/key_data.h"
#include "frontend/intake/uuencode.h"
#include "key/key_size.h"
#include "runtime/vexception.h"

namespace {

bool isIntakeMessage(const std::string& message) {
    return message == "Invalid key" || message == "Invalid executable key" ||
           message == "Unable to base64 string decode" ||
           message == kelmar::key::keyTooLargeText();
}

template <class Step>
void run(const std::string& input, Step step) {
    try {
        const std::string result = step(input);
        if (result.size() > input.size()) {
            std::fprintf(stderr, "result of %zu bytes from %zu bytes of input\n", result.size(),
                         input.size());
            std::abort();
        }
    } catch (const vexception& e) {
        if (!isIntakeMessage(e.message())) {
            std::fprintf(stderr, "unexpected error: %s\n", e.report().c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    run(input, RunTime::KeyData::convertBytes);
    run(input, UUEncode::decode);
    return 0;
}
