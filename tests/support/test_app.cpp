/*
 * Builds apps for tests on an in-memory or on-disk SQLite database, always in the same order:
 * register the vector extension, open the database, prepare the connection, then start services.
 * The command helpers go through the shared command registry. On an unexpected result they record
 * a failed gtest expectation instead of aborting, and return an empty value so the test can go on.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "db/migrations.h"
#include "host/app_services.h"
#include "kernel/commands.h"
#include "services/vec_extension.h"

namespace qn::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl's own buffer and creates the directory, so p points into
  // tmpl.
  char* p = mkdtemp(tmpl.data());
  if (p == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

namespace {

#ifdef QN_BUILD_VEC_PATH
// Test programs started outside ctest (which sets QN_VEC_PATH) use the build
// directory's vec0.so, start-up included.
const bool kVecPathDefaulted = setenv("QN_VEC_PATH", QN_BUILD_VEC_PATH, 0) == 0;
#endif

// Registers vec0 for every connection, once per process.
void loadVec() {
  const Status loaded = loadVecExtension();
  if (!loaded.ok()) throw std::runtime_error(loaded.error());
}

}  // namespace

std::unique_ptr<App> memoryApp() {
  // This runs before Database::open so the registration covers the connection opened next.
  loadVec();
  auto app = std::make_unique<App>();
  auto db = Database::open(":memory:");
  if (!db.ok()) throw std::runtime_error(db.error());
  app->db = std::move(db.value());
  auto s = prepareConnection(*app->db);
  if (!s.ok()) throw std::runtime_error(s.error());
  startServices(*app);
  return app;
}

std::unique_ptr<App> fileApp(const std::filesystem::path& dir) {
  loadVec();
  auto app = std::make_unique<App>();
  app->dataDir = dir;
  // Config lives under the data folder, so both go away together when a TempDir holding dir is
  // removed.
  app->configDir = dir / "config";
  auto db = Database::open((dir / "quillnest.db").string());
  if (!db.ok()) throw std::runtime_error(db.error());
  app->db = std::move(db.value());
  auto s = prepareConnection(*app->db);
  if (!s.ok()) throw std::runtime_error(s.error());
  startServices(*app);
  return app;
}

Json call(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  EXPECT_TRUE(r.ok()) << name << " failed: " << (r.ok() ? "" : r.error());
  // A failed call yields a null Json, so later lookups on it do not throw.
  return r.ok() ? r.value() : Json();
}

std::string callError(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  EXPECT_FALSE(r.ok()) << name << " succeeded unexpectedly: " << (r.ok() ? dumpJson(*r) : "");
  return r.ok() ? std::string() : r.error();
}

Error callFailure(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  EXPECT_FALSE(r.ok()) << name << " succeeded unexpectedly: " << (r.ok() ? dumpJson(*r) : "");
  // An unexpected success returns a default-constructed Error.
  return r.ok() ? Error{} : r.takeError();
}

}  // namespace qn::test
