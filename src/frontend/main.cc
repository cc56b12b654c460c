// Builds the application object and hands the process to the console frame.

#include "frontend/console_main.h"
#include "frontend/corvent.h"

int main(int argc, char** argv) {
    Corvent app;
    return consoleMain(app, argc, argv);
}
