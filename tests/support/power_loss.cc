/*
 * Keeps two views of a directory tree: live_, the paths the running program sees, and nodes_, the
 * contents and entries a disk would hold after a power loss. follow updates live_ on opens,
 * renames, unlinks and mkdirs, and changes nodes_ only at fsync, when a file node takes the synced
 * content and a directory node takes its children from live_. survivingTree walks nodes_ from node
 * 0 into a FileTree. PowerLossRecorder passes each recorded call to the model through
 * SystemCallFaults hooks, and readTree and writeTree snapshot and restore a real tree with plain
 * system calls.
 */
#include "support/power_loss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/files.h"

namespace test_support {

namespace {

// "a/b/c" gives "a/b", and a name without a slash gives "", the relative path of the root.
std::string parentOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string nameOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Only strictly below counts: "d/x" is below "d", but "d", "d/" and "dx" are not.
bool isBelow(const std::string& path, const std::string& directory) {
    return path.size() > directory.size() + 1 &&
           path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}

// The whole content of the file behind `fd`, which may be open for writing
// only: read through a descriptor of its own.
std::string contentOf(int fd) {
    // Opening the /proc/self/fd link gives a fresh read-only descriptor, so the offset and access
    // mode of `fd` do not matter.
    return readFile("/proc/self/fd/" + std::to_string(fd));
}

// Names are gathered and the stream closed before recursing, so only one directory stream is open
// at a time.
void readInto(const std::string& directory, const std::string& prefix, FileTree& tree) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) {
        throw std::runtime_error("cannot list " + directory + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(stream);
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
        }
        if (S_ISDIR(status.st_mode)) {
            // A directory is keyed "name/" with empty content before its children, the same form
            // collect produces.
            tree[prefix + name + "/"];
            readInto(path, prefix + name + "/", tree);
        } else {
            tree[prefix + name] = readFile(path);
        }
    }
}

}  // namespace

// Node 0 is made first as the root, and every entry of `initial` is hung under its parent with its
// content counted as on the disk.
PowerLossModel::PowerLossModel(std::string root, const FileTree& initial) : root_(std::move(root)) {
    newNode(true);
    for (const auto& [path, content] : initial) {
        const bool directory = !path.empty() && path.back() == '/';
        const std::string relative = directory ? path.substr(0, path.size() - 1) : path;
        // Parents missing from `initial` are made on the way.
        std::string parent;
        int parentNode = 0;
        std::size_t start = 0;
        // "a/b/c" visits "a" and then "a/b"; any parent not yet in live_ gets a directory node
        // linked into its own parent's entries.
        for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
             start = slash + 1) {
            parent = relative.substr(0, slash);
            auto found = live_.find(parent);
            if (found == live_.end()) {
                const int made = newNode(true);
                nodes_[parentNode].entries[nameOf(parent)] = made;
                found = live_.emplace(parent, made).first;
            }
            parentNode = found->second;
        }
        // A path already made, for example one listed twice, keeps its first node, and the later
        // entry is skipped.
        if (live_.count(relative) != 0) {
            continue;
        }
        const int node = newNode(directory);
        nodes_[node].content = content;
        nodes_[parentNode].entries[nameOf(relative)] = node;
        live_[relative] = node;
    }
}

// Nodes are never removed, and indices stay valid as nodes_ grows, so a deleted file's node
// remains reachable from any disk entry that still names it.
int PowerLossModel::newNode(bool directory) {
    nodes_.emplace_back();
    nodes_.back().directory = directory;
    return static_cast<int>(nodes_.size() - 1);
}

// With root "/r", "/r" gives "", "/r/./a//b" gives "a/b", and "/rx" and "/r/../x" give false.
bool PowerLossModel::relative(const std::string& path, std::string& result) const {
    if (path.compare(0, root_.size(), root_) != 0 ||
        (path.size() > root_.size() && path[root_.size()] != '/')) {
        return false;
    }
    result.clear();
    std::size_t start = root_.size();
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // Never made by the program; a path that climbs is not followed.
            return false;
        }
        if (!part.empty() && part != ".") {
            result += (result.empty() ? "" : "/") + part;
        }
        start = end + 1;
    }
    return true;
}

