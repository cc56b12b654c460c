#pragma once
// The product handlers: every entry of the repository's "restart" folder is
// run as a program after each install and removal, except the copies that
// package managers and editors leave (which the handler runner skips too).
// An entry that cannot run fails silently for its product, so the check
// looks at each: one that the commands skip because another user could have
// changed it (handlers/handler_trust.h), else a regular file with an execute
// bit, and for a script, an interpreter that is there and executable.

#include <string>

#include "frontend/check/problem.h"

namespace check {

void checkHandlers(const std::string& repository, Problems& problems);

}  // namespace check
