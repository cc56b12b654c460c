#pragma once
// Lock files of a root run that no other local user can open.
//
// A lock needs only a descriptor: flock takes an exclusive lock, and an
// open-file-description record lock a shared one, on a file opened for
// reading. Whoever can open a lock file that a root run waits for can
// therefore hold that run up. The lock files of a root run (the named
// mutexes, lock/repository) are made mode 0600 by whoever creates them;
// one found with a wider mode or with an access ACL (left by an older
// version, or given by `setfacl -R` over the repository) is put right the
// first time a root run opens it: the ACL removed, the mode set to 0600.
//
// A file of another user is left as it is: its owner could reopen it
// whatever its mode, and it can only be there because the folder is theirs
// too, or root gave it to them. A descriptor opened before the change keeps
// working; that is why waits on such files are bounded where they can be.
//
// Another exception to the rule that file-system calls go through
// runtime/file_io.h: fchmod and fremovexattr have no counterpart there.

#include <sys/types.h>

namespace RunTime {

// The mode of a lock file.
constexpr mode_t kRootOnlyMode = 0600;

// When the process runs as root and `fd` is a file of root's: removes the
// file's access ACL and sets its mode to 0600, each only when needed.
// Returns 0, or the errno of the step that failed (a file system without
// ACLs is not a failure).
int keepToRoot(int fd);

}  // namespace RunTime
