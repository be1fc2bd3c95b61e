// Shared pieces of the crash tests: the seed, text drawn from it, and a
// read-only look at a database file beside the running program.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace qn::test {

// QN_CRASH_SEED replays a run; otherwise a fresh seed, printed.
inline uint64_t crashSeed(const char* testName) {
  uint64_t seed = 0;
  if (const char* s = std::getenv("QN_CRASH_SEED"); s != nullptr && *s != '\0') {
    seed = std::strtoull(s, nullptr, 10);
  } else {
    seed = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  }
  std::printf("[%s] seed %llu (replay with QN_CRASH_SEED=%llu)\n", testName,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

inline int envInt(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s != nullptr && *s != '\0' ? std::atoi(s) : fallback;
}

// Prose of n code points: common ideographs, full-width punctuation, line
// feeds, and now and then ASCII and a character outside the BMP, so that
// a torn or re-encoded text could not compare equal by accident.
inline std::string proseText(std::mt19937_64& rng, size_t n) {
  static const char32_t kPool[] =
      U"灯芯文坊夜雨江湖剑影长风明月山河少年归来万里孤城旧梦新章天下风云";
  const size_t pool = sizeof(kPool) / sizeof(kPool[0]) - 1;
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = rng() % 100;
    if (r < 4) {
      out += "，";
    } else if (r < 6) {
      out += "。\n";
    } else if (r < 7) {
      out += "Q";
    } else if (r == 7) {
      utf8::append(out, 0x1F56F);  // 🕯
    } else {
      utf8::append(out, kPool[rng() % pool]);
    }
  }
  return out;
}

// A read-only connection to a database file another process has open.
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "open failed";
    }
    if (db_ != nullptr) sqlite3_busy_timeout(db_, 5000);
  }
  ~ReadOnlyDb() { sqlite3_close_v2(db_); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The first column of every row as text (NULL as nothing); an error
  // message in `error` when the statement fails.
  std::vector<std::optional<std::string>> column(const std::string& sql,
                                                 const std::vector<std::string>& params = {}) {
    std::vector<std::optional<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return out;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (p == nullptr) {
        out.emplace_back();
      } else {
        out.emplace_back(std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0))));
      }
    }
    if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }

  // "ok", or the problems PRAGMA integrity_check reports, or the error.
  std::string integrity() {
    const auto rows = column("PRAGMA integrity_check");
    if (!ok()) return error_;
    std::string all;
    for (const auto& r : rows) all += (all.empty() ? "" : "; ") + r.value_or("NULL");
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace qn::test
