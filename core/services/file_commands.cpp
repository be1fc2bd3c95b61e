// File and link commands: write a byte array to a file, read a UTF-8 text
// file, hand a web link to the desktop's link handler.
//
// None of them touches the database, so they run without its lock. The two
// file commands take any path and are therefore never reachable from the
// page: their paths come from the native dialogs. Links: open_link.cpp
// (Linux) and open_link_win.cpp (Windows).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/os_failure.h"
#include "common/utf8.h"
#include "kernel/commands.h"
#include "services/services.h"

namespace qn {

namespace {

// Larger files are refused rather than read whole into memory.
constexpr size_t kMaxTextFileBytes = 16u << 20;

constexpr const char* kWriteFailed = "写入文件失败: ";
constexpr const char* kReadFailed = "读取文件失败: ";


Result<std::string> readByteList(const Json& list) {
  std::string out;
  out.reserve(list.size());
  for (const auto& b : list) {
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return invalidArgumentError("命令 save_binary_file 的参数 bytes 类型错误：应为 0 到 255 的整数数组");
    }
    out.push_back(static_cast<char>(b.get<int64_t>()));
  }
  return out;
}

Result<Json> saveBinaryFile(App&, const Json& args) {
  QN_ASSIGN_OR_RETURN(std::string bytes, readByteList(args.at("bytes")));
  const std::string path = argText(args, "path");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return withContext(kWriteFailed, osFailure(errno));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int e = errno;
      ::close(fd);
      return withContext(kWriteFailed, osFailure(e));
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (::close(fd) != 0) return withContext(kWriteFailed, osFailure(errno));
  return Json(nullptr);
}

Result<std::string> readCapped(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osFailure(errno);
  const auto tooLarge = err("文件超过 16 MiB，无法读取");
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes) {
    return tooLarge;
  }
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return osFailure(errno);
    if (r == 0) break;
    if (out.size() + static_cast<size_t>(r) > kMaxTextFileBytes) return tooLarge;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

Result<Json> readTextFile(App&, const Json& args) {
  const std::string path = argText(args, "path");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return withContext(kReadFailed, osFailure(errno));
  auto content = readCapped(fd);
  ::close(fd);
  if (!content.ok()) return withContext(kReadFailed, content.takeError());
  // Returned as stored: a byte-order mark and CRLF line ends stay.
  if (!utf8::isValid(*content)) return err(std::string(kReadFailed) + "stream did not contain valid UTF-8");
  return Json(std::move(*content));
}

Result<Json> openUrl(App&, const Json& args) {
  QN_TRY(openWebLink(argText(args, "url")));
  return Json(nullptr);
}

}  // namespace

void registerFileCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "save_binary_file", .args = {{"path", A::String}, {"bytes", A::Array}}, .usesDb = false, .handler = saveBinaryFile,
         .access = Access::LocalOnly});
  r.add({.name = "read_text_file", .args = {{"path", A::String}}, .usesDb = false, .handler = readTextFile, .access = Access::LocalOnly});
  r.add({.name = "open_url", .args = {{"url", A::String}}, .usesDb = false, .handler = openUrl});
}

}  // namespace qn
