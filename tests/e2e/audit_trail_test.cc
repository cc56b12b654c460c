// The audit trail as an operator finds it: with Debug off, every install,
// replacement and removal leaves one line in the system log (and the debug
// log), and a change that failed leaves none. The system log is observed by
// running the program in a mount namespace of its own whose /dev holds a
// datagram socket of the test's in place of /dev/log.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"
#include "support/files.h"

namespace e2e {
namespace {

// A folder that stands in for /dev: "log", a datagram socket the test
// reads, and the devices a program may open, as empty files the child
// binds the real ones onto.
class SystemLog {
  public:
    explicit SystemLog(const std::string& folder) : folder_(folder) {
        test_support::makeDirectories(folder_);
        for (const char* device : kDevices) {
            writeFile(folder_ + "/" + device, "");
        }
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = folder_ + "/log";
        if (socket_ < 0 || path.size() >= sizeof address.sun_path) {
            return;
        }
        std::strcpy(address.sun_path, path.c_str());
        bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::chmod(path.c_str(), 0666) == 0;
    }
    ~SystemLog() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }

    bool bound() const { return bound_; }

    // The messages received since the last call, each as the program wrote
    // it: "<priority>timestamp identity[pid]: text".
    std::vector<std::string> messages() {
        std::vector<std::string> received;
        char buffer[8192];
        for (;;) {
            const ssize_t size = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0) {
                break;
            }
            received.emplace_back(buffer, static_cast<size_t>(size));
        }
        return received;
    }

    // The mounts that make this folder the child's /dev: the real devices
    // onto their stand-ins first, then the folder over /dev.
    std::vector<BindMount> binds() const {
        std::vector<BindMount> binds;
        for (const char* device : kDevices) {
            binds.push_back({std::string("/dev/") + device, folder_ + "/" + device});
        }
        binds.push_back({folder_, "/dev", true});
        return binds;
    }

  private:
    static constexpr const char* kDevices[] = {"null", "zero", "random", "urandom", "full"};

    std::string folder_;
    int socket_ = -1;
    bool bound_ = false;
};

// The text of a message, and whether it came as user.info from corvent.
struct Logged {
    std::string text;
    bool userInfo = false;
};

std::vector<Logged> auditLines(const std::vector<std::string>& messages) {
    std::vector<Logged> logged;
    for (const std::string& message : messages) {
        const std::size_t identity = message.find(" corvent[");
        const std::size_t colon = message.find("]: ", identity);
        if (identity == std::string::npos || colon == std::string::npos) {
            continue;
        }
        const std::string text = message.substr(colon + 3);
        if (text.rfind("installed key ", 0) == 0 || text.rfind("removed key ", 0) == 0) {
            // LOG_USER | LOG_INFO
            logged.push_back({text, message.rfind("<14>", 0) == 0});
        }
    }
    return logged;
}

class AuditTrail : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for a mount namespace that replaces /dev/log";
        }
        ASSERT_TRUE(log.bound()) << std::strerror(errno);
    }

    // Runs the command in a mount namespace whose /dev is the log's folder;
    // returns its exit code, -1 when the namespace could not be set up.
    int run(const std::vector<std::string>& arguments) {
        RunOptions options;
        options.plainEnvironment = true;
        options.binds = log.binds();
        const Outcome outcome = runProgram(site, arguments, options);
        output = outcome.out;
        return outcome.setupFailure.empty() ? outcome.exitCode : -1;
    }

    std::string source(const std::string& name, const std::string& bytes) {
        const std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    Installation site;
    SystemLog log{site.base() + "/dev"};
    std::string output;
};

TEST_F(AuditTrail, EveryChangeIsOneLineInTheSystemLogWithDebugOff) {
    const int first =
        run({"--install",
             "--source-file=" + source("a.key", issuedKey("TRV.00000001.0001", "tarvo-win"))});
    if (first == -1) {
        GTEST_SKIP() << "cannot set up a mount namespace here";
    }
    ASSERT_EQ(first, 0) << output;
    ASSERT_EQ(
        run({"--install", "--source-file=" +
                              source("b.key", additionalKey("ADD.00000007.0003", "tarvo-addon"))}),
        0)
        << output;
    ASSERT_EQ(run({"--install",
                   "--source-file=" + source("c.key", issuedKey("TRV.00000002.0001", "tarvo-win")),
                   "--nobackup"}),
              0)
        << output;
    ASSERT_EQ(run({"--remove-additional", "--key-file=ADD.00000007.0003"}), 0) << output;
    // Reading is no change.
    ASSERT_EQ(run({"--list"}), 0) << output;

    const std::vector<std::string> expected = {
        "installed key TRV.00000001.0001 (product tarvo-win)",
        "installed key ADD.00000007.0003 (product tarvo-addon)",
        "installed key TRV.00000002.0001 (product tarvo-win) replacing TRV.00000001.0001 "
        "(product tarvo-win)",
        "removed key ADD.00000007.0003 (product tarvo-addon)",
    };
    const std::vector<Logged> logged = auditLines(log.messages());
    ASSERT_EQ(logged.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(logged[i].text, expected[i]);
        EXPECT_TRUE(logged[i].userInfo) << logged[i].text;
    }
    // The debug log has them as well.
    const std::string debug = debugLog(site);
    for (const std::string& line : expected) {
        EXPECT_NE(debug.find(line), std::string::npos) << line;
    }
}

// An install that cannot keep the replaced key (no "backup" folder) is
// undone: nothing changed, nothing logged.
TEST_F(AuditTrail, AFailedChangeLeavesNoLine) {
    const int first =
        run({"--install",
             "--source-file=" + source("a.key", issuedKey("TRV.00000001.0001", "tarvo-win"))});
    if (first == -1) {
        GTEST_SKIP() << "cannot set up a mount namespace here";
    }
    ASSERT_EQ(first, 0) << output;
    log.messages();
    test_support::removeTree(site.repository() + "/backup");
    const std::string registry = readFile(site.repository() + "/registry.xml");

    EXPECT_EQ(run({"--install", "--source-file=" +
                                    source("b.key", issuedKey("TRV.00000002.0001", "tarvo-win"))}),
              1)
        << output;
    EXPECT_EQ(readFile(site.repository() + "/registry.xml"), registry);
    EXPECT_TRUE(auditLines(log.messages()).empty());
}

}  // namespace
}  // namespace e2e
