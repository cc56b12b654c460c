#pragma once
// How a configured root folder becomes a usable path. Installations copied from
// Windows write "PRODUCT_ROOT_D" with backslashes, so both "\" and "/" count as
// separators on the way in; the way out always uses "/".

#include <string>

namespace RunTime {

// Every "\" becomes "/"; a leading "//?/" or "//./" is kept aside and put back;
// empty and "." components are dropped; ".." removes the component before it
// unless there is none or it is itself ".."; a leading and a trailing "/"
// survive when the value had them ("/" alone stays "/").
std::string normaliseRootPath(const std::string& path);

// `first` and `second` with exactly one "/" between them: leading "\" and "/"
// of `second` are dropped, and a "//?/" or "/??/" prefix of the result is
// removed. A result longer than a path can be (PATH_MAX) raises
// "PathAllocCombine(<first>, <second>) failed: error code 0x800700ce"
// (label "VFileName::combine").
std::string combinePath(const std::string& first, const std::string& second);

}  // namespace RunTime
