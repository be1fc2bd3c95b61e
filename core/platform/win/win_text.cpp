/*
 * Converts between the program's UTF-8 and Windows' UTF-16, and turns Win32 error codes into
 * readable UTF-8 text. Each conversion calls the same Win32 function twice: first with no output
 * buffer to get the length needed, then to fill a string of exactly that length.
 */
#include "platform/win/win_text.h"

#include <windows.h>

namespace qn::win {

std::wstring widen(const std::string& utf8) {
  // An empty input returns at once because the conversion calls treat a zero length as a failure.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* utf16) { return utf16 == nullptr ? std::string() : narrow(std::wstring(utf16)); }

std::string errorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through buf, so LocalFree has to release it.
  std::wstring text = n > 0 && buf != nullptr ? std::wstring(buf, n) : std::wstring();
  if (buf != nullptr) LocalFree(buf);
  // System messages end in a line break, so for code 5 "Access is denied.\r\n" becomes "Access is
  // denied. (os error 5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"未知错误";
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

std::string lastErrorText() { return errorText(GetLastError()); }

}  // namespace qn::win
