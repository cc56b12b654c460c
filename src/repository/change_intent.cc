/*
 * Writes, reads and removes the change record at the repository's intent path, and computes the
 * registry digest the record commits to. formatIntent writes a ChangeIntent as percent-encoded
 * lines in a fixed order. parseIntent, through Parser, accepts only that shape: the format line,
 * the commit digest, an optional draft as the first step, create and move steps before any delete
 * or instance step, then "end" with nothing after it. writeIntent publishes the record through a
 * durable temporary file and a rename, readIntent and removeIntent treat a missing record as no
 * change under way, and the writer and the remover both sync the lock directory afterwards.
 */
#include "repository/change_intent.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>

#include "key/filesystem_error.h"
#include "repository/file_replacement.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace files = repository_files;
namespace file_io = RunTime::file_io;

namespace {

const char kFormat[] = "corvent-change 1";
const char kCommit[] = "commit";
const char kDraft[] = "draft";
const char kCreate[] = "create";
const char kMove[] = "move";
const char kDelete[] = "delete";
const char kInstance[] = "instance";
const char kEnd[] = "end";

// A record lists a few dozen steps; anything near this is not ours.
const std::size_t kMaximumSize = 16 << 20;

// Lowercase only: hex64 and encode write lowercase digits, and commitLine refuses a hash that
// holds any other character.
const char kHex[] = "0123456789abcdef";

// These are the bytes that encode leaves as they are and that decode accepts unescaped; every
// other byte, including the space that separates fields, travels as "%" and two digits.
bool isLiteral(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == files::kSeparator;
}

// Each other byte becomes "%" and its two hex digits, high nibble first: "keys/a b" becomes
// "keys/a%20b", and the byte 0xC3 becomes "%c3".
std::string encode(const std::string& field) {
    std::string text;
    for (const char c : field) {
        if (isLiteral(c)) {
            text += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        }
    }
    return text;
}

// Upper case is accepted too, so decode reads "%2F" as well as "%2f"; -1 marks a character that is
// not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Always 16 zero-padded digits, with the least significant nibble last: 255 gives
// "00000000000000ff", which is the width commitLine insists on.
std::string hex64(std::uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = kHex[value & 0xf];
    }
    return text;
}

// Reads the record line by line; every complaint names the line.
class Parser {
  public:
    Parser(const std::string& text, const std::string& path) : text_(text), path_(path) {}

    // The first two lines are fixed, and each later line is one step until a bare "end".
    // afterCommit becomes true once a delete or instance step has been read, so "create, delete,
    // move" fails at the move, while creates and moves may interleave freely before it.
    ChangeIntent parse() {
        if (nextLine() != std::vector<std::string>{"corvent-change", "1"}) {
            fail(std::string("not a change record (expected \"") + kFormat + "\")");
        }
        ChangeIntent intent;
        intent.commit = commitLine();
        bool afterCommit = false;
        bool firstStep = true;
        for (;;) {
            const std::vector<std::string> fields = nextLine();
            const std::string& step = fields.at(0);
            // "end" followed by any further field does not end the record: it falls through to
            // addStep, which refuses it as an unknown step.
            if (step == kEnd && fields.size() == 1) {
                break;
            }
            if (step == kDraft) {
                // A draft line is accepted only as the first step, so a record holds at most one.
                if (!firstStep) {
                    fail("\"draft\" after another step");
                }
                firstStep = false;
                intent.registryDraft = registryDraft(fields);
                continue;
            }
            firstStep = false;
            const bool beforeCommit = step == kCreate || step == kMove;
            if (beforeCommit && afterCommit) {
                fail("\"" + encode(step) + "\" after a step that follows the commit");
            }
            afterCommit = !beforeCommit;
            addStep(fields, intent);
        }
        // The loop stopped at "end"; any bytes left after its newline mean the text is not one
        // that formatIntent writes.
        if (offset_ != text_.size()) {
            fail("text after \"end\"");
        }
        return intent;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ExChangeRecord("Cannot read change record \"" + path_ + "\", line " +
                             std::to_string(line_) + ": " + what);
    }

