/*
 * Builds the paths of a repository's files from the fixed names in the header, and checks names
 * that come from data before they are joined to a directory. Every builder for a data-named file
 * goes through plainChild, so a name with a separator, a NUL, "." or ".." gives no path rather
 * than one outside its folder. isDrawnFrom recognises the temporary names made from a template.
 * relativePath writes the "folder/name" text a change records, and changedFilePath turns such text
 * back into a path only for an allowed folder and a plain name.
 */
#include "repository/repository_files.h"

#include "runtime/file_io.h"

namespace kelmar {
namespace key {
namespace repository_files {

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The explicit length 3 keeps the NUL in the set; a literal passed without a length would end
    // at the NUL and let an embedded NUL through.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string join(const std::string& directory, const std::string& name) {
    return RunTime::file_io::joinPath(directory, name);
}

std::string parentOf(const std::string& path) {
    return RunTime::file_io::directoryName(path);
}

std::string infoPath(const std::string& repository) {
    return join(repository, kInfo);
}

std::string registryPath(const std::string& repository) {
    return join(repository, kRegistry);
}

std::string keysDirectory(const std::string& repository) {
    return join(repository, kKeys);
}

std::string instancesDirectory(const std::string& repository) {
    return join(repository, kInstances);
}

std::string backupDirectory(const std::string& repository) {
    return join(repository, kBackup);
}

std::string lockDirectory(const std::string& repository) {
    return join(repository, kLockDirectory);
}

std::string lockPath(const std::string& repository) {
    return join(lockDirectory(repository), kLockFile);
}

std::string intentPath(const std::string& repository) {
    return join(lockDirectory(repository), kIntent);
}

std::string restartDirectory(const std::string& repository) {
    return join(repository, kRestart);
}

std::string registryTemplate(const std::string& repository) {
    return join(repository, kRegistryTemplate);
}

std::string keyTemplate(const std::string& repository) {
    return join(keysDirectory(repository), kKeyTemplate);
}

std::string backupTemplate(const std::string& repository) {
    return join(backupDirectory(repository), kKeyTemplate);
}

std::string intentTemplate(const std::string& repository) {
    return join(lockDirectory(repository), kIntentTemplate);
}

std::string instanceDraftTemplate(const std::string& repository) {
    return join(instancesDirectory(repository), kInstanceDraftTemplate);
}

bool isDrawnFrom(const std::string& name, const std::string& nameTemplate) {
    // Length of the fixed part: for "keyXXXXXXXX" the last non-X is at index 2, so prefix is 3. A
    // template with no trailing X gives a prefix equal to its size and is refused below.
    const std::size_t prefix = nameTemplate.find_last_not_of('X') + 1;
    if (name.size() != nameTemplate.size() || prefix == nameTemplate.size() ||
        name.compare(0, prefix, nameTemplate, 0, prefix) != 0) {
        return false;
    }
    // Each drawn position must be an ASCII letter or digit: "keyA1b2C3d4" matches the key
    // template, "keyA1b2C3d." does not.
    for (std::size_t i = prefix; i < name.size(); ++i) {
        const char c = name[i];
        const bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

namespace {

// Shared by the three data-named builders, so none of them can skip the plain-name check.
std::optional<std::string> plainChild(const std::string& directory, const std::string& name) {
    if (!isPlainFileName(name)) {
        return std::nullopt;
    }
    return join(directory, name);
}

}  // namespace

std::optional<std::string> keyFilePath(const std::string& repository, const std::string& name) {
    return plainChild(keysDirectory(repository), name);
}

std::optional<std::string> instancePath(const std::string& repository, const std::string& keyId) {
    return plainChild(instancesDirectory(repository), keyId);
}

std::optional<std::string> backupFilePath(const std::string& repository, const std::string& name) {
    return plainChild(backupDirectory(repository), name);
}

// No check here: "keys" and "key1" give "keys/key1"; the name is checked when changedFilePath
// resolves the text.
std::string relativePath(const char* folder, const std::string& name) {
    return std::string(folder) + kSeparator + name;
}

std::optional<std::string> changedFilePath(const std::string& repository,
                                           const std::string& relative,
                                           std::initializer_list<const char*> folders) {
    // Splits at the first separator: "keys/a/b" gives folder "keys" and name "a/b", which
    // plainChild refuses, so nested paths never resolve.
    const std::size_t separator = relative.find(kSeparator);
    if (separator == std::string::npos) {
        return std::nullopt;
    }
    const std::string folder = relative.substr(0, separator);
    // Folders are compared by text, not by pointer; a folder outside the list, like text without a
    // separator, gives no path.
    for (const char* allowed : folders) {
        if (folder == allowed) {
            return plainChild(join(repository, folder), relative.substr(separator + 1));
        }
    }
    return std::nullopt;
}

}  // namespace repository_files
}  // namespace key
}  // namespace kelmar
