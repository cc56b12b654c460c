#pragma once
// Every name of a repository directory, in one place.
//
//   info                 the repository's identification file
//   registry.xml         the catalogue of installed keys and removal history
//   registryXXXXXXXX     transient copy while registry.xml is rewritten
//   keys/keyXXXXXXXX     one file per installed key
//   instances/<key ID>   the instance ID of an installed key
//   instances/.instanceXXXXXXXX  transient copy while an instance file is written
//   backup/keyXXXXXXXX   files of replaced and removed keys
//   lock/repository      the lock file
//   lock/intent          the record of a change in progress (change_intent.h)
//   lock/intentXXXXXXXX  transient copy while that record is written
//   restart/             the product handler programs
//
// Names that come from data (key IDs, "filename" values, a key's origin) are
// joined to a directory only when they are plain file names; the builders for
// them return no path otherwise, and the caller treats the file as missing.
//
// The transient copies are the only files the program deletes without a
// record naming them: a command killed while writing one leaves it behind,
// and the next command that changes the repository removes it.

#include <initializer_list>
#include <optional>
#include <string>

namespace kelmar {
namespace key {
namespace repository_files {

// The first bytes of a valid "info" file.
inline constexpr char kInfoMagic[] = "qv-key-repository-1.0\n";
inline constexpr std::size_t kInfoMagicSize = sizeof(kInfoMagic) - 1;

inline constexpr char kInfo[] = "info";
inline constexpr char kRegistry[] = "registry.xml";
inline constexpr char kKeys[] = "keys";
inline constexpr char kInstances[] = "instances";
inline constexpr char kBackup[] = "backup";
inline constexpr char kLockDirectory[] = "lock";
inline constexpr char kLockFile[] = "repository";
inline constexpr char kIntent[] = "intent";
inline constexpr char kRestart[] = "restart";

// Templates for TempFile: the trailing "X" run is replaced by a unique name.
inline constexpr char kKeyTemplate[] = "keyXXXXXXXX";
inline constexpr char kRegistryTemplate[] = "registryXXXXXXXX";
inline constexpr char kIntentTemplate[] = "intentXXXXXXXX";
// Starts with "." so that it never looks like a key ID someone typed.
inline constexpr char kInstanceDraftTemplate[] = ".instanceXXXXXXXX";

// True when `name` can name a file directly inside a directory: not empty,
// no '/', no '\\', no NUL, not "." or "..".
bool isPlainFileName(const std::string& name);

// `directory` + "/" + `name` (no doubled separator).
std::string join(const std::string& directory, const std::string& name);

// The directory part of a path ("." when there is none).
std::string parentOf(const std::string& path);

std::string infoPath(const std::string& repository);
std::string registryPath(const std::string& repository);
std::string keysDirectory(const std::string& repository);
std::string instancesDirectory(const std::string& repository);
std::string backupDirectory(const std::string& repository);
std::string lockDirectory(const std::string& repository);
std::string lockPath(const std::string& repository);
std::string intentPath(const std::string& repository);
std::string restartDirectory(const std::string& repository);

// Templates of the temporary files, for TempFile.
std::string registryTemplate(const std::string& repository);
std::string keyTemplate(const std::string& repository);            // in "keys"
std::string backupTemplate(const std::string& repository);         // in "backup"
std::string intentTemplate(const std::string& repository);         // in "lock"
std::string instanceDraftTemplate(const std::string& repository);  // in "instances"

// True when `name` is what `nameTemplate` (a file name ending in a run of
// "X") gives: the same prefix, then one letter or digit for every "X".
bool isDrawnFrom(const std::string& name, const std::string& nameTemplate);

// Files named by data; empty when the name is not a plain file name.
std::optional<std::string> keyFilePath(const std::string& repository, const std::string& name);
std::optional<std::string> instancePath(const std::string& repository, const std::string& keyId);
std::optional<std::string> backupFilePath(const std::string& repository, const std::string& name);

// A file a change names by its place in the repository: "keys/<name>",
// "backup/<name>" or "instances/<name>" with a plain <name>.
inline constexpr char kSeparator = '/';
std::string relativePath(const char* folder, const std::string& name);
// The path of such a file inside `repository`, when `relative` is one and
// lies in one of `folders`; nothing for any other text.
std::optional<std::string> changedFilePath(const std::string& repository,
                                           const std::string& relative,
                                           std::initializer_list<const char*> folders);

}  // namespace repository_files
}  // namespace key
}  // namespace kelmar
