// EventStreamReader: turns the bytes of a Server-Sent Events body into its
// `data:` payloads, one by one, in arrival order.
//
// - Bytes arrive in arbitrary pieces; a line (and so a UTF-8 character) may
//   be split across pieces. Lines end at "\n"; one "\r" before it is
//   dropped. Since "\n" never occurs inside a multi-byte character, lines
//   are cut on raw bytes and each payload is decoded once it is whole.
// - A line beginning with "data:" yields the rest of the line, trimmed of
//   white space; every other line (events, ids, comments, blank separators)
//   is ignored. Payloads are not interpreted here ("[DONE]" included).
// - Invalid UTF-8 becomes U+FFFD, as the web's decoder does; a byte-order
//   mark at the very start of the body is skipped.
// - Text after the last line feed when the body ends is discarded: finish()
//   exists only to make that explicit.
//
// A pure function of its input; tested on strings and benchmarked alone.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "common/jstext.h"
#include "common/utf8.h"

namespace qn {

class EventStreamReader {
 public:
  // Calls onPayload(std::string_view) for each payload completed by the
  // piece. onPayload returns false to stop reading; feed then returns false
  // and the reader must not be fed again.
  template <typename F>
  bool feed(std::string_view piece, F&& onPayload) {
    if (!started_) return start(piece, onPayload);
    size_t pos = 0;
    const char* data = piece.data();
    const size_t n = piece.size();
    if (!pending_.empty()) {
      const void* nl = std::memchr(data, '\n', n);
      if (nl == nullptr) {
        pending_.append(piece);
        return true;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data);
      pending_.append(data, at);
      const bool go = line(pending_, onPayload);
      pending_.clear();
      if (!go) return false;
      pos = at + 1;
    }
    while (pos < n) {
      const void* nl = std::memchr(data + pos, '\n', n - pos);
      if (nl == nullptr) {
        pending_.assign(data + pos, n - pos);
        break;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data);
      if (!line(std::string_view(data + pos, at - pos), onPayload)) return false;
      pos = at + 1;
    }
    return true;
  }

  // End of body: an unterminated last line is dropped.
  void finish() { pending_.clear(); }

 private:
  template <typename F>
  bool line(std::string_view l, F& onPayload) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() < 5 || std::memcmp(l.data(), "data:", 5) != 0) return true;
    l.remove_prefix(5);
    // Fast path: a leading ASCII space and a well-formed payload.
    if (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    if (utf8::isValid(l)) return onPayload(js::trimView(l));
    const std::string fixed = utf8::sanitize(l);
    return onPayload(js::trimView(fixed));
  }

  // Holds back the first bytes until it is clear whether they are a BOM,
  // then reads them as the start of the body.
  template <typename F>
  bool start(std::string_view piece, F& onPayload) {
    static constexpr std::string_view kBom("\xEF\xBB\xBF", 3);
    head_.append(piece);
    if (head_.size() < 3 && kBom.substr(0, head_.size()) == head_) return true;
    started_ = true;
    const std::string all = std::move(head_);
    head_.clear();
    std::string_view v(all);
    if (v.substr(0, 3) == kBom) v.remove_prefix(3);
    return feed(v, onPayload);
  }

  bool started_ = false;
  std::string head_;
  std::string pending_;
};

}  // namespace qn
