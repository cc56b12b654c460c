// The power-loss model of tests/support/power_loss.h: short sequences of file
// operations, made through file_io as the repository makes them, and the
// tree a power loss right after them leaves.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_io.h"
#include "support/power_loss.h"
#include "support/scratch_directory.h"

namespace test_support {
namespace {

namespace file_io = RunTime::file_io;

// Every case starts from this tree, all of it on the disk.
const FileTree kInitial = {
    {"old", "before"},
    {"d/", ""},
    {"d/kept", "k"},
};

// One parameter of the PowerLoss suite: a named step sequence and its expected surviving tree.
struct Case {
    const char* name;
    // Steps, one per string: "write F TEXT" (opens F for writing, creating
    // or truncating it, and writes TEXT), "fsync F" (the descriptor of F's
    // last write), "syncdir D" ("." is the root), "rename A B", "unlink F",
    // "mkdir D".
    std::vector<std::string> steps;
    // What differs from kInitial: a path and its content, or a path mapped
    // to "(gone)".
    FileTree changes;
};

// Marks a path that must be absent after the loss; the test erases it from the expected tree.
const char kGone[] = "(gone)";

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const Case& test, std::ostream* out) {
    *out << test.name;
}

// A new entry survives only once its directory is synced, and content only as of the file's last
// fsync, so a file never synced is empty. A move between directories survives in each directory as
// that directory was last synced, so it may appear under both names or under neither.
const Case kCases[] = {
    {"nothing done", {}, {}},
    {"a new file written and synced, its directory not", {"write n x", "fsync n"}, {}},
    {"a new file in a synced directory, never synced itself, is empty",
     {"write n x", "syncdir ."},
     {{"n", ""}}},
    {"a new file synced, then its directory", {"write n x", "fsync n", "syncdir ."}, {{"n", "x"}}},
    {"an existing file rewritten without fsync keeps its old content", {"write old x"}, {}},
    {"a file keeps the content of its last fsync",
     {"write old x", "fsync old", "write old y"},
     {{"old", "x"}}},
    {"a rename without a sync of its directory is lost",
     {"write n x", "fsync n", "rename n old"},
     {}},
    {"fsync, rename, directory sync: the new content under the old name",
     {"write n x", "fsync n", "rename n old", "syncdir ."},
     {{"old", "x"}}},
    {"a rename over a file never synced leaves it empty",
     {"write n x", "rename n old", "syncdir ."},
     {{"old", ""}}},
    {"an unlink without a sync of its directory is undone", {"unlink old"}, {}},
    {"an unlink and a sync of its directory", {"unlink old", "syncdir ."}, {{"old", kGone}}},
    {"a move into another directory with only the target synced: under both names",
     {"rename d/kept moved", "syncdir ."},
     {{"moved", "k"}}},
    {"a move into another directory with only the source synced: under neither",
     {"rename d/kept moved", "syncdir d"},
     {{"d/kept", kGone}}},
    {"a move with both directories synced",
     {"rename d/kept moved", "syncdir .", "syncdir d"},
     {{"moved", "k"}, {"d/kept", kGone}}},
    {"a directory sync keeps the entries of that moment",
     {"write n x", "fsync n", "syncdir .", "unlink n"},
     {{"n", "x"}}},
    {"a new directory whose parent was not synced is lost with its content",
     {"mkdir e", "write e/f x", "fsync e/f", "syncdir e"},
     {}},
    {"a new directory synced in its parent, its own entries not",
     {"mkdir e", "write e/f x", "fsync e/f", "syncdir ."},
     {{"e/", ""}}},
    {"a new directory and its file, all synced",
     {"mkdir e", "write e/f x", "fsync e/f", "syncdir e", "syncdir ."},
     {{"e/", ""}, {"e/f", "x"}}},
    {"a renamed directory takes its files along",
     {"rename d e", "syncdir ."},
     {{"d/", kGone}, {"d/kept", kGone}, {"e/", ""}, {"e/kept", "k"}}},
};

// Splits on whitespace, so the TEXT of a "write" step cannot hold spaces.
std::vector<std::string> wordsOf(const std::string& step) {
    std::istringstream stream(step);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Runs `steps` in `root` through file_io; each must succeed.
void run(const std::string& root, const std::vector<std::string>& steps) {
    // Keyed by the step's path, so "fsync F" syncs the descriptor of F's latest write; a second
    // write to F replaces the earlier descriptor.
    std::map<std::string, std::unique_ptr<RunTime::FileDescriptor>> open;
    for (const std::string& step : steps) {
        const std::vector<std::string> words = wordsOf(step);
        // Every step needs a verb and a path, so an empty step fails here.
        ASSERT_GE(words.size(), 2u) << step;
        const std::string path = file_io::joinPath(root, words[1]);
        int error = 0;
        // "write" and "rename" with the wrong word count fall through to FAIL as unknown steps.
        if (words[0] == "write" && words.size() == 3) {
            auto& file = open[words[1]];
            file = std::make_unique<RunTime::FileDescriptor>();
            error = file_io::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, *file);
            if (error == 0) {
                error = file_io::writeAll(file->get(), words[2]);
            }
        } else if (words[0] == "fsync") {
            // An fsync without an earlier write of that file is an error in the case, not in
            // file_io.
            ASSERT_TRUE(open[words[1]]) << step;
            error = file_io::syncFile(open[words[1]]->get());
        } else if (words[0] == "syncdir") {
            error = file_io::syncDirectory(words[1] == "." ? root : path);
        } else if (words[0] == "rename" && words.size() == 3) {
            error = file_io::renameFile(path, file_io::joinPath(root, words[2]));
        } else if (words[0] == "unlink") {
            error = file_io::unlinkFile(path);
        } else if (words[0] == "mkdir") {
            error = file_io::makeDirectory(path, 0755);
        } else {
            FAIL() << "unknown step " << step;
        }
        // An ASSERT here returns from run only; the test still goes on to compare the trees.
        ASSERT_EQ(error, 0) << step;
    }
}

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, LeavesWhatWasSynced) {
    const Case& test = GetParam();
    ScratchDirectory dir("corvent-power-loss");
    writeTree(dir.path(), kInitial);
    // expected starts as kInitial with the case's changes applied, erasing paths marked kGone.
    FileTree expected = kInitial;
    for (const auto& [path, content] : test.changes) {
        if (content == kGone) {
            expected.erase(path);
        } else {
            expected[path] = content;
        }
    }
    FileTree surviving;
    {
        PowerLossRecorder recorder(dir.path(), kInitial);
        run(dir.path(), test.steps);
        surviving = recorder.model().survivingTree();
    }
    EXPECT_EQ(surviving, expected);
    // Put onto the disk, the tree reads back as it was modelled.
    writeTree(dir.path(), surviving);
    EXPECT_EQ(readTree(dir.path()), expected);
}

