#pragma once
// Forwards to tests/support for the tests that still include this header
// (and still reach boost::filesystem through it).

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace testing {

using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

inline std::vector<std::string> entriesOf(const std::string& directory) {
    return test_support::listDirectory(directory);
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
