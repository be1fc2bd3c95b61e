// GB18030 through the C library's converter (iconv) on Linux.
#include "book/gb18030.h"

#include <iconv.h>

#include <cerrno>

namespace qn::book {

IconvResult gb18030ToUtf8(std::string_view s) {
  IconvResult r;
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    r.badOffset = 0;
    return r;
  }
  r.text.resize(s.size() * 2 + 16);  // two GB bytes never grow past four UTF-8 bytes
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  char* out = r.text.data();
  size_t outLeft = r.text.size();
  while (inLeft > 0) {
    const size_t n = iconv(cd, &in, &inLeft, &out, &outLeft);
    if (n != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      const size_t used = static_cast<size_t>(out - r.text.data());
      r.text.resize(r.text.size() * 2);
      out = r.text.data() + used;
      outLeft = r.text.size() - used;
      continue;
    }
    r.badOffset = static_cast<size_t>(in - s.data());
    break;
  }
  r.text.resize(static_cast<size_t>(out - r.text.data()));
  iconv_close(cd);
  return r;
}

}  // namespace qn::book