void PowerLossModel::follow(const RecordedCall& call, const std::string& syncedContent) {
    if (!call.succeeded) {
        return;
    }
    std::string path;
    const bool inside = relative(call.path, path);
    switch (call.kind) {
        case CallClass::Open: {
            // A reused descriptor number forgets its old node first, even when the new open is
            // outside the root.
            descriptors_.erase(call.fd);
            if (!inside) {
                return;
            }
            // An open of the root itself maps to node 0, so an fsync of the root updates the
            // root's entries.
            int node = 0;
            if (!path.empty()) {
                const auto found = live_.find(path);
                if (found != live_.end()) {
                    node = found->second;
                } else if ((call.openFlags & O_CREAT) != 0) {
                    node = newNode(false);
                    live_[path] = node;
                } else {
                    // Not made through the table: nothing to follow.
                    return;
                }
            }
            descriptors_[call.fd] = node;
            return;
        }
        case CallClass::Fsync: {
            const auto found = descriptors_.find(call.fd);
            if (found == descriptors_.end()) {
                return;
            }
            Node& node = nodes_[found->second];
            if (!node.directory) {
                // File content becomes durable only here, so earlier writes are never looked at.
                node.content = syncedContent;
                return;
            }
            std::string directory;
            // Node 0 keeps the empty path; any other directory is found by a linear search of
            // live_ for its node.
            if (found->second != 0) {
                bool named = false;
                for (const auto& [livePath, liveNode] : live_) {
                    if (liveNode == found->second) {
                        directory = livePath;
                        named = true;
                        break;
                    }
                }
                if (!named) {
                    return;  // a directory already deleted: nothing of it survives anyway
                }
            }
            // The disk entries are replaced by the directory's live children: after a rename of
            // a/x to a/y, syncing "a" leaves only y, and top-level paths match the root because
            // parentOf gives "".
            node.entries.clear();
            for (const auto& [livePath, liveNode] : live_) {
                if (parentOf(livePath) == directory) {
                    node.entries[nameOf(livePath)] = liveNode;
                }
            }
            return;
        }
        case CallClass::Rename: {
            std::string target;
            const bool targetInside = relative(call.target, target);
            // A rename wholly outside the root is ignored, while one with only one end inside
            // cannot be modelled and throws.
            if (!inside || !targetInside) {
                if (inside || targetInside) {
                    throw std::logic_error("a rename across the model's root: " + call.path +
                                           " -> " + call.target);
                }
                return;
            }
            const auto found = live_.find(path);
            // An unknown source, or a rename onto itself, leaves live_ unchanged.
            if (found == live_.end() || path == target) {
                return;
            }
            const int node = found->second;
            // What the target held goes, with everything below a directory.
            for (auto it = live_.begin(); it != live_.end();) {
                it = it->first == target || isBelow(it->first, target) ? live_.erase(it)
                                                                       : std::next(it);
            }
            std::vector<std::pair<std::string, int>> moved;
            // Paths below a renamed directory move with it: renaming "d" to "e" turns "d/f" into
            // "e/f" with the same node.
            for (auto it = live_.begin(); it != live_.end();) {
                if (isBelow(it->first, path)) {
                    moved.emplace_back(target + it->first.substr(path.size()), it->second);
                    it = live_.erase(it);
                } else {
                    ++it;
                }
            }
            live_.erase(path);
            live_[target] = node;
            // The target's old paths were erased above, so the insert cannot collide with them.
            live_.insert(moved.begin(), moved.end());
            return;
        }
        // Only the live name goes; the node and any disk entry naming it stay until the parent
        // directory is synced.
        case CallClass::Unlink:
            if (inside) {
                live_.erase(path);
            }
            return;
        case CallClass::Mkdir:
            // A mkdir of the root path is ignored, and a new directory node has no disk entries
            // until it is synced.
            if (inside && !path.empty()) {
                live_[path] = newNode(true);
            }
            return;
        default:
            return;
    }
}

// Walks disk entries only, never live_, so anything not yet synced stays invisible.
void PowerLossModel::collect(int directory, const std::string& prefix, FileTree& tree) const {
    for (const auto& [name, node] : nodes_[directory].entries) {
        if (nodes_[node].directory) {
            // A directory gets its "name/" key even when it is empty.
            tree[prefix + name + "/"];
            collect(node, prefix + name + "/", tree);
        } else {
            tree[prefix + name] = nodes_[node].content;
        }
    }
}

FileTree PowerLossModel::survivingTree() const {
    FileTree tree;
    collect(0, "", tree);
    return tree;
}

PowerLossRecorder::PowerLossRecorder(const std::string& root, const FileTree& initial,
                                     std::function<void(CallClass)> before)
    : model_(root, initial) {
    // The second hook runs after each call; the fstat check captures content only for regular
    // files, so directories always pass an empty string.
    faults_.setHooks(std::move(before), [this](const RecordedCall& call) {
        std::string content;
        struct stat status;
        if (call.kind == CallClass::Fsync && call.succeeded && ::fstat(call.fd, &status) == 0 &&
            S_ISREG(status.st_mode)) {
            // The fsync did not reach the disk, but what it would have made
            // durable is what the file holds now.
            content = contentOf(call.fd);
        }
        model_.follow(call, content);
    });
}

FileTree readTree(const std::string& root) {
    FileTree tree;
    readInto(root, "", tree);
    return tree;
}

void writeTree(const std::string& root, const FileTree& tree) {
    // The current tree is read first so that only the differences are touched.
    const FileTree current = readTree(root);
    // Reverse map order visits "d/x" before "d/", so a directory is emptied before rmdir removes
    // it.
    for (auto it = current.rbegin(); it != current.rend(); ++it) {
        if (tree.count(it->first) != 0) {
            continue;
        }
        const std::string path = root + "/" + it->first;
        const bool directory = it->first.back() == '/';
        if (directory ? ::rmdir(path.c_str()) != 0 : ::unlink(path.c_str()) != 0) {
            throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
        }
    }
    for (const auto& [relative, content] : tree) {
        const auto now = current.find(relative);
        // Unchanged entries are skipped, including existing directories, whose content is always
        // empty; forward order makes each parent "d/" before its children.
        if (now != current.end() && now->second == content) {
            continue;
        }
        const std::string path = root + "/" + relative;
        if (relative.back() == '/') {
            if (::mkdir(path.c_str(), 0755) != 0) {
                throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
            }
        } else {
            // Rewritten files get mode 0600 whatever mode they had before.
            writeFile(path, content, 0600);
        }
    }
}

}  // namespace test_support
