/*
 * Helpers that tell a refusal met only by a user other than root from a real fault, and word the
 * resulting access problem.
 */
#include "frontend/check/problem.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/system_error.h"

namespace check {

bool isDeniedToThisUser(int error) {
    // Under effective user 0 the refusal is one the commands would meet too, so it stays a fault
    // of the installation.
    return (error == EACCES || error == EPERM) && ::geteuid() != 0;
}

Problem accessProblem(const std::string& path, int error) {
    return {kind::kAccess,
            path + " cannot be read by this user (" + systemErrorText(error) +
                "), so it was not checked: run the check as root, or as a user who may read the "
                "repository.",
            path};
}

}  // namespace check
