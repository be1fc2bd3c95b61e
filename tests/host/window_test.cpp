// The native window's platform-neutral side: where the window opens, its
// remembered placement, and the commands behind the file dialogs (the
// dialog itself is the only stand-in here).
#include <gtest/gtest.h>

#include <fstream>

#include "common/base64.h"
#include "host/window.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::callError;

TEST(WindowPlacement, OpensOnAVisibleMonitorNeverBelowTheMinimum) {
  const WindowRect big{0, 0, 1920, 1040}, small{1920, 0, 1280, 720};
  auto saved = [](int x, int y, int w, int h, bool pos = true) {
    WindowPlacement p;
    p.rect = {x, y, w, h};
    p.hasPosition = pos;
    return std::optional<WindowPlacement>(p);
  };
  // Worked numbers: the default 1440x900 on the 1920x1040 area centres at ((1920-1440)/2,
  // (1040-900)/2) = (240, 70). A saved 1200x800 at x 2500 would run past the small area's right
  // edge at 3200, so x becomes 3200-1200 = 2000, and its height is cut to that area's 720 with y
  // 0. The minimum is 1080x680, even on a smaller monitor.
  const struct {
    const char* what;
    std::optional<WindowPlacement> saved;
    std::vector<WindowRect> areas;
    WindowRect want;
  } cases[] = {
      {"first start: default size, centred", std::nullopt, {big}, {240, 70, 1440, 900}},
      {"first start on a small monitor: fills it", std::nullopt, {small}, {1920, 0, 1280, 720}},
      {"a monitor below the minimum: the minimum, at its corner", std::nullopt, {{0, 0, 1024, 600}}, {0, 0, 1080, 680}},
      {"saved on a monitor still there", saved(100, 50, 1200, 800), {big, small}, {100, 50, 1200, 800}},
      {"saved mostly on the second monitor: clamped into it", saved(2500, 300, 1200, 800), {big, small},
       {1920 + 80, 0, 1200, 720}},
      {"saved on a monitor now gone: back on the first", saved(5000, 0, 1200, 800), {big, small}, {360, 120, 1200, 800}},
      {"saved smaller than the minimum", saved(10, 10, 300, 200), {big}, {10, 10, 1080, 680}},
      {"saved partly above and left of the screen", saved(-400, -50, 1300, 700), {big}, {0, 0, 1300, 700}},
      {"size only (no position known): centred", saved(0, 0, 1300, 800, false), {big}, {310, 120, 1300, 800}},
  };
  for (const auto& c : cases) {
    const WindowPlacement p = placeWindow(c.saved, c.areas);
    EXPECT_TRUE(p.hasPosition) << c.what;
    EXPECT_EQ(std::tie(p.rect.x, p.rect.y, p.rect.width, p.rect.height),
              std::tie(c.want.x, c.want.y, c.want.width, c.want.height))
        << c.what;
  }
  // No monitor known: the desktop places a window of the default size.
  const WindowPlacement none = placeWindow(std::nullopt, {});
  // With no areas, only the size is given and hasPosition stays false.
  EXPECT_FALSE(none.hasPosition);
  EXPECT_EQ(none.rect.width, kWindowWidth);
}

// A missing file gives no placement. A saved one reads back with position, size, a negative x and
// the maximized flag, and saving into a folder that does not yet exist succeeds. Broken JSON, a
// non-object, a negative width or a non-numeric width each read as nothing rather than as an
// error.
TEST(WindowPlacement, RemembersAndIgnoresDamagedFiles) {
  test::TempDir dir;
  EXPECT_FALSE(loadWindowPlacement(dir.path()));
  WindowPlacement p;
  p.rect = {-20, 30, 1500, 950};
  p.hasPosition = true;
  p.maximized = true;
  ASSERT_TRUE(saveWindowPlacement(dir.path() / "cfg", p).ok());
  const auto back = loadWindowPlacement(dir.path() / "cfg");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::tie(back->rect.x, back->rect.y, back->rect.width, back->rect.height), std::tie(p.rect.x, p.rect.y, p.rect.width, p.rect.height));
  EXPECT_TRUE(back->hasPosition && back->maximized);
  for (const char* text : {"{", "[]", R"({"width": -5, "height": 900})", R"({"width": "wide", "height": 900})"}) {
    std::ofstream(dir.path() / "window.json", std::ios::trunc) << text;
    EXPECT_FALSE(loadWindowPlacement(dir.path())) << text;
  }
}

// The desktop's dialogs answer what the test says; nothing else is faked.
class ScriptedDialogs final : public WindowShell {
 public:
  // Every dialog returns answer, and an empty answer acts as the author cancelling; dialogs counts
  // how often either dialog opened, and suggested keeps the name offered to the save dialog.
  std::optional<fs::path> answer;
  int dialogs = 0;
  std::string suggested;
  void startDrag() override {}
  void minimize() override {}
  void toggleMaximize() override {}
  bool isMaximized() override { return false; }
  void focus() override {}
  bool isActive() override { return false; }
  int timesBroughtForward() override { return 0; }
  void close() override {}
  bool notify(const std::string&, const std::string&) override { return false; }
  std::optional<fs::path> chooseSaveFile(const std::string&, const std::string& name, const FileFilter&) override {
    ++dialogs;
    suggested = name;
    return answer;
  }
  std::optional<fs::path> chooseOpenFile(const std::string&, const std::vector<FileFilter>&) override {
    ++dialogs;
    return answer;
  }
};

