#pragma once
// Runs the built program the way a test needs it: under an address-space
// limit, as another user, in a mount namespace of its own, with a deadline,
// with given input or extra variables. Whatever is set up for the child is
// set up between fork and exec, so the test process keeps its own limits,
// user and mounts.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/installation.h"

namespace e2e {

// A file or folder mounted over another in the child's mount namespace.
struct BindMount {
    std::string source;
    std::string target;
    bool recursive = false;  // the mounts below `source` come along
};

// The user and group a child runs as, without supplementary groups.
struct RunAs {
    uid_t uid;
    gid_t gid;
};

struct RunOptions {
    // The installation's store and temporary folder are added to the test's
    // own environment, or, when plain, to a bare PATH only: what a program
    // started by hand under another user or in a namespace should see.
    bool plainEnvironment = false;
    // Further variables, ahead of the others so that they win.
    std::vector<std::string> environment;
    // Waiting on standard input, a pipe closed behind it; it has to fit into
    // the pipe, as nothing reads it before the program runs. Without it
    // standard input is the test's.
    std::optional<std::string> input;
    // Standard error into Outcome::err; otherwise it is the test's.
    bool captureErrors = false;
    // The child's address-space limit in bytes.
    rlim_t addressSpace = RLIM_INFINITY;
    std::optional<RunAs> user;
    // Mounted in this order in a mount namespace of the child's own; with
    // none the child shares the test's mounts.
    std::vector<BindMount> binds;
    // Seconds after which a child still running (or still holding its
    // output open) is killed, and Outcome::timedOut set; 0 for none.
    double deadlineSeconds = 0;
};

// Runs the program with `arguments` (argv[1...]) in `site`'s environment;
// standard output is always captured.
Outcome runProgram(const Installation& site, const std::vector<std::string>& arguments,
                   const RunOptions& options = {});

}  // namespace e2e