    // The fields of the next line, decoded; never empty.
    std::vector<std::string> nextLine() {
        // line_ counts every line handed out, so fail reports the line just read, starting at 1
        // for the format line.
        ++line_;
        const std::size_t end = text_.find('\n', offset_);
        // Every line, including the last, must end in "\n": with none after offset_, the record
        // either ended before "end" or was cut off mid-line.
        if (end == std::string::npos) {
            fail(offset_ == text_.size() ? "the record ends without \"end\""
                                         : "the last line is cut off");
        }
        const std::string line = text_.substr(offset_, end - offset_);
        offset_ = end + 1;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t space = line.find(' ', start);
            // With no space left, space - start is huge and substr takes the rest of the line; two
            // adjacent spaces, or a leading or trailing one, yield an empty field, which decode
            // refuses.
            fields.push_back(decode(line.substr(start, space - start)));
            if (space == std::string::npos) {
                return fields;
            }
            start = space + 1;
        }
    }

    std::string decode(const std::string& field) const {
        if (field.empty()) {
            fail("an empty field");
        }
        std::string value;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] != '%') {
                if (!isLiteral(field[i])) {
                    fail("a byte that must be percent-encoded");
                }
                value += field[i];
                continue;
            }
            // Two characters must follow the "%": for "a%2" (size 3) at i = 1, i + 2 is 3, so the
            // field is refused.
            if (i + 2 >= field.size() || hexValue(field[i + 1]) < 0 || hexValue(field[i + 2]) < 0) {
                fail("\"%\" not followed by two hex digits");
            }
            value += static_cast<char>(hexValue(field[i + 1]) * 16 + hexValue(field[i + 2]));
            i += 2;
        }
        return value;
    }

    RegistryDigest commitLine() {
        const std::vector<std::string> fields = nextLine();
        if (fields.size() != 3 || fields[0] != kCommit) {
            fail("no commit digest");
        }
        const std::string& hash = fields[1];
        const std::string& length = fields[2];
        // Sixteen hex digits fill exactly 64 bits, and 19 decimal digits always fit in uint64, so
        // neither stoull below can go out of range; decode has already ruled out an empty field.
        if (hash.size() != 16 || hash.find_first_not_of(kHex) != std::string::npos ||
            length.size() > 19 || length.find_first_not_of("0123456789") != std::string::npos) {
            fail("a malformed commit digest");
        }
        return {std::stoull(hash, nullptr, 16), std::stoull(length)};
    }

    void addStep(const std::vector<std::string>& fields, ChangeIntent& intent) const {
        const std::string& step = fields[0];
        if (step == kCreate && fields.size() == 2) {
            // A creation may lie in keys or backup, a move always goes from keys to backup, and a
            // delete may reach any of the three folders.
            intent.creations.push_back(checked(fields[1], {files::kKeys, files::kBackup}));
        } else if (step == kMove && fields.size() == 3) {
            intent.moves.push_back(
                {checked(fields[1], {files::kKeys}), checked(fields[2], {files::kBackup})});
        } else if (step == kDelete && fields.size() == 2) {
            intent.finish.push_back(
                {ChangeIntent::FinishStep::Kind::kDelete,
                 checked(fields[1], {files::kKeys, files::kBackup, files::kInstances}),
                 std::string()});
        } else if (step == kInstance && (fields.size() == 3 || fields.size() == 4)) {
            // The fourth field, when present, names the temporary instance file; a three-field
            // step names none and leaves draft empty.
            const std::string draft = fields.size() == 4 ? instanceDraft(fields[3]) : std::string();
            intent.finish.push_back({ChangeIntent::FinishStep::Kind::kWriteInstance,
                                     checked(fields[1], {files::kInstances}), fields[2], draft});
        } else {
            fail("unknown step \"" + encode(step) + "\" with " + std::to_string(fields.size() - 1) +
                 " fields");
        }
    }

    // Only a name drawn from the template, so that no record, however made,
    // has recovery delete anything else.
    std::string registryDraft(const std::vector<std::string>& fields) const {
        if (fields.size() != 2 || !files::isDrawnFrom(fields[1], files::kRegistryTemplate)) {
            fail("\"draft\" that names no temporary file of the registry");
        }
        return fields[1];
    }

    std::string instanceDraft(const std::string& relative) const {
        // The draft must be a plain file in instances and also carry a base name drawn from the
        // instance draft template, so that recovery can only remove such a file.
        checked(relative, {files::kInstances});
        if (!files::isDrawnFrom(file_io::baseName(relative), files::kInstanceDraftTemplate)) {
            fail("\"" + encode(relative) + "\" is not a temporary instance file");
        }
        return relative;
    }

    const std::string& checked(const std::string& relative,
                               std::initializer_list<const char*> folders) const {
        // Any directory stands in for the repository: only the shape counts.
        if (!files::changedFilePath("/", relative, folders)) {
            fail("\"" + encode(relative) + "\" is not a file this step may touch");
        }
        return relative;
    }

    const std::string& text_;
    const std::string& path_;
    // offset_ is the first byte not yet read; line_ is the number of the last line read.
    std::size_t offset_ = 0;
    int line_ = 0;
};

}  // namespace

