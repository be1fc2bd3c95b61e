// Pieces the benchmarks share: wall-clock milliseconds, a process's resident
// memory, starting the real quillnest on a data folder, and the data folder
// with its database for the benchmarks that call the core in-process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app_services.h"
#include "db/migrations.h"
#include "kernel/app.h"

namespace qn::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// VmRSS of a process in KiB; -1 when it cannot be read.
inline long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// `program --no-browser` on `dataDir` (plus `extraEnv`), its standard output
// readable from `out`.
struct Launched {
  pid_t pid = -1;
  int out = -1;
};

inline Launched launchQuillnest(const std::filesystem::path& program, const std::filesystem::path& dataDir,
                                const std::vector<std::string>& extraEnv = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("QUILLNEST_DATA_DIR=" + dataDir.string());
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string p = program.string(), flag = "--no-browser";
  char* argv[] = {p.data(), flag.data(), nullptr};
  Launched l;
  if (posix_spawn(&l.pid, p.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  l.out = fds[0];
  return l;
}

// One line from `fd`, without its newline; what arrived when nothing more
// came for `timeoutMs` or the stream ended.
inline std::string readLine(int fd, int timeoutMs = 20000) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || ::read(fd, &c, 1) <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

// The benchmark's data folder: argv[1], else a fresh /tmp/qn-bench-XXXXXX.
inline std::filesystem::path benchDir(int argc, char** argv) {
  std::filesystem::path dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/qn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  std::filesystem::create_directories(dir);
  return dir;
}

// `app` on <dir>/quillnest.db with the schema in place; false when the
// database cannot be opened or migrated.
inline bool openBenchApp(App& app, const std::filesystem::path& dir) {
  app.dataDir = dir;
  auto db = Database::open((dir / "quillnest.db").string());
  if (!db.ok() || !prepareConnection(**db).ok()) return false;
  app.db = std::move(db.value());
  startServices(app);
  return true;
}

}  // namespace qn::bench
