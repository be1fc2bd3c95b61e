// The serving process's life on Windows (see host/process.h): Ctrl+C and
// the console's close as quit requests, the page opened in Edge's app mode
// (else the default browser) through the owner-only launch page, and a
// restart that starts the new program and ends this one (Windows has no
// exec).
#include "kernel/process.h"

#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include "platform/win/win_text.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      requestExit(ExitRequest::Quit);
      return TRUE;
    default:
      return FALSE;
  }
}

// Edge, when installed: its App Paths entry, else its usual folders.
fs::path findEdge() {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD size = sizeof buf;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    size = sizeof buf;
    if (RegGetValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                     nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
      fs::path p(buf);
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) return p;
    }
  }
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    const wchar_t* base = _wgetenv(var);
    if (base == nullptr) continue;
    fs::path p = fs::path(base) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

// "file:///C:/…/open-quillnest.html", percent-encoding what an address
// cannot hold as it is.
std::wstring fileUrl(const fs::path& page) {
  const std::string utf8 = win::narrow(page.wstring());
  std::string out = "file:///";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if (c == '\\') {
      out += '/';
    } else if (std::isalnum(c) || c == '/' || c == ':' || c == '.' || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return win::widen(out);
}

// One argument as CreateProcess's command line parser reads it back.
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// Starts a program with no handle of ours inherited and no window of its
// own console; false with the reason when it cannot be started.
Status startProcess(const fs::path& program, const std::wstring& commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return err(win::lastErrorText());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return okStatus();
}

}  // namespace

void prepareStandardStreams() {
  const auto usable = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
  };
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool errs = usable(STD_ERROR_HANDLE);
  if ((!out || !errs) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* f = nullptr;
    if (!out) freopen_s(&f, "CONOUT$", "w", stdout);
    if (!errs) freopen_s(&f, "CONOUT$", "w", stderr);
    if (!usable(STD_INPUT_HANDLE)) freopen_s(&f, "CONIN$", "r", stdin);
  }
  SetConsoleOutputCP(CP_UTF8);
}

void handleTerminationSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  // A program without a console gets no console events: an invisible
  // top-level window receives what Windows sends instead — WM_CLOSE from
  // `taskkill` (without /F), WM_ENDSESSION at log-off and shutdown.
  std::thread([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_CLOSE || (msg == WM_ENDSESSION && wp != 0)) {
        requestExit(ExitRequest::Quit);
        return 0;
      }
      return DefWindowProcW(w, msg, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuillnestLifetime";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"灯芯文坊", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, wc.hInstance, nullptr);
    if (w == nullptr) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }).detach();
}

Result<fs::path> writeLaunchPage(const std::string& url, const fs::path& dir) {
  // The address holds the launch token: it goes into a file in the data
  // directory (under the user's profile, readable by the user alone), and
  // only the file's name goes on the browser's command line.
  const std::string html = launchPageHtml(url);
  const fs::path target = dir / kLaunchPageName;
  const fs::path tmp = dir / (std::string(kLaunchPageName) + "." + std::to_string(GetCurrentProcessId()));
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return err("无法写入启动页: " + win::lastErrorText());
  DWORD done = 0;
  const bool wrote = WriteFile(h, html.data(), static_cast<DWORD>(html.size()), &done, nullptr) &&
                     done == html.size();
  const std::string why = wrote ? std::string() : win::lastErrorText();
  CloseHandle(h);
  if (!wrote) {
    DeleteFileW(tmp.c_str());
    return err("无法写入启动页: " + why);
  }
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const std::string e = win::lastErrorText();
    DeleteFileW(tmp.c_str());
    return err("无法写入启动页: " + e);
  }
  return target;
}

Status openInBrowser(const std::string& url, const fs::path& pageDir) {
  QN_ASSIGN_OR_RETURN(fs::path page, writeLaunchPage(url, pageDir));
  const std::wstring address = fileUrl(page);
  // Edge's app mode: a window of its own without the browser's tabs and bar.
  if (const fs::path edge = findEdge(); !edge.empty()) {
    if (startProcess(edge, quoteArg(edge.wstring()) + L" " + quoteArg(L"--app=" + address)).ok()) {
      return okStatus();
    }
  }
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return err("无法打开浏览器: " + win::lastErrorText());
  return okStatus();
}

fs::path executablePath() {
  static const fs::path path = [] {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return fs::path();
      if (n < buf.size()) {
        buf.resize(n);
        return fs::path(buf);
      }
      buf.resize(buf.size() * 2);
    }
  }();
  return path;
}

Status execRestart(const std::vector<std::string>& args, int port, const std::string& token) {
  QN_ASSIGN_OR_RETURN(const fs::path exe, handOverForRestart(port, token));
  // The token travels in the environment, never on the command line; no
  // handle (socket, database, lock) is inherited.
  std::wstring line = quoteArg(exe.wstring());
  for (size_t i = 1; i < args.size(); ++i) line += L" " + quoteArg(win::widen(args[i]));
  if (auto s = startProcess(exe, line); !s.ok()) {
    ::unsetenv(kResumeEnv);
    return withContext("重启失败: ", s.takeError());
  }
  ExitProcess(0);
}

}  // namespace qn
