// GB18030 text to UTF-8 (platform code: gb18030.cpp uses the C library's
// iconv on Linux; gb18030_win.cpp the system's code page 54936).
#pragma once

#include <string>
#include <string_view>

namespace qn::book {

// The UTF-8 text, or the offset of the first byte that is not GB18030.
struct IconvResult {
  std::string text;
  size_t badOffset = std::string_view::npos;
};

IconvResult gb18030ToUtf8(std::string_view s);

}  // namespace qn::book
