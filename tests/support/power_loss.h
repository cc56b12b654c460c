#pragma once
// What a power loss would leave of a directory tree, followed from the
// system calls made through RunTime::file_io.
//
// The model is the one a careful program has to assume: nothing written is
// on the disk until it is synced.
//   - A file's content is what it held at its last fsync; a file that existed
//     when the model started and was not synced since keeps its content of
//     then; a file created and never synced is empty.
//   - A directory's entries (creations, renames in and out, deletions) are
//     those it held at its last fsync, or when the model started. A file may
//     so survive under its old name, its new name, both, or neither.
//   - A directory made and never synced has no entries; whether it exists at
//     all is up to the directory that holds it.
// Writes therefore do not matter; opens that create, fsyncs, renames,
// deletions and mkdirs do. The tree the model starts from counts as on the
// disk in full.
//
// Paths outside the root are ignored. The model follows calls that
// succeeded only, as a failed call changed nothing.

#include <map>
#include <string>
#include <vector>

#include "support/system_call_faults.h"

namespace test_support {

// Relative path -> content; a directory as its path with a trailing "/" and
// no content (the form of the repository tests' tree snapshots).
using FileTree = std::map<std::string, std::string>;

class PowerLossModel {
  public:
    // `root` is an absolute path; `initial` the tree below it, all of it on
    // the disk.
    PowerLossModel(std::string root, const FileTree& initial);

    // Follows one call after it ran. `syncedContent` is the file's content at
    // an fsync of a regular file, and ignored otherwise.
    void follow(const RecordedCall& call, const std::string& syncedContent = std::string());

    // The tree a power loss at this moment would leave.
    FileTree survivingTree() const;

  private:
    struct Node {
        bool directory = false;
        std::string content;                 // as on the disk; files only
        std::map<std::string, int> entries;  // as on the disk; directories only
    };

    // The path below the root ("" for the root itself); false when outside.
    bool relative(const std::string& path, std::string& result) const;
    int newNode(bool directory);
    void collect(int directory, const std::string& prefix, FileTree& tree) const;

    std::string root_;
    std::vector<Node> nodes_;          // node 0 is the root
    std::map<std::string, int> live_;  // the tree as the running program sees it
    std::map<int, int> descriptors_;   // open descriptor -> node
};

// A SystemCallFaults (recording only, fsync not reaching the disk) whose
// calls a PowerLossModel follows, reading each synced file's content at its
// fsync. `before`, when set, runs before each call as SystemCallFaults'
// hook does.
class PowerLossRecorder {
  public:
    PowerLossRecorder(const std::string& root, const FileTree& initial,
                      std::function<void(CallClass)> before = nullptr);
    PowerLossRecorder(const PowerLossRecorder&) = delete;
    PowerLossRecorder& operator=(const PowerLossRecorder&) = delete;

    const PowerLossModel& model() const { return model_; }
    const SystemCallFaults& faults() const { return faults_; }

  private:
    PowerLossModel model_;
    SystemCallFaults faults_;
};

// Makes the directory `root` hold `tree` and nothing else, with plain system
// calls (never file_io's table, which a test may have replaced). Throws
// std::runtime_error when the system refuses.
void writeTree(const std::string& root, const FileTree& tree);

// The tree below `root`, read with plain system calls.
FileTree readTree(const std::string& root);

}  // namespace test_support