// Each test gets a fresh in-memory app with one project and installs the scripted dialogs as the
// window shell; TearDown removes the shell so tests that follow run without a native window.
class WindowFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    pid = call(*app, "create_project", {{"title", "星海"}})["id"];
    setWindowShell(&dialogs);
  }
  void TearDown() override { setWindowShell(nullptr); }
  // Creates chapter one and then sets its text through update_chapter, so an export has content to
  // write.
  void addChapter(const std::string& content) {
    Json c = call(*app, "create_chapter", {{"projectId", pid}, {"title", "第一章"}, {"seqNo", 1}});
    call(*app, "update_chapter", {{"chapter", {{"id", c["id"]}, {"content", content}}}});
  }
  test::TempDir dir;
  ScriptedDialogs dialogs;
  std::unique_ptr<App> app;
  std::string pid;
};

TEST_F(WindowFiles, ExportIsWrittenWhereTheAuthorChose) {
  addChapter("风起。");
  const fs::path target = dir.path() / fs::path(u8"书.txt");
  std::ofstream(target) << "旧内容";  // the dialog already confirmed replacing it
  dialogs.answer = target;
  // The name offered to the dialog is the project title plus the format's extension, while the
  // reply's fileName is the name the author chose.
  const Json r = call(*app, "save_export_file", {{"projectId", pid}, {"format", "txt"}});
  EXPECT_EQ(r["saved"], true);
  EXPECT_EQ(r["fileName"], "书.txt");
  EXPECT_EQ(dialogs.suggested, "星海.txt");
  std::ifstream in(target);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("风起。"), std::string::npos);
  EXPECT_EQ(text.find("旧内容"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // no temporary left behind

  dialogs.answer.reset();  // cancelled
  EXPECT_EQ(call(*app, "save_export_file", {{"projectId", pid}, {"format", "docx"}}), Json({{"saved", false}}));
  EXPECT_FALSE(fs::exists(dir.path() / "星海.docx"));

  // A target inside a folder that does not exist makes the write fail with a message containing
  // 保存文件失败.
  dialogs.answer = dir.path() / "missing-folder" / "书.txt";
  EXPECT_NE(callError(*app, "save_export_file", {{"projectId", pid}, {"format", "txt"}}).find("保存文件失败"),
            std::string::npos);
}

// The project has no chapter, so the call is refused before a dialog opens, as the counter still
// at 0 shows.
TEST_F(WindowFiles, NothingToExportFailsBeforeAnyDialog) {
  dialogs.answer = dir.path() / "x.txt";
  EXPECT_EQ(callError(*app, "save_export_file", {{"projectId", pid}, {"format", "txt"}}), "没有可导出的章节");
  EXPECT_EQ(dialogs.dialogs, 0);
}

// The chosen file's bytes come back base64-encoded with its name; a folder is refused as not a
// regular file, and a cancelled dialog gives null.
TEST_F(WindowFiles, OpenHandsOverOnlyTheChosenFilesContent) {
  const fs::path words = dir.path() / fs::path(u8"词.txt");
  std::ofstream(words, std::ios::binary) << "甲\n乙\n";
  dialogs.answer = words;
  const Json r = call(*app, "open_text_file");
  EXPECT_EQ(r["fileName"], "词.txt");
  std::string bytes;
  ASSERT_TRUE(fromBase64(r["base64"].get<std::string>(), bytes));
  EXPECT_EQ(bytes, "甲\n乙\n");

  dialogs.answer = dir.path();  // a folder
  EXPECT_EQ(callError(*app, "open_text_file"), "读取文件失败: 不是普通文件");
  dialogs.answer.reset();
  EXPECT_TRUE(call(*app, "open_text_file").is_null());
  // A path the page names is no answer: only the dialog's choice is read.
  EXPECT_TRUE(call(*app, "open_text_file", {{"path", words.string()}}).is_null());
}

// With no window shell installed, each listed command fails with the same message, and app_info
// reports nativeWindow as false.
TEST(WindowCommands, RefusedWithoutANativeWindow) {
  auto app = test::memoryApp();
  for (const char* c : {"window_start_drag", "window_minimize", "window_toggle_maximize", "window_close",
                        "window_is_maximized", "window_focus", "open_text_file"}) {
    EXPECT_EQ(callError(*app, c), "当前不在桌面窗口中运行") << c;
  }
  EXPECT_EQ(call(*app, "app_info")["nativeWindow"], false);
}

}  // namespace
}  // namespace qn
