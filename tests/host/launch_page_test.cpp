// The browser is opened on an owner-only file that forwards to the page:
// the launch token never appears on a command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "kernel/process.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LaunchPage, TheBrowsersCommandLineNamesOnlyAnOwnerOnlyForwardingFile) {
  test::TempDir t;
  const fs::path data = t.path() / "data";
  const fs::path bin = t.path() / "bin";
  fs::create_directories(data);
  fs::create_directories(bin);
  // A stand-in for xdg-open that writes down the arguments it was given.
  const fs::path seen = t.path() / "argv.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << seen.string() << ".tmp\nmv "
                                  << seen.string() << ".tmp " << seen.string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  ScopedEnv dataDir("QUILLNEST_DATA_DIR", data.string());

  const std::string token(64, 'c');
  const std::string url = "http://127.0.0.1:4321/#token=" + token;
  ASSERT_TRUE(openInBrowser(url, data).ok());
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string argv = readAll(seen);
  const fs::path page = data / kLaunchPageName;
  EXPECT_EQ(argv, "file://" + page.string() + "\n");
  EXPECT_EQ(argv.find(token), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string html = readAll(page);
  EXPECT_NE(html.find("content=\"0;url=" + url + "\""), std::string::npos) << html;

  // A later launch replaces the page with its own address.
  ASSERT_TRUE(writeLaunchPage("http://127.0.0.1:5555/#token=" + std::string(64, 'd'), data).ok());
  EXPECT_EQ(readAll(page).find(token), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qn
