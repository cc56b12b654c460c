// Builds the application object and hands the process to the console frame.

#include "frontend/console_main.h"
#include "frontend/vconsoleapp.h"

namespace {

// Placeholder until the key manager's command class is plugged in here: every
// command is unsupported and usage prints nothing.
class PendingApplication : public vconsoleapp {
  public:
    int go(int, const char* const*) override { cmdNotSupported(""); }
    int usage() override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    PendingApplication app;
    return consoleMain(app, argc, argv);
}
