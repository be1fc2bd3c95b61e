// A database file that cannot be written stops the start with the file's
// name and the cause, instead of serving a page that stores nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/startup.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(QN_BINARY_DIR) / "quillnest";
constexpr uid_t kNobody = 65534;

// Runs quillnest with `args` on the data directory; its exit status, with
// standard error in errText. Root writes through any file mode, so under
// root the program runs as nobody (the tree is handed to nobody first).
int runAsAuthor(const fs::path& root, const std::vector<std::string>& args, std::string& errText) {
  const bool dropRoot = ::geteuid() == 0;
  if (dropRoot) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return -1;
    }
    if (::chown(root.c_str(), kNobody, kNobody) != 0) return -1;
  }
  std::vector<std::string> env = {"QUILLNEST_DATA_DIR=" + (root / "data").string(),
                                  "QUILLNEST_CONFIG_DIR=" + (root / "config").string(),
                                  "HOME=" + root.string(), "PATH=/usr/bin:/bin"};
  if (const char* vec = std::getenv("QN_VEC_PATH")) env.push_back(std::string("QN_VEC_PATH=") + vec);
  std::vector<std::string> argStore = {kProgram.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(devNull, 1);
    ::dup2(fds[1], 2);
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(120);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  ::close(fds[1]);
  ::close(devNull);
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) errText.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ReadOnlyDatabase, TheStartIsRefusedNamingTheFileAndTheCause) {
  ASSERT_TRUE(fs::exists(kProgram)) << "build the quillnest target first";
  test::TempDir t;
  const fs::path data = t.path() / "data";
  {
    fs::create_directories(data);
    auto db = openDatabase(data);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(run(**db, "INSERT INTO projects (id,title,created_at,updated_at) VALUES ('p','书',1,1)").ok());
  }
  const fs::path file = data / "quillnest.db";
  ::chmod(file.c_str(), 0444);  // the file, not the folder
  const auto sizeBefore = fs::file_size(file);

  // Serving and a one-shot call both stop before anything is served or run.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-browser"},
                                              std::vector<std::string>{"call", "list_projects"}}) {
    std::string errText;
    EXPECT_EQ(runAsAuthor(t.path(), args, errText), 1) << errText;
    EXPECT_NE(errText.find("启动失败: 无法写入数据库文件 " + file.string()), std::string::npos) << errText;
    EXPECT_NE(errText.find("只读"), std::string::npos) << errText;
  }
  EXPECT_EQ(fs::file_size(file), sizeBefore);

  // Writable again: the book is all there.
  ::chmod(file.c_str(), 0644);
  std::string errText;
  EXPECT_EQ(runAsAuthor(t.path(), {"call", "list_projects"}, errText), 0) << errText;
}

}  // namespace
}  // namespace qn
