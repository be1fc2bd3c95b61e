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
  // The archive is written into an empty, growable memory buffer; ZIP_TRUNCATE starts the archive
  // with no entries.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // Takes an extra reference so the buffer survives zip_close, which would otherwise free it along
  // with the archive; the finished bytes are read back from it afterwards.
  zip_source_keep(buffer);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    // With freep 0 the source points at the caller's string and never frees it, so every entry's
    // data must stay alive until zip_close writes it.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Only the entry at index 0 can be stored, and only when storeFirst is set; every other entry
    // is deflated.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                             storeFirst && i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // zip_close does the actual writing; before it returns, the buffer holds no archive.
  zip_close(z);
  zip_stat_t st;
  zip_stat_init(&st);
  // The source's stat gives the finished archive's length, which sizes the output string.
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(buffer);
  return bytes;
}

// An entry made of `prefix`, `count` copies of `unit` and `suffix`, produced
// as libzip compresses it: a package that unpacks to far more than the test
// itself ever holds.
struct RepeatedEntry {
  // name is the entry's path in the archive; the other three strings are its content pieces.
  std::string name, prefix, unit, suffix;
  // Number of times unit repeats; zero leaves just prefix followed by suffix.
  size_t count = 0;
};

namespace detail {

// A libzip function source that produces the entry's bytes on demand, so the full uncompressed
// content never sits in memory.
struct RepeatedSource {
  RepeatedEntry e;
  // total is the uncompressed length, set by the caller before the source is added; pos is the
  // read offset, reset on each open.
  zip_uint64_t total = 0;
  zip_uint64_t pos = 0;
  zip_error_t error{};

  // Maps an offset to prefix, then the repeated body, then suffix. Example: prefix "<a>", unit
  // "xy", count 3, suffix "</a>": offset 5 is body index 2, giving unit[0] = 'x'; offset 9 is past
  // the 6-byte body and gives suffix[0].
  char at(zip_uint64_t i) const {
    if (i < e.prefix.size()) return e.prefix[i];
    i -= e.prefix.size();
    const zip_uint64_t body = static_cast<zip_uint64_t>(e.unit.size()) * e.count;
    if (i < body) return e.unit[i % e.unit.size()];
    return e.suffix[i - body];
  }

  // libzip calls this for each command, passing back the RepeatedSource given to
  // zip_source_function as self.
  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<RepeatedSource*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: s->pos = 0; return 0;
      case ZIP_SOURCE_READ: {
        auto* out = static_cast<char*>(data);
        zip_uint64_t n = 0;
        // Copies one byte at a time until len bytes are copied or pos reaches total; a read that
        // returns 0 signals the end of the data.
        for (; n < len && s->pos < s->total; ++n) out[n] = s->at(s->pos++);
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      // STAT reports only the size, so libzip knows the uncompressed length in advance.
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s->total;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
      // FREE deletes the object, so the zip source created from the RepeatedSource owns it from
      // then on.
      case ZIP_SOURCE_FREE: delete s; return 0;
      case ZIP_SOURCE_SUPPORTS:
        // The bitmap lists exactly the commands handled above; -1 ends the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      // Any other command is reported as unsupported.
      default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

}  // namespace detail

// The bytes of a zip holding `entries` and then the repeated ones.
inline std::string makeZip(const ZipEntries& entries, const std::vector<RepeatedEntry>& repeated) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  for (const auto& [name, data] : entries) {
    // These plain entries keep libzip's default compression; this overload never stores an entry.
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
  }
  for (const auto& r : repeated) {
    // Allocated here and deleted by the callback's FREE case once libzip releases the source.
    auto* gen = new detail::RepeatedSource{r};
    // For example, a 3-byte prefix, a 2-byte unit repeated 3 times and a 4-byte suffix give 13
    // bytes.
    gen->total = r.prefix.size() + static_cast<zip_uint64_t>(r.unit.size()) * r.count + r.suffix.size();
    zip_error_init(&gen->error);
    zip_source_t* src = zip_source_function(z, detail::RepeatedSource::callback, gen);
    zip_file_add(z, r.name.c_str(), src, ZIP_FL_ENC_UTF_8);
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

// One unpacked entry; stored is true when the entry was kept uncompressed.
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
  // The source reads the caller's string in place, so bytes must outlive the open archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes an inconsistent package fail to open, which gives the same empty result as
  // bytes that are not a zip.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) {
    // Opening failed, so the source is still ours to free.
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
    // Reads the whole entry in one call, sized from its stat.
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(z);
  return out;
}

// Returns the data of the first entry whose name matches exactly; nullopt tells a missing entry
// apart from an empty one.
inline std::optional<std::string> zipEntry(const std::vector<ZipEntryInfo>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.data;
  }
  return std::nullopt;
}

}  // namespace qn::test
