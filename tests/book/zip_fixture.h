// Small zip packages built by the tests themselves (Word, EPUB, plain zips),
// and reading entries back out of a package the core wrote.
#pragma once

#include <zip.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn::test {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The bytes of a zip holding the entries in order; the first one stored
// (uncompressed) when storeFirst, as an EPUB's mimetype must be.
inline std::string makeZip(const ZipEntries& entries, bool storeFirst = false) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                             storeFirst && i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  zip_close(z);
  zip_stat_t st;
  zip_stat_init(&st);
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

struct ZipEntryInfo {
  std::string name;
  std::string data;
  bool stored = false;
};

// Every entry of a package in its stored order.
inline std::vector<ZipEntryInfo> readZip(const std::string& bytes) {
  std::vector<ZipEntryInfo> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) {
    zip_source_free(src);
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntryInfo e;
    e.name = st.name;
    e.stored = st.comp_method == ZIP_CM_STORE;
    e.data.resize(static_cast<size_t>(st.size));
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(z);
  return out;
}

inline std::optional<std::string> zipEntry(const std::vector<ZipEntryInfo>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.data;
  }
  return std::nullopt;
}

}  // namespace qn::test
