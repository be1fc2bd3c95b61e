// The parts of the serving process's life that every platform shares: the
// exit request the main thread waits for, the launch page's text, and the
// resume information a restart hands to the new program.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "kernel/process.h"

namespace qn {

namespace {

// gMu guards the three values below; gCv wakes waitForExit once a request is set.
std::mutex gMu;
std::condition_variable gCv;
ExitRequest gRequest = ExitRequest::None;
bool gServing = false;

}  // namespace

void setServing(bool serving) {
  std::lock_guard<std::mutex> lock(gMu);
  gServing = serving;
}

bool isServing() {
  std::lock_guard<std::mutex> lock(gMu);
  return gServing;
}

void requestExit(ExitRequest request) {
  std::lock_guard<std::mutex> lock(gMu);
  // Only the first request is kept, so a Quit after a Restart leaves Restart; notify_all wakes
  // every waiter, and all of them return that same value.
  if (gRequest == ExitRequest::None) gRequest = request;
  gCv.notify_all();
}

ExitRequest waitForExit() {
  std::unique_lock<std::mutex> lock(gMu);
  gCv.wait(lock, [] { return gRequest != ExitRequest::None; });
  return gRequest;
}

std::string launchPageHtml(const std::string& url) {
  std::string attr;
  // Escapes the characters that could end the attribute or open a tag, so the url lands as plain
  // text in both the refresh content and the href; for example, a&b becomes a&amp;b.
  for (char c : url) {
    switch (c) {
      case '&': attr += "&amp;"; break;
      case '"': attr += "&quot;"; break;
      case '<': attr += "&lt;"; break;
      case '>': attr += "&gt;"; break;
      default: attr += c;
    }
  }
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attr + "\">\n"
         "<title>灯芯文坊</title></head>\n"
         "<body><p>正在打开灯芯文坊……若没有自动打开，请<a href=\"" + attr +
         "\">点此打开</a>。</p></body></html>\n";
}

std::optional<ResumeInfo> takeResumeInfo() {
  const char* v = std::getenv(kResumeEnv);
  if (v == nullptr || *v == '\0') return std::nullopt;
  const std::string text = v;
  ::unsetenv(kResumeEnv);
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  ResumeInfo r;
  // stoi throws on a missing or out-of-range number; that is treated as malformed.
  try {
    r.port = std::stoi(text.substr(0, colon));
  } catch (...) {
    return std::nullopt;
  }
  r.token = text.substr(colon + 1);
  // Expects port:token with the port in 1..65535 and a token of exactly 64 characters.
  if (r.port <= 0 || r.port > 65535 || r.token.size() != 64) return std::nullopt;
  return r;
}

Result<std::filesystem::path> handOverForRestart(int port, const std::string& token) {
  std::filesystem::path exe = executablePath();
  if (exe.empty()) return err("无法确定程序位置");
  const std::string resume = std::to_string(port) + ":" + token;
  ::setenv(kResumeEnv, resume.c_str(), 1);
  return exe;
}

}  // namespace qn