// FNV-1a 64: starting from the offset basis, each byte is xored into the hash, which is then
// multiplied by the FNV prime. The empty text gives the basis itself and length 0.
RegistryDigest digestOf(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return {hash, text.size()};
}

// Steps are emitted in the order Parser demands: the draft, the creations, the moves, then the
// finish steps in their own order.
std::string formatIntent(const ChangeIntent& intent) {
    std::string text = std::string(kFormat) + "\n";
    text += std::string(kCommit) + " " + hex64(intent.commit.hash) + " " +
            std::to_string(intent.commit.length) + "\n";
    // An empty draft name writes no line, which parse reads back as an empty registryDraft.
    if (!intent.registryDraft.empty()) {
        text += std::string(kDraft) + " " + encode(intent.registryDraft) + "\n";
    }
    for (const std::string& path : intent.creations) {
        text += std::string(kCreate) + " " + encode(path) + "\n";
    }
    for (const ChangeIntent::Move& move : intent.moves) {
        text += std::string(kMove) + " " + encode(move.from) + " " + encode(move.to) + "\n";
    }
    for (const ChangeIntent::FinishStep& step : intent.finish) {
        if (step.kind == ChangeIntent::FinishStep::Kind::kDelete) {
            text += std::string(kDelete) + " " + encode(step.path) + "\n";
        } else {
            text += std::string(kInstance) + " " + encode(step.path) + " " + encode(step.value);
            if (!step.draft.empty()) {
                text += " " + encode(step.draft);
            }
            text += "\n";
        }
    }
    return text + kEnd + "\n";
}

ChangeIntent parseIntent(const std::string& text, const std::string& path) {
    return Parser(text, path).parse();
}

void writeIntent(const std::string& repository, const ChangeIntent& intent) {
    const std::string target = files::intentPath(repository);
    TempFile draft(files::intentTemplate(repository));
    // Until the rename succeeds, the temporary file is removed when draft goes out of scope, so a
    // failed write or rename leaves none behind; after the rename the file lives at the intent
    // path and must be kept.
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(formatIntent(intent));
    if (const int error = file_io::renameFile(draft.path(), target)) {
        throw FilesystemError("Cannot replace file", target, error);
    }
    draft.setRemoveOnDestroy(false);
    // Syncing the lock directory makes the rename durable before the caller touches any repository
    // file.
    syncDirectory(files::lockDirectory(repository));
}

bool intentExists(const std::string& repository) {
    struct stat status;
    // Only ENOENT counts as absent; any other failure of the look returns true.
    return file_io::statPath(files::intentPath(repository), status, false) != ENOENT;
}

std::optional<ChangeIntent> readIntent(const std::string& repository) {
    const std::string path = files::intentPath(repository);
    std::string text;
    // The read is bounded by kMaximumSize (16 << 20, so 16 MiB); ENOENT alone means no change is
    // under way.
    const int error = file_io::readFile(path, text, kMaximumSize, file_io::kRegularOnly);
    if (error == ENOENT) {
        return std::nullopt;
    }
    if (error != 0) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return parseIntent(text, path);
}

void removeIntent(const std::string& repository) {
    const std::string path = files::intentPath(repository);
    const int error = file_io::unlinkFile(path);
    // A record that is already gone is not an error, so removal may repeat after a crash; the lock
    // directory is synced in both cases.
    if (error != 0 && error != ENOENT) {
        throw FilesystemError("Cannot remove file", path, error);
    }
    syncDirectory(files::lockDirectory(repository));
}

}  // namespace key
}  // namespace kelmar
