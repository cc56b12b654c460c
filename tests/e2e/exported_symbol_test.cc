// The executable publishes the process's runtime context under a fixed name
// for modules loaded into it; the name is part of the program's interface.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace e2e {
namespace {

const char kContextSymbol[] = "m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22";

struct PipeCloser {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// "nm -D" lines of the built program's dynamic symbol table: "<value> <type> <name>".
std::string dynamicSymbols() {
    const std::string command = std::string("nm -D --defined-only '") + CORVENT_BINARY + "'";
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    if (!pipe) {
        return std::string();
    }
    std::string text;
    char buffer[4096];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        text.append(buffer, count);
    }
    return text;
}

TEST(ExportedSymbolTest, ContextPointerIsAnExportedDataSymbol) {
    std::istringstream lines(dynamicSymbols());
    std::string line;
    std::string type;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value, kind, name;
        if (fields >> value >> kind >> name && name == kContextSymbol) {
            type = kind;
        }
    }
    // B: uninitialised data, D: initialised data; a function would be T.
    EXPECT_TRUE(type == "B" || type == "D") << "type '" << type << "'";
}

}  // namespace
}  // namespace e2e
