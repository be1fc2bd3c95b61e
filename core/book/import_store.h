// What an import keeps between its commands, one per App (App::imports):
// the previews the author is looking at and the files uploaded for them.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "book/import_source.h"

namespace qn::book {

struct ImportPreview {
  std::string id;
  std::string fileName;
  ImportSource source;
};

struct ImportStore {
  std::mutex mu;
  std::deque<std::shared_ptr<ImportPreview>> previews;      // newest last
  std::deque<std::pair<std::string, std::string>> uploads;  // id → bytes, newest last
};

}  // namespace qn::book
