// Helpers for tests: temporary folders and apps on real SQLite files or
// in-memory databases, and command calls through the dispatcher.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/json.h"
#include "kernel/app.h"

namespace qn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An app on a private in-memory database with the full schema.
std::unique_ptr<App> memoryApp();

// An app on <dir>/quillnest.db with the full schema; dataDir = dir.
std::unique_ptr<App> fileApp(const std::filesystem::path& dir);

// Calls a command that must succeed; fails the test otherwise.
Json call(App& app, const std::string& name, const Json& args = Json::object());

// Calls a command that must fail and returns its message.
std::string callError(App& app, const std::string& name, const Json& args = Json::object());

// Calls a command that must fail and returns the whole error, kind included.
Error callFailure(App& app, const std::string& name, const Json& args = Json::object());

}  // namespace qn::test
