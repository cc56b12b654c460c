#pragma once
// Key file intake: turns the source a command names into the bytes of the key
// document, unwrapping its container (registry value, program file with an
// appended key, archive with one file, armoured block). The document itself
// is never interpreted here.

#include <string>

namespace RunTime {
namespace KeyData {

// Key data is bounded (source_size.h): a key document longer than
// kelmar::key::kMaxKeyDocumentSize, or a container holding more than
// kMaxSourceSize, is refused with kelmar::key::keyTooLargeText(), and no
// source is read further than its bound.

// Whether `source` names a registry value: "REG:" in any letter case, then
// the key path. Such a source is no file.
bool isRegistrySource(const std::string& source);

// The key bytes of `source`: "REG:" (any letter case) and a key path reads
// the raw-bytes value "Key" of that local-machine key, returned as it is;
// anything else is a file path (convertFile).
std::string readSource(const std::string& source);

// The key bytes of the file at `path`: the key appended to a program file,
// the single file of an archive, or the file itself; then unarmoured. Of a
// regular file only the header and the appended key are read when it is a
// program file; a pipe or device is read once, up to kMaxSourceSize.
// Any temporary extraction folder is gone when this returns or raises.
std::string convertFile(const std::string& path);

// The key bytes of a file's content `data` that is no archive: the appended
// key when `data` is a program image, then unarmoured. convertFile uses it for
// both the file and the file extracted from an archive.
std::string convertBytes(const std::string& data);

}  // namespace KeyData
}  // namespace RunTime
