// The file of a book as export_book makes it: the export's arguments read,
// the chapters read fresh and written in the chosen format. The command
// hands it to the page as Base64; the native window's save dialog writes
// the same bytes where the author chooses.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace qn {

struct App;

namespace book {

struct ExportedFile {
  std::string fileName;  // offered for the download or the save dialog
  std::string mimeType;
  std::string bytes;
  size_t chapters = 0;
};

// Takes export_book's arguments (checked by the command's argument list);
// the caller holds the connection's lock.
Result<ExportedFile> exportBookFile(App& app, const Json& args);

}  // namespace book
}  // namespace qn
