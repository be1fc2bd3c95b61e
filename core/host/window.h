// The program's own window, as the commands see it.
//
// The serving process either owns a native window (a web view showing the
// page; Linux: host/window_gtk.cpp) or serves a browser tab. The page asks
// `app_info` which one it is and shows its window buttons only in the
// native window. Every call here may come from any server thread; the
// implementation does the work on its own UI thread and waits for it.
//
// Dialogs return the chosen path to the core only: the page is given the
// result of the action (the file written, the content read), never a
// command that reads or writes a path of its choosing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qn {

struct FileFilter {
  std::string name;                   // "文本文件"
  std::vector<std::string> patterns;  // "*.txt"
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Moves the window with the pointer, from the button press that started it.
  virtual void startDrag() = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximize() = 0;
  virtual bool isMaximized() = 0;
  // Shows, raises and focuses the window (a second launch, a notification).
  virtual void focus() = 0;
  // Whether the window has the keyboard focus now, and how many times it
  // was brought forward (focus(), a notification clicked) since it opened.
  virtual bool isActive() = 0;
  virtual int timesBroughtForward() = 0;
  // Ends the program; the page has saved its edits before asking.
  virtual void close() = 0;
  // The chosen path, or nothing when the author cancelled.
  virtual std::optional<std::filesystem::path> chooseSaveFile(const std::string& title,
                                                              const std::string& suggestedName,
                                                              const FileFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> chooseOpenFile(const std::string& title,
                                                              const std::vector<FileFilter>& filters) = 0;
  // A system notification while the window is not the active one; true when shown.
  virtual bool notify(const std::string& title, const std::string& body) = 0;
};

// The window of this process, or null (browser tab, command line, tests).
WindowShell* windowShell();
void setWindowShell(WindowShell* shell);

// Saved size and position of the window, and where it goes on this start.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct WindowPlacement {
  WindowRect rect;
  bool hasPosition = false;  // false: the desktop places it
  bool maximized = false;
};

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1080;
inline constexpr int kWindowMinHeight = 680;

// Where the window opens: the saved rectangle when it still lies on one of
// the monitors' work areas (moved and shrunk to fit there), else the default
// size centred on the first monitor. Never below the minimum size.
WindowPlacement placeWindow(const std::optional<WindowPlacement>& saved,
                            const std::vector<WindowRect>& workAreas);

// <config dir>/window.json; nothing when absent or unreadable.
std::optional<WindowPlacement> loadWindowPlacement(const std::filesystem::path& configDir);
Status saveWindowPlacement(const std::filesystem::path& configDir, const WindowPlacement& p);

// Asks the running instance (port, token from its lock record) to bring
// its window to the front; false when it has none or does not answer.
bool focusRunningWindow(int port, const std::string& token);

}  // namespace qn
