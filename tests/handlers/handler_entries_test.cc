/*
 * Checks isLeftoverName against a table of names, one verdict per row. A name counts as a leftover
 * only when it ends exactly in one of the listed package-manager suffixes or in a tilde, even when
 * that ending is the whole name. Upper-case forms, a hyphen for the dot, extra letters or text
 * after the suffix, and similar but unlisted endings do not count.
 */
#include "handlers/handler_entries.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar {
namespace key {
namespace {

TEST(HandlerEntries, LeftoverCopiesAreKnownByTheirEnding) {
    struct Case {
        const char* name;
        bool leftover;
    };
    const Case cases[] = {
        {"restart-web.dpkg-old", true},
        {"restart-web.dpkg-new", true},
        {"restart-web.dpkg-dist", true},
        {"restart-web.dpkg-tmp", true},
        {"restart-web.dpkg-bak", true},
        {"restart-web.ucf-old", true},
        {"restart-web.ucf-new", true},
        {"restart-web.ucf-dist", true},
        {"restart-web.rpmsave", true},
        {"restart-web.rpmnew", true},
        {"restart-web~", true},
        {"~", true},
        {".dpkg-old", true},
        // Handlers in their own right, whatever they resemble.
        {"restart-web", false},
        {"restart-web.sh", false},
        {"restart-web.dpkg-old.sh", false},
        {"restart-web.dpkg-older", false},
        {"restart-web.dpkg", false},
        {"restart-web-dpkg-old", false},
        {"restart-web.DPKG-OLD", false},
        {"restart-web.rpmorig", false},
        {"~restart-web", false},
        {"restart-web.bak", false},
        {"restart-web.swp", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The quoted name marks the failing row, even the empty one.
        EXPECT_EQ(isLeftoverName(c.name), c.leftover) << "\"" << c.name << "\"";
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
