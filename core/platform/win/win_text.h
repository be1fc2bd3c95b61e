// Text at the Win32 boundary: UTF-8 inside the program, UTF-16 for Windows,
// and the system's own message for an error code.
#pragma once

#include <string>

namespace qn::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
std::string narrow(const wchar_t* utf16);

// "<the system's message for code> (os error <code>)", the message from
// FormatMessageW (in the user's language), trimmed of its line break.
std::string errorText(unsigned long code);
// errorText(GetLastError()).
std::string lastErrorText();

}  // namespace qn::win
