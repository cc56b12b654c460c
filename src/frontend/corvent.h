#pragma once
// The key manager's command set: one command per invocation, named by the
// first argument and compared exactly. Every command either returns 0 or
// raises; the console frame turns a raised error into exit code 1 (--check
// returns 1 itself when it finds a problem).
//
// The seven key commands come first and are the only ones an unsupported
// command's message lists, as scripts that parse it expect; the read-only
// commands added later (--list, --inspect, --check, --help, --version) are
// looked for after them and live in report/ and check/.

#include <string>

#include "frontend/vconsoleapp.h"

class Params;

class Corvent : public vconsoleapp {
  public:
    // The product whose key is "the" key of the installation.
    static const char* const kMainProduct;

    int go(int argc, const char* const* argv) override;
    int usage() override;

  private:
    int install(const Params& params);
    int fetch();
    int fetchFile(const Params& params);
    int fetchAdditional(const Params& params);
    int removeAdditional(const Params& params);
    int getKeyNumber(const Params& params);
};
