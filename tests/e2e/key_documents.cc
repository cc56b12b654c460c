/*
 * Builds the key documents the end-to-end tests feed the program, as plain strings: an XML
 * property key, an additional key in line form, a document uuencoded inside armour lines and mail
 * text, and a document appended to a small ELF header. The uuencoding helpers serve only the
 * armoured form; every function works on its arguments alone.
 */
#include "e2e/key_documents.h"

#include <cstdint>

namespace e2e {

namespace {

// Maps a 6-bit value to a uuencode character: 0 becomes a backquote, 1 to 63 become characters 33
// to 95.
char uuChar(unsigned value) {
    return value == 0 ? '`' : static_cast<char>(32 + value);
}

std::string uuencode(const std::string& data) {
    std::string out = "begin 644 key.xml\n";
    // Each line holds up to 45 input bytes, led by its length character; 100 bytes give lines of
    // 45, 45 and 10.
    for (size_t line = 0; line < data.size(); line += 45) {
        std::string chunk = data.substr(line, 45);
        out += uuChar(static_cast<unsigned>(chunk.size()));
        // Every three bytes become four characters; a short last group is padded with zero bytes,
        // so 10 bytes encode as 16 characters.
        for (size_t i = 0; i < chunk.size(); i += 3) {
            unsigned char a = static_cast<unsigned char>(chunk[i]);
            unsigned char b = i + 1 < chunk.size() ? static_cast<unsigned char>(chunk[i + 1]) : 0;
            unsigned char c = i + 2 < chunk.size() ? static_cast<unsigned char>(chunk[i + 2]) : 0;
            out += uuChar(a >> 2);
            out += uuChar(((a << 4) | (b >> 4)) & 63);
            out += uuChar(((b << 2) | (c >> 6)) & 63);
            out += uuChar(c & 63);
        }
        out += "\n";
    }
    // A zero-length line, then "end", closes the encoding.
    out += "`\nend\n";
    return out;
}

}  // namespace

std::string propertyKey(const std::string& number, const std::string& product,
                        const std::string& extraProperties) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<key-document>\n"
           "<key xmlns=\"http://tarvo.example/xsd/product-key-1.x.xsd\">\n"
           "<properties>\n"
           "<property><name>key-number</name><value>\"" +
           number +
           "\"</value></property>\n"
           "<property><name>product</name><value>\"" +
           product + "\"</value></property>\n" + extraProperties +
           "<property><name>license_update_date</name><value>20270115</value></property>\n"
           "</properties>\n"
           "</key>\n"
           "</key-document>\n";
}

std::string additionalKey(const std::string& number, const std::string& product) {
    return "-----BEGIN TARVO ADDITIONAL KEY-----\n"
           "# add-on key\n"
           "product='" +
           product +
           "'\n"
           "key_number='" +
           number +
           "'\n"
           "license_update_date=20270201\n"
           "-----END TARVO ADDITIONAL KEY-----\n";
}

std::string armoured(const std::string& document) {
    return "Dear customer,\nyour key follows.\n\n"
           "-----BEGIN TARVO KEY-----\n" +
           uuencode(document) +
           "-----END TARVO KEY-----\n"
           "Regards\n";
}

std::string programFile(const std::string& document) {
    std::string program(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    program.append(57, '\0');
    program += document;
    // The length follows the document as four little-endian bytes; a 300-byte document ends with
    // 2c 01 00 00.
    uint32_t length = static_cast<uint32_t>(document.size());
    for (int i = 0; i < 4; ++i) {
        program += static_cast<char>((length >> (8 * i)) & 0xff);
    }
    return program;
}

}  // namespace e2e
