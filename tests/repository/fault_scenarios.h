#pragma once
// Install and removal scenarios for the fault-injection and write-order
// tests: one repository state built once and copied for every run, the
// commands run on it, and the means to tell afterwards whether a directory
// is as before, fully changed, or in between.
//
// "Fully changed" is judged on a canonical form of the directory tree, as two
// fault-free runs differ only in drawn names ("keyXXXXXXXX" in "keys" and
// "backup") and times (the drawn second of the new key's update time, the
// removal time): files in "keys" and "backup" are named by a digest of their
// content, registry.xml is replaced by a dump of its parsed document in which
// every "filename" names that digest and the drawn times are masked. Any
// other difference, a stray temporary file included, is a difference;
// classify() then says what kind.

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "repository/registry_document.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace testing {

// Relative path -> content ("/" ending the path of a directory, no content).
using Tree = std::map<std::string, std::string>;

inline Tree snapshotTree(const std::string& root) {
    namespace fs = boost::filesystem;
    Tree tree;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const std::string relative = it->path().string().substr(root.size() + 1);
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_directory(status)) {
            tree[relative + "/"] = std::string();
        } else {
            std::ifstream file(it->path().string(), std::ios::binary);
            tree[relative] = std::string((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

// Makes the directory `root` hold `tree` and nothing else, touching only
// what differs: the runs of a test reuse one directory, as creating and
// removing hundreds of them costs more than the runs themselves.
inline void restoreTree(const Tree& tree, const std::string& root) {
    const Tree current = snapshotTree(root);
    for (auto it = current.rbegin(); it != current.rend(); ++it) {
        if (tree.count(it->first) == 0) {
            boost::filesystem::remove_all(root + "/" + it->first);
        }
    }
    for (const auto& [relative, bytes] : tree) {
        const auto now = current.find(relative);
        if (now != current.end() && now->second == bytes) {
            continue;
        }
        const std::string path = root + "/" + relative;
        if (relative.back() == '/') {
            boost::filesystem::create_directories(path);
        } else {
            writeFile(path, bytes);
        }
    }
}

// "keyAb3dE9fZ" -> "key*" and the like: the names drawn from a template.
inline std::string maskDrawnName(const std::string& name) {
    static const std::regex drawn("^(key|registry|intent|\\.instance)[A-Za-z0-9]{8}$");
    return std::regex_replace(name, drawn, "$1*");
}

// Names for the drawn file names of a state that are the same in every run:
// a file in "keys" is "keys/(<key ID>)" after the active entry naming it, a
// file in "backup" "backup/(<key ID>)" after the history record naming it.
using FileNames = std::map<std::string, std::string>;

inline FileNames fileNamesOf(const std::string& registryText) {
    FileNames names;
    const XmlRpcValue root = parseRegistry(registryText, "registry.xml");
    const XmlRpcValue active = root.member("active");
    for (std::size_t i = 0; active && i < active.memberCount(); ++i) {
        const std::pair<std::string, XmlRpcValue> entry = active.memberAt(i);
        if (const std::optional<std::string> file = stringOf(entry.second, "filename")) {
            names["keys/" + *file] = "keys/(" + entry.first + ")";
        }
    }
    const XmlRpcValue history = root.member("history");
    for (std::size_t i = 0; history && i < history.itemCount(); ++i) {
        const XmlRpcValue record = history.itemAt(i);
        const std::optional<std::string> file = stringOf(record, "filename");
        const std::optional<std::string> id = stringOf(record, "key_number");
        if (file && id) {
            names["backup/" + *file] = "backup/(" + *id + ")";
        }
    }
    return names;
}

// `relative` with every drawn name in it masked.
inline std::string maskDrawnNames(const std::string& relative) {
    std::string masked;
    std::stringstream parts(relative);
    for (std::string part; std::getline(parts, part, '/');) {
        masked += (masked.empty() ? "" : "/") + maskDrawnName(part);
    }
    return !relative.empty() && relative.back() == '/' ? masked + "/" : masked;
}

// A path as a test names it: relative to the repository, a name of `known`
// replaced, other drawn names masked.
inline std::string repositoryRelative(const std::string& repository, const std::string& path,
                                      const FileNames& known = {}) {
    if (path == repository) {
        return ".";
    }
    if (path.compare(0, repository.size() + 1, repository + "/") != 0) {
        return path;
    }
    const std::string relative = path.substr(repository.size() + 1);
    const auto name = known.find(relative);
    return name != known.end() ? name->second : maskDrawnNames(relative);
}

inline std::string digestOf(const std::string& bytes) {
    std::ostringstream text;
    text << "#" << std::hex << std::hash<std::string>()(bytes);
    return text.str();
}

// The content digest of the file `name` in `folder`, or a marker for a
// missing one.
inline std::string fileLabel(const Tree& tree, const std::string& folder, const std::string& name) {
    const auto found = tree.find(folder + "/" + name);
    return found == tree.end() ? "(missing " + folder + "/" + maskDrawnName(name) + ")"
                               : digestOf(found->second);
}

// Every value as it is, nested by indentation.
inline void dumpValue(const XmlRpcValue& value, const std::string& indent, std::string& out) {
    switch (value.type()) {
        case XMLRPC_TYPE_STRUCT:
            for (std::size_t i = 0; i < value.memberCount(); ++i) {
                const std::pair<std::string, XmlRpcValue> member = value.memberAt(i);
                out += indent + member.first + ":\n";
                dumpValue(member.second, indent + "  ", out);
            }
            break;
        case XMLRPC_TYPE_ARRAY:
            for (std::size_t i = 0; i < value.itemCount(); ++i) {
                out += indent + "-\n";
                dumpValue(value.itemAt(i), indent + "  ", out);
            }
            break;
        case XMLRPC_TYPE_STRING:
            out += indent + "\"" + value.asString() + "\"\n";
            break;
        case XMLRPC_TYPE_DATETIME:
            out += indent + value.dateTimeText() + "\n";
            break;
        default:
            out += indent + serializeRegistry(value) + "\n";
    }
}

// What the canonical form leaves out: the update time of `drawnKey` and the
// removal times not among `keptRemoveTimes` (those of the starting state).
struct DrawnValues {
    std::string drawnKey;
    std::set<std::string> keptRemoveTimes;
};

// An "active" entry or a history record: "filename" names the digest of the
// file in `folder`; `masked` is the member left out unless its value is one of
// `kept`.
inline void dumpRecord(const XmlRpcValue& record, const Tree& tree, const std::string& folder,
                       const std::string& masked, const std::set<std::string>& kept,
                       std::string& out) {
    if (record.type() != XMLRPC_TYPE_STRUCT) {
        dumpValue(record, "    ", out);
        return;
    }
    for (std::size_t i = 0; i < record.memberCount(); ++i) {
        const std::pair<std::string, XmlRpcValue> member = record.memberAt(i);
        out += "    " + member.first + ":";
        if (member.first == masked && member.second.type() == XMLRPC_TYPE_DATETIME &&
            kept.count(member.second.dateTimeText()) == 0) {
            out += " (drawn)\n";
        } else if (member.first == "filename" && member.second.type() == XMLRPC_TYPE_STRING) {
            out += " " + fileLabel(tree, folder, member.second.asString()) + "\n";
        } else {
            out += "\n";
            dumpValue(member.second, "      ", out);
        }
    }
}

inline std::string dumpRegistry(const XmlRpcValue& root, const Tree& tree,
                                const DrawnValues& drawn) {
    std::string out;
    for (std::size_t i = 0; i < root.memberCount(); ++i) {
        const std::pair<std::string, XmlRpcValue> member = root.memberAt(i);
        const XmlRpcValue& value = member.second;
        out += member.first + ":\n";
        if (member.first == "active" && value.type() == XMLRPC_TYPE_STRUCT) {
            for (std::size_t k = 0; k < value.memberCount(); ++k) {
                const std::pair<std::string, XmlRpcValue> entry = value.memberAt(k);
                out += "  " + entry.first + ":\n";
                dumpRecord(entry.second, tree, "keys",
                           entry.first == drawn.drawnKey ? "update_time" : "", {}, out);
            }
        } else if (member.first == "history" && value.type() == XMLRPC_TYPE_ARRAY) {
            for (std::size_t k = 0; k < value.itemCount(); ++k) {
                out += "  -\n";
                dumpRecord(value.itemAt(k), tree, "backup", "remove_time", drawn.keptRemoveTimes,
                           out);
            }
        } else {
            dumpValue(value, "  ", out);
        }
    }
    return out;
}

// The canonical form described at the top.
inline Tree canonicalTree(const Tree& tree, const DrawnValues& drawn) {
    Tree canonical;
    for (const auto& [relative, bytes] : tree) {
        if (relative == "registry.xml") {
            std::string dump;
            try {
                dump = dumpRegistry(parseRegistry(bytes, relative), tree, drawn);
            } catch (const std::exception& error) {
                dump = std::string("(unreadable: ") + error.what() + ")";
            }
            canonical[relative] = dump;
        } else if (relative.compare(0, 5, "keys/") == 0 && relative.size() > 5 &&
                   relative.back() != '/') {
            canonical["keys/" + digestOf(bytes)] += bytes;
        } else if (relative.compare(0, 7, "backup/") == 0 && relative.size() > 7 &&
                   relative.back() != '/') {
            canonical["backup/" + digestOf(bytes)] += bytes;
        } else {
            canonical[maskDrawnNames(relative)] = bytes;
        }
    }
    return canonical;
}

// The removal times in the history of `tree`'s registry.
inline std::set<std::string> removeTimesOf(const Tree& tree) {
    std::set<std::string> times;
    const XmlRpcValue history =
        parseRegistry(tree.at("registry.xml"), "registry.xml").member("history");
    for (std::size_t i = 0; history && i < history.itemCount(); ++i) {
        if (const XmlRpcValue time = history.itemAt(i).member("remove_time")) {
            times.insert(time.dateTimeText());
        }
    }
    return times;
}

// The paths whose canonical content differs between `a` and `b`.
inline std::string treeDifference(const Tree& a, const Tree& b) {
    std::string text;
    for (const auto& [path, bytes] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            text += " -" + path;
        } else if (other->second != bytes) {
            text += " ~" + path;
        }
    }
    for (const auto& entry : b) {
        if (a.count(entry.first) == 0) {
            text += " +" + entry.first;
        }
    }
    return text;
}

// What is wrong with the registry of `tree` as the record of the directory
// ("" when nothing): it must read back, name exactly the files in "keys",
// and its history must name exactly the files in "backup", each once.
inline std::string registryProblem(const Tree& tree) {
    const auto text = tree.find("registry.xml");
    if (text == tree.end()) {
        return "no registry.xml";
    }
    XmlRpcValue root;
    try {
        root = parseRegistry(text->second, "registry.xml");
    } catch (const std::exception& error) {
        return std::string("registry.xml does not read back: ") + error.what();
    }
    auto filesIn = [&](const std::string& folder) {
        std::multiset<std::string> names;
        for (const auto& entry : tree) {
            const std::string& path = entry.first;
            if (path.compare(0, folder.size() + 1, folder + "/") == 0 && path.back() != '/') {
                names.insert(path.substr(folder.size() + 1));
            }
        }
        return names;
    };
    std::multiset<std::string> named;
    const XmlRpcValue active = root.member("active");
    for (std::size_t i = 0; active && i < active.memberCount(); ++i) {
        named.insert(stringOf(active.memberAt(i).second, "filename").value_or("(none)"));
    }
    if (named != filesIn("keys")) {
        return "the active entries do not name exactly the files in keys";
    }
    std::multiset<std::string> backups;
    const XmlRpcValue history = root.member("history");
    for (std::size_t i = 0; history && i < history.itemCount(); ++i) {
        if (const std::optional<std::string> name = stringOf(history.itemAt(i), "filename")) {
            backups.insert(*name);
        }
    }
    if (backups != filesIn("backup")) {
        return "the history does not name exactly the files in backup";
    }
    return std::string();
}

// The key IDs of the registry's "active" struct.
inline std::set<std::string> activeIdsOf(const Tree& tree) {
    std::set<std::string> ids;
    const XmlRpcValue active =
        parseRegistry(tree.at("registry.xml"), "registry.xml").member("active");
    for (std::size_t i = 0; active && i < active.memberCount(); ++i) {
        ids.insert(active.memberAt(i).first);
    }
    return ids;
}

// How a run left the directory, against the state before and the state the
// fault-free command leaves.
enum class RunState {
    kUnchanged,               // byte for byte as before
    kChanged,                 // as the fault-free command leaves it
    kChangedOtherRegistry,    // files as after, the registry consistent with them but not the same
    kUnchangedOtherRegistry,  // files as before, the registry consistent but rewritten
    kBetween,                 // anything else
};

inline const char* nameOf(RunState state) {
    switch (state) {
        case RunState::kUnchanged:
            return "unchanged";
        case RunState::kChanged:
            return "changed";
        case RunState::kChangedOtherRegistry:
            return "changed, with another registry";
        case RunState::kUnchangedOtherRegistry:
            return "files as before, registry rewritten";
        case RunState::kBetween:
            return "in between";
    }
    return "?";
}

inline RunState classify(const Tree& run, const Tree& before, const Tree& after,
                         const DrawnValues& drawn) {
    if (run == before) {
        return RunState::kUnchanged;
    }
    Tree files = canonicalTree(run, drawn);
    if (files == canonicalTree(after, drawn)) {
        return RunState::kChanged;
    }
    if (!registryProblem(run).empty()) {
        return RunState::kBetween;
    }
    auto withoutRegistry = [&](const Tree& tree) {
        Tree rest = canonicalTree(tree, drawn);
        rest.erase("registry.xml");
        return rest;
    };
    files.erase("registry.xml");
    const std::set<std::string> ids = activeIdsOf(run);
    if (files == withoutRegistry(after) && ids == activeIdsOf(after)) {
        return RunState::kChangedOtherRegistry;
    }
    if (files == withoutRegistry(before) && ids == activeIdsOf(before)) {
        return RunState::kUnchangedOtherRegistry;
    }
    return RunState::kBetween;
}

// Keys of the starting state.
inline const std::string kReplacedId = "TRV.00000001.0001";  // tarvo-win
inline const std::string kOtherId = "ZUR.00000002.0001";     // zur-win, never touched
inline const std::string kInstanceKeyId = "MUL.0004.0001";   // tarvo-ext, instance "inst-4"
inline const std::string kRemovedId = "HIS.00000003.0001";   // tarvo-unix, in the history

// A repository with three installed keys (one with an instance file) and two
// removals with backups in its history; the handler directory is empty, so
// no handler program runs.
inline Tree startingState() {
    RepositoryDirectory dir;
    boost::filesystem::remove(dir / "restart/recorder");
    {
        Repository repository(dir.path(), true);
        repository.install(propertyKey("OLD.00000007.0001", "zur-unix"), true, "");
        repository.install(propertyKey(kRemovedId, "tarvo-unix"), true, "");
        repository.install(propertyKey(kReplacedId, "tarvo-win"), true, "");
        repository.install(propertyKey(kOtherId, "zur-win"), true, "");
        repository.install(multipleKey("MUL.0004", "0001", "tarvo-ext"), true, "inst-4");
        repository.remove("OLD.00000007.0001", true);
        repository.remove(kRemovedId, true);
    }
    boost::filesystem::remove(dir.handlerLog());
    // Removal times of the past, so that no removal during a test can have
    // the same one.
    static const std::regex removeTime(
        "<name>remove_time</name>\\s*<value>\\s*<dateTime.iso8601>([^<]*)</dateTime.iso8601>");
    const std::string text = dir.registryText();
    std::string rewritten;
    auto rest = text.cbegin();
    for (std::smatch match; std::regex_search(rest, text.cend(), match, removeTime);) {
        rewritten.append(rest, match[1].first);
        rewritten += "20200101T08:00:00";
        rest = match[1].second;
    }
    rewritten.append(rest, text.cend());
    dir.writeRegistryText(rewritten);
    return snapshotTree(dir.path());
}

struct Scenario {
    const char* name;
    std::function<void(Repository&)> command;
    std::string drawnKey;  // the key ID whose update time the command draws
};

inline const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"install replacing a key",
         [](Repository& r) { r.install(propertyKey("TRV.00000009.0001", "tarvo-win"), true, ""); },
         "TRV.00000009.0001"},
        {"install adding a key",
         // The key was removed before: its history record and backup go.
         [](Repository& r) { r.install(propertyKey(kRemovedId, "tarvo-unix"), true, ""); },
         kRemovedId},
        {"install adding a key with an instance",
         [](Repository& r) {
             r.install(multipleKey("MUL.0006", "0001", "tarvo-ext"), true, "inst-6");
         },
         "MUL.0006.0001"},
        {"removal", [](Repository& r) { r.remove(kReplacedId, true); }, ""},
        {"removal without backup", [](Repository& r) { r.remove(kInstanceKeyId, false); }, ""},
    };
    return all;
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
