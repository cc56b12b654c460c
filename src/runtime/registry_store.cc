/*
 * Turns the bytes of a registry-export file into a Store, a map from canonical key paths to values
 * keyed by case-folded name. parseStore first makes the bytes UTF-8 text with decodeText, then
 * Parser checks the header line and reads the rest line by line through LineReader. Key lines
 * create or delete keys and set the current key, and value lines are decoded by type and stored
 * under that key. Hex lists may continue over several lines. Key paths go through canonicalKeyPath
 * both when stored and when looked up, so lookups match regardless of letter case. Malformed input
 * raises RegistryFormatError with the source and the current line number.
 */
#include "runtime/registry_store.h"

#include <string_view>
#include <utility>

namespace registry {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// Folds only ASCII letters; other bytes, including those of UTF-8 sequences, stay as they are, so
// case-insensitive matching covers only A to Z.
char foldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string foldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = foldChar(c);
    }
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (foldChar(text[i]) != foldChar(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view trimRight(std::string_view text) {
    // Strips CR as well as blanks, which removes any CR left over after LineReader has dropped the
    // one before the LF.
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads 1 to `maxDigits` hexadecimal digits that make up all of `text`.
bool parseHexNumber(std::string_view text, size_t maxDigits, uint32_t& value) {
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    value = 0;
    for (char c : text) {
        int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

// Standard UTF-8 encoding by range, for example 0xE9 gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
void appendUtf8(uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16LE to UTF-8. Registries in the field hold odd-sized strings and stray
// surrogates; rather than refusing a whole store for one such value, a lone
// surrogate becomes U+FFFD and an odd last byte is dropped.
std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unitAt = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    // Rounding down to an even count drops an odd last byte: 5 bytes give end = 4, which is two
    // units.
    const size_t end = bytes.size() & ~size_t{1};
    for (size_t i = 0; i < end; i += 2) {
        uint32_t unit = unitAt(i);
        // A high surrogate pairs only when a whole second unit fits before end, that is when bytes
        // i+2 and i+3 exist.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < end) {
            uint32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The worked pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        // An unpaired high or low surrogate is written as U+FFFD.
        appendUtf8((unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit, out);
    }
    return out;
}

// String data from a hex list usually carries its terminator, so the text ends at the first NUL.
std::string upToFirstNul(std::string text) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

// A multi-string's strings, each followed by one NUL; the list ends at the
// first empty string, as the registry's double terminator marks it.
std::string multiStringData(std::string_view text) {
    std::string out;
    // For example "a\0b\0\0" gives "a\0b\0", and "a" with no NUL gives "a\0", so every item ends
    // with exactly one NUL.
    while (!text.empty()) {
        size_t nul = text.find('\0');
        std::string_view item = text.substr(0, nul);
        if (item.empty()) {
            break;
        }
        out.append(item.data(), item.size());
        out += '\0';
        if (nul == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nul + 1);
    }
    return out;
}

struct RootName {
    std::string_view longName;
    std::string_view shortName;
};

// Both spellings are accepted, and the long name, case-folded, is the one that is stored.
constexpr RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"},
};

// Gives "" for an unknown root, which canonicalKeyPath treats as an invalid path; "hklm" gives
// "hkey_local_machine".
std::string longRootName(std::string_view name) {
    for (const RootName& root : kRoots) {
        if (foldCase(name) == foldCase(root.longName) ||
            foldCase(name) == foldCase(root.shortName)) {
            return foldCase(root.longName);
        }
    }
    return "";
}

// Splits the file into lines on LF; a CR before the LF goes with the line end.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // A last line without LF is still returned. A file ending in LF yields no extra empty line,
    // because pos_ then equals the size.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos_ = end + 1;
        // The number counts every line read, including the header and continuation lines, so error
        // messages point at the real file line.
        ++number_;
        return true;
    }

    int number() const { return number_; }

  private:
    std::string_view text_;
    size_t pos_ = 0;
    int number_ = 0;
};

class Parser {
  public:
    Parser(std::string_view text, std::string source) : lines_(text), source_(std::move(source)) {}

    // The header must come first. Because store_ is moved out, run is meant to be called once per
    // Parser.
    Store run() {
        readHeader();
        std::string_view line;
        while (lines_.next(line)) {
            parseLine(trimLeft(line));
        }
        return std::move(store_);
    }

  private:
    [[noreturn]] void fail(const std::string& reason) const {
        throw RegistryFormatError(source_, lines_.number() == 0 ? 1 : lines_.number(), reason);
    }

    static bool isSkippable(std::string_view line) { return line.empty() || line.front() == ';'; }

    void readHeader() {
        std::string_view line;
        while (lines_.next(line)) {
            line = trimRight(trimLeft(line));
            if (isSkippable(line)) {
                continue;
            }
            // The comparison is exact and case-sensitive after trimming. Only the 5.00 header
            // makes hex strings UTF-16LE.
            if (line == kHeader5 || line == kHeader4) {
                unicodeHex_ = (line == kHeader5);
                return;
            }
            break;
        }
        // Reached for a file that is empty or only comments, or whose first other line is not a
        // header.
        fail("no header line \"" + std::string(kHeader5) + "\" or \"" + std::string(kHeader4) +
             "\"");
    }

    void parseLine(std::string_view line) {
        // The line is already left-trimmed by run, so a non-empty right-trimmed line guarantees
        // that front() below is valid.
        if (isSkippable(trimRight(line))) {
            return;
        }
        if (line.front() == '[') {
            parseKeyLine(trimRight(line));
        } else if (line.front() == '"' || line.front() == '@') {
            // The right end is kept here because readQuoted, expectLineEnd and readByteList do
            // their own trimming.
            parseValueLine(line);
        } else {
            fail("unexpected text");
        }
    }

    void parseKeyLine(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') {
            fail("key line without closing ']'");
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        // "[-HKLM\Software\X]" deletes that key and all its sub-keys.
        bool deletion = !inner.empty() && inner.front() == '-';
        if (deletion) {
            inner.remove_prefix(1);
        }
        std::string path = canonicalKeyPath(std::string(inner));
        if (path.empty()) {
            fail("invalid key path '" + std::string(inner) + "'");
        }
        if (deletion) {
            store_.deleteKey(path);
            currentKey_.clear();  // values up to the next key line go nowhere
        } else {
            store_.createKey(path);
            currentKey_ = path;
        }
        // This stays true after a deletion line, so the values that follow are accepted and then
        // dropped because currentKey_ is empty.
        inKeySection_ = true;
    }

    void parseValueLine(std::string_view line) {
        if (!inKeySection_) {
            fail("value outside a key");
        }
        std::string name;
        // "@" names the default value, which is stored under the empty name.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            name = readQuoted(line);
        }
        line = trimLeft(line);
        if (line.empty() || line.front() != '=') {
            fail("missing '=' after the value name");
        }
        line = trimLeft(line.substr(1));
        parseData(name, line);
    }

    // Reads a double-quoted text at the front of `rest` and moves past it.
    // Only \\ and \" are escapes; any other backslash is taken literally, as
    // the registry editors import it.
    std::string readQuoted(std::string_view& rest) const {
        std::string out;
        // Starts at 1 to skip the opening quote, which both callers have already checked. For
        // example, "a\qb" reads as a\qb and "a\"b" as a"b.
        size_t i = 1;
        while (i < rest.size()) {
            char c = rest[i++];
            if (c == '"') {
                rest.remove_prefix(i);
                return out;
            }
            if (c == '\\' && i < rest.size() && (rest[i] == '\\' || rest[i] == '"')) {
                c = rest[i++];
            }
            out += c;
        }
        // fail does not return, so no return value is needed after the loop.
        fail("unterminated string");
    }

    void expectLineEnd(std::string_view rest) const {
        rest = trimRight(trimLeft(rest));
        // A ';' comment may follow the data on the same line.
        if (!isSkippable(rest)) {
            fail("unexpected text after the value");
        }
    }

    void parseData(const std::string& name, std::string_view data) {
        // "=-" deletes the value. Under a deleted key it does nothing.
        if (trimRight(data) == "-") {
            if (!currentKey_.empty()) {
                store_.deleteValue(currentKey_, name);
            }
            return;
        }
        Value value;
        if (!data.empty() && data.front() == '"') {
            value.type = kTypeString;
            value.data = readQuoted(data);
            expectLineEnd(data);
        } else if (startsWithNoCase(data, "dword:")) {
            value = parseDword(data.substr(6));
        } else if (startsWithNoCase(data, "hex")) {
            value = parseHex(data.substr(3));
        } else {
            fail("unknown value type");
        }
        if (!currentKey_.empty()) {
            store_.setValue(currentKey_, name, std::move(value));
        }
    }

    Value parseDword(std::string_view data) const {
        // The digits end at a blank, ';' or CR. "dword:0000001a ;x" gives 26, and the remaining "
        // ;x" passes expectLineEnd.
        std::string_view digits = data.substr(0, data.find_first_of(" \t;\r"));
        uint32_t number = 0;
        if (!parseHexNumber(digits, 8, number)) {
            fail("invalid dword value '" + std::string(digits) + "'");
        }
        expectLineEnd(data.substr(digits.size()));
        Value value;
        value.type = kTypeDword;
        // Stored as 4 little-endian bytes, so 26 becomes 1A 00 00 00, which is the form
        // registry::lookup decodes.
        for (int shift = 0; shift < 32; shift += 8) {
            value.data += static_cast<char>((number >> shift) & 0xFF);
        }
        return value;
    }

    // "hex:" or "hex(N):" followed by a byte list.
    Value parseHex(std::string_view data) {
        // Plain "hex:" is binary. In "hex(N):" the N is read as a hexadecimal type number of at
        // most 8 digits.
        uint32_t type = kTypeBinary;
        if (!data.empty() && data.front() == '(') {
            size_t close = data.find(')');
            if (close == std::string_view::npos ||
                !parseHexNumber(data.substr(1, close - 1), 8, type)) {
                fail("invalid value type in hex(...)");
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':') {
            fail("unknown value type");
        }
        return hexValue(type, readByteList(data.substr(1)));
    }

    // The bytes of a comma-separated hex list; a line ending in "\" continues
    // on the next one.
    std::string readByteList(std::string_view segment) {
        std::string bytes;
        for (;;) {
            // The ';' comment is cut off first, so a backslash before a comment still marks a
            // continuation.
            segment = trimRight(segment.substr(0, segment.find(';')));
            bool continues = !segment.empty() && segment.back() == '\\';
            if (continues) {
                segment.remove_suffix(1);
            }
            appendBytes(segment, bytes);
            if (!continues) {
                return bytes;
            }
            // Continuation lines come from the same LineReader, so run's loop never sees them and
            // line numbers stay right.
            if (!lines_.next(segment)) {
                fail("hex list continues past the end of the file");
            }
            segment = trimLeft(segment);
        }
    }

    // One line's share of a hex list. A comma may end the line (the editors
    // write one before the continuation mark); an empty byte elsewhere is an error.
    void appendBytes(std::string_view segment, std::string& bytes) const {
        // A trailing comma leaves only blanks, which ends the loop: "01,02," gives 01 02. A byte
        // missing between commas, as in "01,,02", fails.
        while (!trimLeft(segment).empty()) {
            size_t comma = segment.find(',');
            std::string_view token = trimRight(trimLeft(segment.substr(0, comma)));
            uint32_t byte = 0;
            if (!parseHexNumber(token, 2, byte)) {
                fail(token.empty() ? "empty byte in hex list"
                                   : "invalid byte '" + std::string(token) + "' in hex list");
            }
            bytes += static_cast<char>(byte);
            if (comma == std::string_view::npos) {
                return;
            }
            segment.remove_prefix(comma + 1);
        }
    }

    // Strings in a hex list are UTF-16LE in 5.00 files and narrow in REGEDIT4.
    Value hexValue(uint32_t type, std::string bytes) const {
        Value value;
        value.type = type;
        bool isText = type == kTypeString || type == kTypeExpandString || type == kTypeMultiString;
        if (!isText) {
            value.data = std::move(bytes);
            return value;
        }
        // In REGEDIT4 files (unicodeHex_ false) the bytes are taken as text unchanged.
        std::string text = unicodeHex_ ? utf16leToUtf8(bytes) : std::move(bytes);
        value.data = type == kTypeMultiString ? multiStringData(text) : upToFirstNul(text);
        return value;
    }

    LineReader lines_;
    std::string source_;
    Store store_;
    // Set by readHeader. The initial true is never used, because a missing header fails.
    bool unicodeHex_ = true;
    bool inKeySection_ = false;
    std::string currentKey_;  // empty after a key deletion line
};

// The store's text as UTF-8, whatever encoding the file was saved in.
std::string decodeText(const std::string& bytes, const std::string& source) {
    std::string_view view(bytes);
    // A leading byte-order mark chooses the decoding: UTF-8 is just stripped, UTF-16LE is
    // converted, and text without a mark is passed through unchanged.
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::string(view.substr(3));
    }
    if (view.substr(0, 2) == "\xFF\xFE") {
        return utf16leToUtf8(view.substr(2));
    }
    if (view.substr(0, 2) == "\xFE\xFF") {
        throw RegistryFormatError(source, 1, "UTF-16 big-endian text is not supported");
    }
    return bytes;
}

}  // namespace

// The full message contains the source, line and reason, and the line and reason are also kept as
// separate fields.
RegistryFormatError::RegistryFormatError(const std::string& source, int line,
                                         const std::string& reason)
    : vexception("Malformed registry file '" + source + "' line " + std::to_string(line) + ": " +
                 reason),
      line_(line),
      reason_(reason) {}

// For example "hklm\Software\X\" gives "hkey_local_machine\software\x". Trailing backslashes are
// dropped and blanks are not trimmed.
std::string canonicalKeyPath(const std::string& keyPath) {
    std::string_view path(keyPath);
    size_t slash = path.find('\\');
    std::string root = longRootName(path.substr(0, slash));
    if (root.empty()) {
        return "";
    }
    if (slash == std::string_view::npos) {
        return root;
    }
    std::string_view sub = path.substr(slash + 1);
    while (!sub.empty() && sub.back() == '\\') {
        sub.remove_suffix(1);
    }
    if (sub.empty()) {
        return root;
    }
    // An empty segment, as in "HKLM\\a" or "HKLM\a\\b", makes the path invalid.
    if (sub.front() == '\\' || sub.find("\\\\") != std::string_view::npos) {
        return "";
    }
    return root + "\\" + foldCase(sub);
}

bool Store::hasKey(const std::string& keyPath) const {
    std::string path = canonicalKeyPath(keyPath);
    // An invalid path counts as absent.
    return !path.empty() && keys_.count(path) != 0;
}

const Value* Store::findValue(const std::string& keyPath, const std::string& valueName) const {
    auto key = keys_.find(canonicalKeyPath(keyPath));
    if (key == keys_.end()) {
        return nullptr;
    }
    auto value = key->second.find(foldCase(valueName));
    return value == key->second.end() ? nullptr : &value->second;
}

// A key implies its parents, as in the registry itself.
void Store::createKey(const std::string& canonicalPath) {
    // "hkey_local_machine\a\b" creates "hkey_local_machine" and "hkey_local_machine\a" before the
    // full path.
    for (size_t slash = canonicalPath.find('\\'); slash != std::string::npos;
         slash = canonicalPath.find('\\', slash + 1)) {
        keys_[canonicalPath.substr(0, slash)];
    }
    keys_[canonicalPath];
}

void Store::deleteKey(const std::string& canonicalPath) {
    // The trailing backslash keeps a sibling such as "...\ab" when "...\a" is deleted. keys_ is
    // ordered, so all children lie together from lower_bound on.
    const std::string childPrefix = canonicalPath + "\\";
    keys_.erase(canonicalPath);
    auto it = keys_.lower_bound(childPrefix);
    while (it != keys_.end() && it->first.compare(0, childPrefix.size(), childPrefix) == 0) {
        it = keys_.erase(it);
    }
}

void Store::setValue(const std::string& canonicalPath, const std::string& name, Value value) {
    // operator[] creates the key if it is missing, without its parents. The parser always calls
    // createKey first.
    keys_[canonicalPath][foldCase(name)] = std::move(value);
}

void Store::deleteValue(const std::string& canonicalPath, const std::string& name) {
    // A missing key or value is ignored.
    auto key = keys_.find(canonicalPath);
    if (key != keys_.end()) {
        key->second.erase(foldCase(name));
    }
}

Store parseStore(const std::string& bytes, const std::string& source) {
    std::string text = decodeText(bytes, source);
    return Parser(text, source).run();
}

}  // namespace registry
