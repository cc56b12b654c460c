// The bash completion run in a real bash against a real installation whose
// key IDs were written to do harm: "$(...)", backquotes, a glob and a space.
// The completion runs in root's shell, so an ID must be offered as the text
// it is, never expanded, and what it inserts must read back as that ID when
// the command line is run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "support/files.h"

namespace e2e {
namespace {

using test_support::isDirectory;
using test_support::lines;

const std::string kCompletion =
    std::string(CORVENT_TEST_DATA) + "/../packaging/bash-completion/corvent";

// The IDs installed, and how the completion offers each (quoted as bash's
// printf %q quotes).
struct InstalledId {
    std::string id;
    std::string offered;
};
const InstalledId kIds[] = {
    {"EVIL$(touch${IFS}PWNED).0001", "EVIL\\$\\(touch\\$\\{IFS\\}PWNED\\).0001"},
    {"EVIL`touch PWNED`.0002", "EVIL\\`touch\\ PWNED\\`.0002"},
    {"ADD*.0003", "ADD\\*.0003"},
    {"ADD 4;id.0004", "ADD\\ 4\\;id.0004"},
    {"TRV.00001234.0001", "TRV.00001234.0001"},
};

// Runs `script` in `bash -c` with `arguments` as $1..., in `directory`, with
// the installation's plain environment; returns standard output (standard
// error goes to `errors`).
std::string runBash(const Installation& site, const std::string& directory,
                    const std::string& script, const std::vector<std::string>& arguments,
                    std::string& errors) {
    std::vector<std::string> argv = {"bash", "-c", "cd \"$0\" || exit 9\n" + script, directory};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CStrings args(argv);
    std::vector<std::string> environment = plainEnvironment(site).texts;
    environment.push_back("LC_ALL=C.UTF-8");
    const CStrings envp(environment);

    int output[2], error[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child;
    const int rc = ::posix_spawn(&child, "/bin/bash", &actions, nullptr, args.pointers.data(),
                                 envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(error[1]);
    if (rc != 0) {
        ::close(output[0]);
        ::close(error[0]);
        throw std::runtime_error("cannot start bash");
    }
    // The outputs are small: the error pipe is read after the output pipe
    // reaches its end.
    std::string out;
    char buffer[4096];
    for (int fd : {output[0], error[0]}) {
        std::string& text = fd == output[0] ? out : errors;
        ssize_t count;
        while ((count = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

// Every path below `root` whose name holds "PWNED".
std::vector<std::string> pwnedFiles(const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& name : listDirectory(root)) {
        const std::string path = root + "/" + name;
        if (name.find("PWNED") != std::string::npos) {
            found.push_back(path);
        }
        if (isDirectory(path)) {
            const std::vector<std::string> below = pwnedFiles(path);
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        int addon = 0;
        for (const InstalledId& installed : kIds) {
            // A product each, or one key would replace the other.
            const std::string document =
                installed.id.rfind("TRV.", 0) == 0
                    ? issuedKey(installed.id, "tarvo-win")
                    : additionalKey(installed.id, "tarvo-addon-" + std::to_string(++addon));
            const std::string path = site.base() + "/incoming.key";
            writeFile(path, document);
            const Outcome outcome = site.run({"--install", "--source-file=" + path});
            ASSERT_EQ(outcome.exitCode, 0) << installed.id << ": " << outcome.out;
        }
        shell = site.base() + "/shell";
        test_support::makeDirectories(shell);
    }

    // The replies to completing the last of `words` (split as bash splits
    // them, "=" a word of its own), sorted.
    std::vector<std::string> complete(const std::vector<std::string>& words) {
        std::string errors;
        const std::string out = runBash(
            site, shell,
            "source \"$1\"; program=$2; shift 2\n"
            "COMP_WORDS=(\"$@\")\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMPREPLY=()\n"
            "_corvent \"$program\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n",
            [&] {
                std::vector<std::string> arguments = {kCompletion, CORVENT_BINARY};
                arguments.insert(arguments.end(), words.begin(), words.end());
                return arguments;
            }(),
            errors);
        EXPECT_EQ(errors, "");
        std::vector<std::string> replies = lines(out);
        replies.erase(std::remove(replies.begin(), replies.end(), ""), replies.end());
        std::sort(replies.begin(), replies.end());
        return replies;
    }

    Installation site;
    std::string shell;  // the completing shell's working folder
};

TEST_F(Completion, OffersInstalledIdsByPlainPrefixAndRunsNothing) {
    struct Case {
        std::string typed;  // after "--key-file="
        std::vector<std::string> offered;
    };
    const std::string evil1 = kIds[0].offered, evil2 = kIds[1].offered, glob = kIds[2].offered,
                      space = kIds[3].offered, main = kIds[4].offered;
    const Case cases[] = {
        {"", {space, glob, evil1, evil2, main}},
        {"EVIL", {evil1, evil2}},
        {"EVIL$(", {evil1}},      // the ID's own text
        {"EVIL\\$\\(", {evil1}},  // as an earlier completion quoted it
        {"EVIL`", {evil2}},
        {"ADD*", {glob}},  // "*" is a character, not a pattern
        {"ADD ", {space}},
        {"ADD\\ ", {space}},
        {"A*", {}},
        {"TRV.", {main}},
        {"TRV00001234", {}},  // a prefix, not the dot-insensitive lookup
        {"$(touch PWNED)", {}},
        {"x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed [" + c.typed + "]");
        std::vector<std::string> expected = c.offered;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(complete({"corvent", "--remove-additional", "--key-file", "=", c.typed}),
                  expected);
        // With "=" not breaking words, the reply is the whole word.
        std::vector<std::string> whole;
        for (const std::string& id : expected) {
            whole.push_back("--key-file=" + id);
        }
        std::string errors;
        const std::string out =
            runBash(site, shell,
                    "source \"$1\"; COMP_WORDBREAKS=$' \\t\\n'\n"
                    "COMP_WORDS=(corvent --remove-additional \"--key-file=$3\"); COMP_CWORD=2\n"
                    "_corvent \"$2\"; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n",
                    {kCompletion, CORVENT_BINARY, c.typed}, errors);
        std::vector<std::string> got = lines(out);
        got.erase(std::remove(got.begin(), got.end(), ""), got.end());
        std::sort(whole.begin(), whole.end());
        EXPECT_EQ(got, whole);
        EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(pwnedFiles(site.base()), std::vector<std::string>());
    EXPECT_FALSE(test_support::exists("PWNED"));
}

// What a reply inserts is run as part of the command line when Enter is
// pressed: the shell must read it back as the ID, byte for byte, and run
// nothing on the way; the program then removes exactly that key.
TEST_F(Completion, AnOfferedIdReadsBackAsItselfWhenTheLineRuns) {
    for (const InstalledId& installed : kIds) {
        SCOPED_TRACE(installed.id);
        const std::vector<std::string> offered =
            complete({"corvent", "--remove-additional", "--key-file", "=", installed.id});
        ASSERT_EQ(offered, std::vector<std::string>{installed.offered});
        std::string errors;
        const std::string out =
            runBash(site, shell, "eval \"printf '%s' --key-file=$1\"", {offered[0]}, errors);
        EXPECT_EQ(out, "--key-file=" + installed.id);
        EXPECT_EQ(errors, "");
    }
    for (const InstalledId& installed : kIds) {
        if (installed.id.rfind("TRV.", 0) == 0) {
            continue;  // the main key is not removed this way
        }
        SCOPED_TRACE(installed.id);
        std::string errors;
        runBash(site, shell, "eval \"\\\"\\$1\\\" --remove-additional --key-file=$2\"",
                {CORVENT_BINARY, installed.offered}, errors);
        EXPECT_EQ(complete({"corvent", "--remove-additional", "--key-file", "=", installed.id}),
                  std::vector<std::string>())
            << "still installed; " << errors;
    }
    EXPECT_EQ(complete({"corvent", "--remove-additional", "--key-file", "=", ""}),
              std::vector<std::string>{"TRV.00001234.0001"});
    EXPECT_EQ(pwnedFiles(site.base()), std::vector<std::string>());
}

}  // namespace
}  // namespace e2e
