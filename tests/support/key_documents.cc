/*
 * Builds key documents and their containers as plain strings for tests. propertyKey wraps
 * property() elements in an XML document under kKeyNamespace, while multipleKey and additionalKey
 * produce the other two formats. uuencode is the shared encoder behind uuencodedFile, armour and
 * armouredMail, and withAppendedKey uses littleEndian32 to append the key and its length to an
 * image.
 */
#include "support/key_documents.h"

namespace test_support {

std::string property(const std::string& name, const std::string& value) {
    // Name and value are inserted without escaping, so callers pass text that is already valid
    // XML.
    return "<property><name>" + name + "</name><value>" + value + "</value></property>";
}

std::string propertyKey(const std::string& number, const std::string& product,
                        const std::string& extraProperties) {
    // Key number and product are wrapped in double quotes inside their values; number 7 gives
    // <value>"7"</value>.
    return std::string("<?xml version=\"1.0\"?><doc><key xmlns=\"") + kKeyNamespace +
           "\"><properties>" + property("key-number", "\"" + number + "\"") +
           property("product", "\"" + product + "\"") + extraProperties +
           "</properties></key></doc>";
}

std::string multipleKey(const std::string& number, const std::string& version,
                        const std::string& product) {
    return "<license format=\"brightloom-2\">"
           "<product type=\"string\">" +
           product +
           "</product>"
           "<key-number type=\"string\">" +
           number +
           "</key-number>"
           "<key-version type=\"string\">" +
           version +
           "</key-version>"
           "<multiple type=\"boolean\">true</multiple>"
           "<update-ticket type=\"string\">ticket-" +
           number +
           "</update-ticket>"
           "<description><keytype>Test</keytype></description></license>";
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

std::string uuencode(const std::string& data) {
    // Each 6-bit value maps to value plus 32, except 0, which becomes a grave accent instead of a
    // space; 1 gives '!' and 33 gives 'A'.
    auto encodeChar = [](unsigned value) { return static_cast<char>(value ? value + 32 : '`'); };
    std::string out;
    // Each line takes at most 45 input bytes, which become 60 characters after the length
    // character.
    for (size_t start = 0; start < data.size(); start += 45) {
        const std::string line = data.substr(start, 45);
        // The length character holds the real byte count, 'M' for a full 45-byte line, so padding
        // in the last group can be told apart from data.
        out += encodeChar(static_cast<unsigned>(line.size()));
        for (size_t i = 0; i < line.size(); i += 3) {
            // A short final group is padded with zero bytes and still yields four characters, so 4
            // bytes give 8 characters.
            unsigned char b[3] = {0, 0, 0};
            for (size_t j = 0; j < 3 && i + j < line.size(); ++j) {
                b[j] = static_cast<unsigned char>(line[i + j]);
            }
            // The three bytes are split into four 6-bit values, highest bits first.
            out += encodeChar(b[0] >> 2);
            out += encodeChar(((b[0] << 4) | (b[1] >> 4)) & 63);
            out += encodeChar(((b[1] << 2) | (b[2] >> 6)) & 63);
            out += encodeChar(b[2] & 63);
        }
        out += '\n';
    }
    return out;
}

std::string uuencodedFile(const std::string& data, const std::string& name) {
    // The lone grave accent is a zero-length line that closes the data before "end".
    return "begin 644 " + name + "\n" + uuencode(data) + "`\nend\n";
}

std::string armour(const std::string& document) {
    // Unlike uuencodedFile, there is no begin line, zero-length line or end line around the
    // encoded lines.
    return std::string(kArmourBegin) + "\n" + uuencode(document) + kArmourEnd + "\n";
}

std::string armouredMail(const std::string& document) {
    // Plain text stands before and after the armour lines, and between them is a complete
    // uuencoded file named key.xml.
    return std::string("Dear customer,\nyour key follows.\n\n") + kArmourBegin + "\n" +
           uuencodedFile(document, "key.xml") + kArmourEnd + "\nRegards\n";
}

std::string elfImage() {
    // The literal is split so that the hex escape cannot absorb the following 'E', which is a hex
    // digit, and the explicit length takes exactly seven bytes.
    return std::string(
               "\x7f"
               "ELF\x02\x01\x01",
               7) +
           "code";
}

std::string peImage() {
    // All other bytes of the image stay zero.
    std::string image(0x80, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;  // PE header offset, little-endian
    // A string with an explicit length keeps both trailing NUL bytes, which converting the bare
    // literal would drop.
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    return image;
}

std::string littleEndian32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // The least significant byte comes first; 0x0102 gives the bytes 02 01 00 00.
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::string withAppendedKey(const std::string& image, const std::string& key) {
    // With the length last, a reader can find the key from the end: a 10-byte key is followed by
    // 0A 00 00 00.
    return image + key + littleEndian32(static_cast<std::uint32_t>(key.size()));
}

}  // namespace test_support
