// Commands of the native window: the page's title bar (drag, minimise,
// maximise, close), a second launch's focus call, system notifications and
// the file dialogs. Without a native window each one fails with
// kNoWindow; the page only calls them when `app_info` says it has one.
//
//   save_export_file {projectId, format, finalOnly?, volumeId?, fromSeq?, toSeq?, headingMode?, author?} → {saved: false} or
//       {saved: true, fileName, chapters}: the book exported (as export_book
//       makes it) and written by the core where the author chose.
//   open_text_file {} → null (cancelled) or {fileName, base64}: the content
//       of the one file the author picked.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "book/export_book.h"
#include "common/base64.h"
#include "common/ids.h"
#include "common/os_failure.h"
#include "db/locked.h"
#include "kernel/commands.h"
#include "host/window.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

using A = ArgType;

constexpr const char* kNoWindow = "当前不在桌面窗口中运行";
constexpr std::uintmax_t kMaxOpenBytes = 16u << 20;

Result<WindowShell*> shell() {
  WindowShell* w = windowShell();
  if (w == nullptr) return err(kNoWindow);
  return w;
}

// Written whole or not at all: a temporary file beside the target, synced,
// then renamed over it.
Status writeFileWhole(const fs::path& path, const std::string& bytes) {
  const fs::path tmp = path.string() + ".quillnest-tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return withContext("保存文件失败: ", osFailure(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return withContext("保存文件失败: ", osFailure(e));
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return withContext("保存文件失败: ", osFailure(e));
  }
  return okStatus();
}

Result<Json> saveExportFile(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
  // The export runs first: a book with nothing to export fails before any
  // dialog opens, and the dialog suggests the export's own file name.
  // Only the export holds the connection, not the dialog.
  QN_ASSIGN_OR_RETURN(book::ExportedFile made,
                      withDbLock(app.db.get(), [&](Database&) { return book::exportBookFile(app, args); }));
  const std::string format = args.at("format").get<std::string>();
  const FileFilter filter = format == "docx"   ? FileFilter{"Word 文档", {"*.docx"}}
                            : format == "epub" ? FileFilter{"EPUB 电子书", {"*.epub"}}
                                               : FileFilter{"文本文件", {"*.txt"}};
  const auto path = w->chooseSaveFile("导出", made.fileName, filter);
  if (!path) return Json{{"saved", false}};
  QN_TRY(writeFileWhole(*path, made.bytes));
  return Json{{"saved", true}, {"fileName", path->filename().string()}, {"chapters", made.chapters}};
}

Result<Json> openTextFile(App&, const Json&) {
  QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
  const auto path = w->chooseOpenFile(
      "选择文件", {{"文本文件", {"*.txt", "*.csv", "*.md", "*.TXT"}}, {"所有文件", {"*"}}});
  if (!path) return Json(nullptr);
  std::error_code ec;
  const bool regular = fs::is_regular_file(*path, ec);
  // A file gone since it was chosen is "not found", not a wrong kind of file.
  if (ec) return withContext("读取文件失败: ", osFailure(ec.value()));
  if (!regular) return err("读取文件失败: 不是普通文件");
  if (fs::file_size(*path, ec) > kMaxOpenBytes) return err("读取文件失败: 文件超过 16 MB");
  std::ifstream in(*path, std::ios::binary);
  if (!in) return withContext("读取文件失败: ", osFailure(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return Json{{"fileName", path->filename().string()}, {"base64", toBase64(ss.str())}};
}

Result<Json> windowCall(void (WindowShell::*action)()) {
  QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
  (w->*action)();
  return Json(nullptr);
}

}  // namespace

void registerWindowCommands(CommandRegistry& r) {
  r.add({.name = "window_start_drag", .usesDb = false, .handler = [](App&, const Json&) { return windowCall(&WindowShell::startDrag); }});
  r.add({.name = "window_minimize", .usesDb = false, .handler = [](App&, const Json&) { return windowCall(&WindowShell::minimize); }});
  r.add({.name = "window_toggle_maximize", .usesDb = false,
         .handler = [](App&, const Json&) { return windowCall(&WindowShell::toggleMaximize); }});
  r.add({.name = "window_focus", .usesDb = false, .handler = [](App&, const Json&) { return windowCall(&WindowShell::focus); }});
  r.add({.name = "window_close", .usesDb = false, .handler = [](App&, const Json&) { return windowCall(&WindowShell::close); }});
  r.add({.name = "window_is_maximized", .usesDb = false, .handler = [](App&, const Json&) -> Result<Json> {
           QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
           return Json(w->isMaximized());
         }});
  // {maximized, active, broughtForward}: the window as the desktop sees it.
  r.add({.name = "window_status", .usesDb = false, .handler = [](App&, const Json&) -> Result<Json> {
           QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
           return Json{{"maximized", w->isMaximized()}, {"active", w->isActive()},
                       {"broughtForward", w->timesBroughtForward()}};
         }});
  r.add({.name = "window_notify", .args = {{"title", A::String}, {"body", A::String}}, .usesDb = false,
         .handler = [](App&, const Json& a) -> Result<Json> {
           QN_ASSIGN_OR_RETURN(WindowShell * w, shell());
           return Json(w->notify(a.at("title").get<std::string>(), a.at("body").get<std::string>()));
         }});
  r.add({.name = "save_export_file",
         .args = {{"projectId", A::String},
          {"format", A::String},
          {"finalOnly", A::Boolean, true},
          {"volumeId", A::String, true},
          {"fromSeq", A::Integer, true},
          {"toSeq", A::Integer, true},
          {"headingMode", A::String, true},
          {"author", A::String, true}},
         .usesDb = false, .handler = saveExportFile});
  r.add({.name = "open_text_file", .usesDb = false, .handler = openTextFile});
}

}  // namespace qn
