#include "support/test_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "db/migrations.h"
#include "host/commands.h"

namespace qn::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (p == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<App> memoryApp() {
  auto app = std::make_unique<App>();
  auto db = Database::open(":memory:");
  if (!db.ok()) throw std::runtime_error(db.error());
  app->db = std::move(db.value());
  auto s = prepareConnection(*app->db);
  if (!s.ok()) throw std::runtime_error(s.error());
  return app;
}

std::unique_ptr<App> fileApp(const std::filesystem::path& dir) {
  auto app = std::make_unique<App>();
  app->dataDir = dir;
  app->configDir = dir / "config";
  auto db = Database::open((dir / "quillnest.db").string());
  if (!db.ok()) throw std::runtime_error(db.error());
  app->db = std::move(db.value());
  auto s = prepareConnection(*app->db);
  if (!s.ok()) throw std::runtime_error(s.error());
  return app;
}

Json call(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  EXPECT_TRUE(r.ok()) << name << " failed: " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Json();
}

std::string callError(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  EXPECT_FALSE(r.ok()) << name << " succeeded unexpectedly: " << (r.ok() ? dumpJson(*r) : "");
  return r.ok() ? std::string() : r.error();
}

}  // namespace qn::test
