#include "frontend/corvent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "frontend/check/check_command.h"
#include "frontend/intake/file_reader.h"
#include "frontend/intake/key_data.h"
#include "frontend/params.h"
#include "frontend/report/inspect_command.h"
#include "frontend/report/list_command.h"
#include "frontend/report/program_info.h"
#include "frontend/tarvo_repository.h"
#include "key/key_readers.h"
#include "repository/repository_files.h"
#include "runtime/console_output.h"
#include "runtime/event_log.h"
#include "runtime/file_io.h"
#include "runtime/log_manager.h"
#include "runtime/remove_file.h"
#include "runtime/std_output.h"
#include "runtime/system_error.h"
#include "runtime/visible_text.h"

const char* const Corvent::kMainProduct = "tarvo-win";

namespace {

const Params::NameList kInstallOptional = {"--nobackup", "--cleanup", "--norestart", "--noevent"};

const char kUsage[] =
    "Usage: corvent [OPTIONS]...\n"
    "\t--install --source-file='key' [--nobackup] [--cleanup] [--norestart] [--noevent]\n"
    "\t--install-additional --source-file='key' [--cleanup] [--norestart]\n"
    "\t--fetch\n"
    "\t--fetch-file --source-file='kealy'\n"
    "\t--fetch-additional --key-file='key'\n"
    "\t--remove-additional --key-file='key' [--norestart]\n"
    "\t--get-key-number [--key-file=<key file name>]\n";

// A FIFO, device or folder where the repository keeps a key would block the
// reader or feed it without end; only a regular file is read. A file that is
// missing is left for the reader to report as it always has.
void refuseSpecialFile(const std::string& path) {
    struct stat status;
    if (RunTime::file_io::statPath(path, status, true) == 0 && !S_ISREG(status.st_mode)) {
        throwSystemError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "Open file '" + path + "'",
                         "RunTime::File::open", __LINE__);
    }
}

// Reports a key source that "--cleanup" leaves in place: in the debug log and
// the system log whatever "Debug" says, and as one standard-error line.
void reportSourceKept(const std::string& source, const std::string& reason) noexcept {
    try {
        const std::string text = RunTime::visibleText(source) + " not removed: " + reason;
        LogManager::instance().writeRecorded(Warning, "Key source " + text);
        (void)RunTime::file_io::writeAll(STDERR_FILENO,
                                         executableName() + ": --cleanup: " + text + "\n");
    } catch (...) {
        // Building the texts can only fail for want of memory.
    }
}

// "--cleanup", once the key is installed: removes the file the key was read
// from. A "REG:" source names a registry value, so there is no file to
// remove (a file of that name in the working directory is someone else's).
// Only a regular file, or a link to one, is removed: a pipe or device that
// brought the key (a FIFO, /dev/stdin) is a way in, not a copy of the key,
// and its name is shared with whatever else uses it. A file the system
// refuses to remove (immutable or append-only, a read-only mount) is left as
// it is, protection and all, and reported; the key is installed, so the
// command succeeds.
void cleanUpSource(const std::string& source) {
    if (RunTime::KeyData::isRegistrySource(source)) {
        return;
    }
    struct stat status;
    if (RunTime::file_io::statPath(source, status, false) == 0 && !S_ISREG(status.st_mode) &&
        (!S_ISLNK(status.st_mode) || RunTime::file_io::statPath(source, status, true) != 0 ||
         !S_ISREG(status.st_mode))) {
        reportSourceKept(source, "not a regular file");
        return;
    }
    try {
        removeFile(source, true, false, 0, 0);
    } catch (const vosexception& error) {
        reportSourceKept(source, systemErrorText(error.code()));
    }
}

// The file in which the repository stores the installed main key. The
// repository is released before the caller reads the file.
std::string mainKeyPath() {
    RunTime::TarvoRepository repository(true);
    std::shared_ptr<kelmar::key::Key> key = repository.findByProduct(Corvent::kMainProduct);
    namespace files = kelmar::key::repository_files;
    std::optional<std::string> path = files::keyFilePath(repository.directory(), key->origin);
    if (!path) {
        // A file name from the registry that would leave "keys" names no
        // stored key: report it as the missing file it is.
        throwSystemError(ENOENT, "Open file '" + key->origin + "'", "mainKeyPath", __LINE__);
    }
    refuseSpecialFile(*path);
    return *path;
}

