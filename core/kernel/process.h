// The serving process's life: how it is asked to end (a signal, or a restart
// after an update was installed), how it opens the page in the browser, and
// how it replaces itself with the newly installed program.
//
// A restart keeps the page working: the new program is started with the
// same arguments and takes over the same port and token (handed over in
// QUILLNEST_RESUME, which is read once and removed), so the open page only
// waits for it and reloads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qn {

enum class ExitRequest { None, Quit, Restart };

inline constexpr const char* kResumeEnv = "QUILLNEST_RESUME";

// Makes the standard streams usable before anything is printed. Linux:
// nothing to do. Windows (a program without a console window of its own):
// streams the starter redirected are used as they are; otherwise the
// console the program was started from, if any, is attached, so that
// `quillnest call` and the printed address still appear there (UTF-8).
void prepareStandardStreams();

// Marks the process as serving (restart_app is refused otherwise).
void setServing(bool serving);
bool isServing();

// Asks the serving loop to end; the first request wins.
void requestExit(ExitRequest request);
// Blocks until an exit was requested.
ExitRequest waitForExit();

// Blocks SIGINT and SIGTERM in every thread started later and turns them
// into requestExit(Quit). Call before starting other threads.
void handleTerminationSignals();

inline constexpr const char* kLaunchPageName = "open-quillnest.html";

// The launch page's text: it forwards the browser to url (attribute-escaped)
// and offers a link when forwarding does not happen.
std::string launchPageHtml(const std::string& url);

// Writes <dir>/open-quillnest.html, owner-only, forwarding the browser to
// url; replaces an earlier one in one rename.
Result<std::filesystem::path> writeLaunchPage(const std::string& url,
                                              const std::filesystem::path& dir);

// Opens url in the browser through the launch page written to pageDir (the
// data directory; the token never on a command line): xdg-open (no shell) on the page's
// file address, detached, with no inherited descriptors beyond /dev/null
// for its standard streams.
Status openInBrowser(const std::string& url, const std::filesystem::path& pageDir);

// The port and token a restarted program takes over, read from and then
// removed from the environment. Nothing when absent or malformed.
struct ResumeInfo {
  int port = 0;
  std::string token;
};
std::optional<ResumeInfo> takeResumeInfo();

// The path of this program as it was at start (read once: after an update
// replaced the file, /proc/self/exe names the deleted old one).
std::filesystem::path executablePath();

// The program file a restart starts, with the port and token put into the
// environment for it (takeResumeInfo reads them back).
Result<std::filesystem::path> handOverForRestart(int port, const std::string& token);

// Replaces this process with the program at executablePath() (the new file
// after an update), same arguments, resuming on port/token. Returns only on
// failure.
Status execRestart(const std::vector<std::string>& args, int port, const std::string& token);

}  // namespace qn
