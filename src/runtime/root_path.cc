/*
 * Turns a configured root folder into a forward-slash path, and joins two paths with one
 * separator. normaliseRootPath converts backslashes, sets aside a device prefix, resolves "." and
 * ".." over the split components, rejoins them, and restores a leading or trailing slash.
 * combinePath trims separators off the start of the second part, inserts "/" only when needed,
 * strips a long-path prefix from the joined result, and throws when the result reaches PATH_MAX.
 */
#include "runtime/root_path.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "runtime/vexception.h"

namespace RunTime {

namespace {

// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE): what the combination
// reports for a path that is too long.
constexpr unsigned long kPathTooLong = 0x800700CEul;

std::string withForwardSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// Removes and returns a device prefix ("//?/" or "//./") of `path`.
std::string takeDevicePrefix(std::string& path) {
    if (path.compare(0, 4, "//?/") == 0 || path.compare(0, 4, "//./") == 0) {
        std::string prefix = path.substr(0, 4);
        path.erase(0, 4);
        return prefix;
    }
    return "";
}

std::vector<std::string> resolvedComponents(const std::string& path) {
    std::vector<std::string> kept;
    size_t start = 0;
    // "<=" lets the text after the last "/" count as a component; an empty path runs once and
    // yields nothing.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // A ".." with nothing to cancel is kept: "a/../../b" gives ["..", "b"].
        if (part == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    return kept;
}

std::string joinComponents(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += part;
    }
    return out;
}

std::string withoutLongPathPrefix(const std::string& path) {
    // "/?" "?/" is split so that the compiler does not read a trigraph.
    if (path.compare(0, 4, "//?/") == 0 || path.compare(0, 4,
                                                        "/?"
                                                        "?/") == 0) {
        return path.substr(4);
    }
    return path;
}

[[noreturn]] void throwCombineFailed(const std::string& first, const std::string& second) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%lx", kPathTooLong);
    throw vexception("PathAllocCombine(" + first + ", " + second + ") failed: error code " + code,
                     "", "VFileName::combine", __LINE__);
}

}  // namespace

std::string normaliseRootPath(const std::string& path) {
    std::string rest = withForwardSlashes(path);
    const std::string prefix = takeDevicePrefix(rest);
    const bool leading = !rest.empty() && rest.front() == '/';
    const bool trailing = !rest.empty() && rest.back() == '/';
    std::string body = joinComponents(resolvedComponents(rest));
    if (body.empty()) {
        // All components cancelled or dropped: "a/.." gives "", while "/" and "./" give "/".
        return prefix + ((leading || trailing) ? "/" : "");
    }
    // "\\srv\..\x\" becomes "//srv/../x/" and then "/x/": the prefix check fails, and empty
    // components fall away.
    return prefix + (leading ? "/" : "") + body + (trailing ? "/" : "");
}

std::string combinePath(const std::string& first, const std::string& second) {
    // "\\data" leaves "data". A second part made only of separators leaves nothing, and no "/" is
    // added.
    const size_t skip = second.find_first_not_of("\\/");
    const std::string tail = skip == std::string::npos ? "" : second.substr(skip);
    std::string combined = first;
    if (!combined.empty() && !tail.empty() && combined.back() != '/' && combined.back() != '\\') {
        combined += '/';
    }
    combined += tail;
    // The prefix is removed after joining, so one that starts `first` goes too.
    combined = withoutLongPathPrefix(combined);
    // ">=" leaves room for the terminating NUL that PATH_MAX counts.
    if (combined.size() >= PATH_MAX) {
        throwCombineFailed(first, second);
    }
    return combined;
}

}  // namespace RunTime
