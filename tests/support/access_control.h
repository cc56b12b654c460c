#pragma once
// Fixtures for who may open a file: access ACLs written as the kernel stores
// them (no ACL library needed), and opening a file as another user.

#include <sys/types.h>

#include <string>

namespace test_support {

// The account `nobody` and its group (65534 where it is missing).
uid_t nobodyUser();
gid_t nobodyGroup();

// Gives `user` `permissions` (r=4, w=2, x=1) on `path` through an access
// ACL, as `setfacl -m u:<user>:<permissions>` does: the owner, group and
// others keep what the mode gives them, and the mask lets the new entry
// through. Throws std::runtime_error when the file system refuses.
void grantUser(const std::string& path, uid_t user, int permissions);

// Whether `path` carries an access ACL.
bool hasAccessAcl(const std::string& path);

// The permission bits of `path` (07777).
mode_t permissionBits(const std::string& path);

// Opens `path` read-only as `user` (in a child process that takes the user's
// identity with no supplementary groups): 0, or the errno of the open.
// Needs root.
int openErrorAs(uid_t user, gid_t group, const std::string& path);

}  // namespace test_support
