#include "runtime/root_only_file.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace RunTime {

namespace {

// Where Linux keeps a file's access ACL. A file whose ACL says no more than
// its mode has none stored: what is there has extended entries.
const char kAccessAcl[] = "system.posix_acl_access";

// Whether `error` says the file has no ACL.
bool noAcl(int error) {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

int keepToRoot(int fd) {
    if (::geteuid() != 0) {
        return 0;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        return errno;
    }
    if (status.st_uid != 0) {
        return 0;
    }
    // Asked first: removing an ACL that is not there succeeds on some file
    // systems and still counts as a change of the file.
    bool aclRemoved = false;
    if (::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0) {
        if (::fremovexattr(fd, kAccessAcl) != 0) {
            return errno;
        }
        aclRemoved = true;
    } else if (!noAcl(errno)) {
        return errno;
    }
    // With an ACL, the group bits of the mode were its mask: once it is gone
    // they are group permissions again, so the mode is set anew after.
    if (aclRemoved || (status.st_mode & 07777) != kRootOnlyMode) {
        if (::fchmod(fd, kRootOnlyMode) != 0) {
            return errno;
        }
    }
    return 0;
}

}  // namespace RunTime
