/*
 * Tells whether a file name is a package manager's or editor's leftover copy by matching it,
 * case-sensitively, against a fixed list of suffixes.
 */
#include "handlers/handler_entries.h"

namespace kelmar {
namespace key {
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    // A name equal to a whole suffix, such as "~", counts as ending in it.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool isLeftoverName(const std::string& name) {
    static const char* const kSuffixes[] = {
        ".dpkg-old", ".dpkg-new", ".dpkg-dist", ".dpkg-tmp", ".dpkg-bak", ".ucf-old",
        ".ucf-new",  ".ucf-dist", ".rpmsave",   ".rpmnew",   "~",
    };
    for (const char* suffix : kSuffixes) {
        if (endsWith(name, suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace key
}  // namespace kelmar
