// A web link handed to the default browser on Windows: ShellExecuteW with
// the "open" verb, for http and https only (any other scheme could start a
// program or open a file).
#include <windows.h>
#include <shellapi.h>

#include "platform/win/win_text.h"
#include "services/services.h"

namespace qn {

bool isWebLink(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

Status openWebLink(const std::string& url) {
  if (!isWebLink(url)) return err("仅允许打开 http(s) 链接");
  const std::wstring wide = win::widen(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values of 32 and below are errors; the thread's last error tells which.
  if (rc <= 32) return err("打开浏览器失败: " + win::lastErrorText());
  return okStatus();
}

}  // namespace qn
