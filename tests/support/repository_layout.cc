/*
 * Builds a key repository directory for tests by making its four subdirectories and then writing
 * the info file.
 */
#include "support/repository_layout.h"

#include "support/files.h"

namespace test_support {

void makeRepositoryLayout(const std::string& directory, const std::string& info) {
    for (const char* name : {"keys", "backup", "lock", "restart"}) {
        makeDirectories(directory + "/" + name);
    }
    writeFile(directory + "/info", info);
}

}  // namespace test_support
