// Loading vec0: a library that is missing, not a library, or lacks the entry
// point is refused with the path named; the default place is beside the
// executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kernel/process.h"
#include "services/vec_extension.h"
#include "support/test_app.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(VecExtension, UnloadableLibrariesNameThePath) {
  test::TempDir dir;
  const fs::path notLib = dir.path() / "vec0.so";
  std::ofstream(notLib) << "not a shared object";
  for (const std::string& path : {(dir.path() / "missing.so").string(), notLib.string(),
                                 std::string("libm.so.6")}) {
    auto s = loadVecLibrary(path);
    ASSERT_FALSE(s.ok()) << path;
    EXPECT_EQ(s.error().rfind("无法加载向量扩展 " + path + ": ", 0), 0u) << s.error();
  }
}

TEST(VecExtension, DefaultsToBesideTheExecutable) {
  const std::string saved = std::getenv("QN_VEC_PATH") != nullptr ? std::getenv("QN_VEC_PATH") : "";
  unsetenv("QN_VEC_PATH");
  // vec0.so, or vec0.dll on Windows, in the program's own folder.
  const fs::path beside = vecLibraryPath();
  EXPECT_EQ(beside.parent_path(), executablePath().parent_path());
  EXPECT_EQ(beside.stem(), "vec0");
  setenv("QN_VEC_PATH", "/opt/x/vec0.so", 1);
  EXPECT_EQ(vecLibraryPath(), "/opt/x/vec0.so");
  if (saved.empty()) {
    unsetenv("QN_VEC_PATH");
  } else {
    setenv("QN_VEC_PATH", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace qn