void printKeyData(const std::string& bytes) {
    RunTime::File::OutputHandle output = RunTime::File::openSdtOutput();
    RunTime::File::write(output, bytes);
}

}  // namespace

int Corvent::go(int argc, const char* const* argv) {
    Params params(argc, argv);
    using Handler = int (Corvent::*)(const Params&);
    struct Command {
        const char* name;
        Handler run;
    };
    static const Command kCommands[] = {
        {"--install", &Corvent::install},
        {"--install-additional", &Corvent::install},
        {"--fetch", nullptr},
        {"--fetch-file", &Corvent::fetchFile},
        {"--fetch-additional", &Corvent::fetchAdditional},
        {"--remove-additional", &Corvent::removeAdditional},
        {"--get-key-number", &Corvent::getKeyNumber},
    };
    std::string possibleCommands;
    for (const Command& candidate : kCommands) {
        if (!possibleCommands.empty()) {
            possibleCommands += "\n";
        }
        possibleCommands += "   ";
        possibleCommands += candidate.name;
        if (command == candidate.name) {
            // "--fetch" takes no parameters and checks none.
            return candidate.run ? (this->*candidate.run)(params) : fetch();
        }
    }
    // The commands added to the seven: looked for only when none of those
    // matched, and never part of the list above, which names the seven.
    struct AddedCommand {
        const char* name;
        int (*run)(const Params&);
    };
    static const AddedCommand kAddedCommands[] = {
        {"--list", report::runList}, {"--inspect", report::runInspect}, {"--check", runCheck},
        {"--help", report::runHelp}, {"--version", report::runVersion},
    };
    for (const AddedCommand& candidate : kAddedCommands) {
        if (command == candidate.name) {
            return candidate.run(params);
        }
    }
    cmdNotSupported(possibleCommands);
}

int Corvent::usage() {
    const std::string text = kUsage;
    return RunTime::writeStandardOutput(text) == 0 ? static_cast<int>(text.size()) : -1;
}

int Corvent::install(const Params& params) {
    params.check({"--source-file"}, kInstallOptional);
    const std::string& source = params.get("--source-file");
    bool cleanup = params.has("--cleanup");
    std::string keyData = RunTime::KeyData::readSource(source);
    {
        RunTime::TarvoRepository repository(true, RunTime::TarvoRepository::ForChange());
        repository.install(keyData, true, "");
    }
    if (cleanup) {
        cleanUpSource(source);
    }
    return 0;
}

int Corvent::fetch() {
    printKeyData(RunTime::KeyData::readSource(mainKeyPath()));
    return 0;
}

int Corvent::fetchFile(const Params& params) {
    params.check({"--source-file"}, {});
    printKeyData(RunTime::KeyData::readSource(params.get("--source-file")));
    return 0;
}

int Corvent::fetchAdditional(const Params& params) {
    params.check({"--key-file"}, {});
    printKeyData(RunTime::KeyData::readSource(params.get("--key-file")));
    return 0;
}

int Corvent::removeAdditional(const Params& params) {
    params.check({"--key-file"}, {"--norestart"});
    RunTime::TarvoRepository repository(true, RunTime::TarvoRepository::ForChange());
    repository.remove(params.get("--key-file"), true);
    return 0;
}

int Corvent::getKeyNumber(const Params& params) {
    params.check({}, {"--key-file"});
    std::string path = params.has("--key-file") ? params.get("--key-file") : std::string();
    if (path.empty()) {
        path = mainKeyPath();
    }
    std::string data = RunTime::readWholeFile(path);
    std::shared_ptr<kelmar::key::Key> key = kelmar::key::KeyReaders().readKey(data, "");
    // The key ID is the number as the document wrote it: "." only where it had one.
    // The number is the command's result, so it must have been written: a
    // reader that went away counts as written, as for the fetch commands.
    RunTime::ConsoleWriteCheck written;
    LogManager::instance().write(Result, key->keyId());
    if (const int error = written.error()) {
        throwSystemError(error, "Unable to write to file", "Corvent::getKeyNumber", __LINE__);
    }
    return 0;
}
