// The process entry of the window program: `run` assembles the window shell and
// hands the main thread to its event loop; the application's setup
// (app/setup.hpp) runs once when the loop is ready, after the window exists.
#pragma once

namespace quillnest::app {

// Exits with status 101 on the fatal start-up paths. Returns the process's
// exit status when the window is closed. "--automation" lets WebKitWebDriver
// drive the window.
int run(int argc, char** argv);

}  // namespace quillnest::app
