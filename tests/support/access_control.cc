/*
 * Sets POSIX access ACLs by writing the kernel's binary extended attribute directly, reads
 * permission bits, and tries opening a file as another user in a forked child. grantUser reads the
 * mode through permissionBits first. It turns the owner, group and other bits into the ACL's
 * object entries, then adds one named-user entry and a mask that admits it. openErrorAs reports
 * the child's open result through its exit status.
 */
#include "support/access_control.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

const char kAccessAcl[] = "system.posix_acl_access";

// The kernel's ACL layout: a version word, then entries of tag,
// permissions and ID (little-endian on the machines the tests run on),
// sorted by tag and ID.
enum Tag : std::uint16_t {
    // Entries are appended in ascending tag order, matching the sorted layout the kernel expects.
    kUserObject = 0x01,
    kUser = 0x02,
    kGroupObject = 0x04,
    kMask = 0x10,
    kOther = 0x20,
};
// ID field of entries that name no particular user or group.
const std::uint32_t kNoId = 0xffffffffu;

void append(std::string& blob, const void* value, std::size_t size) {
    blob.append(static_cast<const char*>(value), size);
}

void appendEntry(std::string& blob, std::uint16_t tag, std::uint16_t permissions,
                 std::uint32_t id) {
    // Fields are copied in host byte order, which matches the stored little-endian layout only on
    // little-endian machines.
    append(blob, &tag, sizeof tag);
    append(blob, &permissions, sizeof permissions);
    append(blob, &id, sizeof id);
}

}  // namespace

uid_t nobodyUser() {
    const struct passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

gid_t nobodyGroup() {
    const struct group* entry = ::getgrnam("nogroup");
    return entry != nullptr ? entry->gr_gid : 65534;
}

void grantUser(const std::string& path, uid_t user, int permissions) {
    const mode_t mode = permissionBits(path);
    // With mode 0640 and permissions 2, group is 4 and the mask is 4|2 = 6. The named user's write
    // passes the mask, and the group keeps its read.
    const std::uint16_t group = (mode >> 3) & 7;
    std::string blob;
    const std::uint32_t version = 2;
    append(blob, &version, sizeof version);
    appendEntry(blob, kUserObject, (mode >> 6) & 7, kNoId);
    appendEntry(blob, kUser, static_cast<std::uint16_t>(permissions), user);
    appendEntry(blob, kGroupObject, group, kNoId);
    appendEntry(blob, kMask, static_cast<std::uint16_t>(group | permissions), kNoId);
    appendEntry(blob, kOther, mode & 7, kNoId);
    if (::setxattr(path.c_str(), kAccessAcl, blob.data(), blob.size(), 0) != 0) {
        throw std::runtime_error("cannot set an ACL on " + path + ": " + std::strerror(errno));
    }
}

bool hasAccessAcl(const std::string& path) {
    return ::getxattr(path.c_str(), kAccessAcl, nullptr, 0) >= 0;
}

mode_t permissionBits(const std::string& path) {
    struct stat status;
    // lstat reports a symbolic link's own mode, not its target's.
    if (::lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    }
    return status.st_mode & 07777;
}

int openErrorAs(uid_t user, gid_t group, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups are dropped and the gid set before the uid, since once the uid is no longer root
        // the child may not change them. Any failure exits 255.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(user, user, user) != 0) {
            ::_exit(255);
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : (errno > 0 && errno < 255 ? errno : 254));
    }
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 254) {
        throw std::runtime_error("the child opening " + path + " as another user failed");
    }
    return WEXITSTATUS(status);
}

}  // namespace test_support
