// The native window on Linux: GTK 3 and WebKitGTK, on the main thread.
// Built only when WebKitGTK is present (QN_HAVE_WINDOW); the server keeps
// serving on its own threads meanwhile.
#pragma once

#include <filesystem>
#include <string>

#include "kernel/process.h"

namespace qn {

// Connects to the desktop. Empty on success, else why there is no window
// (no DISPLAY or WAYLAND_DISPLAY, or GTK could not open the display).
std::string openDesktop(int& argc, char**& argv);

struct NativeWindowOptions {
  int port = 0;
  std::string token;                  // handed to the page inside the process
  std::filesystem::path configDir;    // window.json: size and position
  bool automation = false;            // driven by WebKitWebDriver (tests)
};

// Opens the window on the page at 127.0.0.1:<port> and runs until an exit
// is requested (the window closed, a signal, an update's restart).
ExitRequest runNativeWindow(const NativeWindowOptions& options);

}  // namespace qn
