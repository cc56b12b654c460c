// Reads arbitrary bytes as a change record ("lock/intent"). Whatever is
// accepted must name only files inside the repository, in the folders its
// step allows, and must be written back as the very text it was read from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "repository/change_intent.h"
#include "repository/repository_files.h"

namespace {

namespace files = kelmar::key::repository_files;

const char kRepository[] = "/r";

// The path must be one file directly inside an allowed folder of the
// repository ("..x" is a file name like any other; ".." is not).
void requireInside(const std::string& relative, std::initializer_list<const char*> folders) {
    const std::optional<std::string> path = files::changedFilePath(kRepository, relative, folders);
    if (!path) {
        std::abort();
    }
    const std::size_t slash = path->rfind('/');
    const std::string folder = path->substr(0, slash);
    bool allowed = false;
    for (const char* name : folders) {
        allowed |= folder == std::string(kRepository) + "/" + name;
    }
    if (!allowed || !files::isPlainFileName(path->substr(slash + 1))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelmar::key::ChangeIntent;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ChangeIntent intent;
    try {
        intent = kelmar::key::parseIntent(text, "lock/intent");
    } catch (const kelmar::key::ExChangeRecord&) {
        return 0;
    }
    for (const std::string& path : intent.creations) {
        requireInside(path, {files::kKeys, files::kBackup});
    }
    for (const ChangeIntent::Move& move : intent.moves) {
        requireInside(move.from, {files::kKeys});
        requireInside(move.to, {files::kBackup});
    }
    for (const ChangeIntent::FinishStep& step : intent.finish) {
        requireInside(step.path, {files::kKeys, files::kBackup, files::kInstances});
    }
    // Hex digits may come in either case and escapes may stand for bytes
    // that need none, so only the text written is fixed: it reads back the
    // same.
    const std::string written = kelmar::key::formatIntent(intent);
    if (kelmar::key::formatIntent(kelmar::key::parseIntent(written, "lock/intent")) != written) {
        std::abort();
    }
    return 0;
}
