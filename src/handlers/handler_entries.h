#pragma once
// Which entries of the handler directory are handler programs. Package
// managers and editors leave copies next to the files they manage (the old
// version kept by an upgrade, the new one not yet taken, a backup); run as
// handlers, such a copy would tell a product about a change a second time,
// with an old program. Those names are skipped, as run-parts skips them.

#include <string>

namespace kelmar {
namespace key {

// Whether `name` (a bare file name) is such a leftover: it ends in
// ".dpkg-old", ".dpkg-new", ".dpkg-dist", ".dpkg-tmp", ".dpkg-bak",
// ".ucf-old", ".ucf-new", ".ucf-dist", ".rpmsave", ".rpmnew" or "~".
// Letter case counts, as it does for the tools that make these names.
bool isLeftoverName(const std::string& name);

}  // namespace key
}  // namespace kelmar