// Non-alphanumeric characters become '_', since gtest test names take only letters, digits and
// underscores; "nothing done" becomes "nothing_done".
INSTANTIATE_TEST_SUITE_P(Sequences, PowerLoss, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// None of these changes the modelled tree: every step made in the outside folder, a failed rename
// inside the root, and a sync of the root with nothing pending.
TEST(PowerLossModelPaths, CallsOutsideTheRootAndFailedCallsChangeNothing) {
    ScratchDirectory root("corvent-power-loss");
    ScratchDirectory outside("corvent-power-loss-outside");
    writeTree(root.path(), kInitial);
    FileTree surviving;
    {
        PowerLossRecorder recorder(root.path(), kInitial);
        run(outside.path(), {"write n x", "fsync n", "mkdir e", "syncdir ."});
        // Fails: "missing" does not exist.
        EXPECT_NE(file_io::renameFile(root / "missing", root / "old"), 0);
        EXPECT_EQ(file_io::syncDirectory(root.path()), 0);
        surviving = recorder.model().survivingTree();
    }
    EXPECT_EQ(surviving, kInitial);
}

TEST(PowerLossModelPaths, RenameAcrossTheRootIsRefused) {
    ScratchDirectory root("corvent-power-loss");
    ScratchDirectory outside("corvent-power-loss-outside");
    writeTree(root.path(), kInitial);
    // Calls follow directly with a rename from outside the root into it; the model throws
    // logic_error rather than guess what the source held.
    PowerLossModel model(root.path(), kInitial);
    RecordedCall rename;
    rename.kind = CallClass::Rename;
    rename.path = outside / "n";
    rename.target = root / "old";
    rename.succeeded = true;
    EXPECT_THROW(model.follow(rename), std::logic_error);
}

// The second writeTree must drop what the new tree lacks (x/y/, x/y/z, w/) and overwrite the
// content of "a".
TEST(PowerLossTree, WriteTreeLeavesExactlyTheTree) {
    ScratchDirectory dir("corvent-power-loss");
    writeTree(dir.path(), {{"a", "1"}, {"x/", ""}, {"x/y/", ""}, {"x/y/z", "deep"}, {"w/", ""}});
    const FileTree wanted = {{"a", "2"}, {"b", ""}, {"x/", ""}, {"v/", ""}, {"v/u", "u"}};
    writeTree(dir.path(), wanted);
    EXPECT_EQ(readTree(dir.path()), wanted);
}

}  // namespace
}  // namespace test_support
