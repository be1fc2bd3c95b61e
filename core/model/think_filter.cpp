/*
 * Buffers streamed text in `pending_`. drain looks for "<think>" while outside a block and for
 * "</think>" while inside one, and hands text outside blocks to emit, which appends it to the
 * visible text and calls the sink.
 */
#include "model/think_filter.h"

namespace qn {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Length of the longest ending of s that is a proper beginning of tag.
size_t partialTagAtEnd(std::string_view s, std::string_view tag) {
  // Tries the longest candidate first, at most one less than the tag, so a whole tag is never
  // counted. Example: s "ab<thi" with "<think>" fails at 6 and 5 and matches "<thi" at 4.
  for (size_t k = std::min(s.size(), tag.size() - 1); k > 0; --k) {
    if (s.substr(s.size() - k) == tag.substr(0, k)) return k;
  }
  return 0;
}

}  // namespace

void ThinkTagFilter::feed(std::string_view piece) {
  if (piece.empty()) return;
  pending_.append(piece);
  const std::string out = drain();
  if (!out.empty()) emit(out);
}

std::string ThinkTagFilter::drain() {
  std::string out;
  for (;;) {
    if (inside_) {
      const auto at = pending_.find(kClose);
      if (at == std::string::npos) {
        const size_t k = partialTagAtEnd(pending_, kClose);
        // Inside a block everything is discarded except a possible start of the closing tag.
        pending_.erase(0, pending_.size() - k);
        return out;
      }
      pending_.erase(0, at + kClose.size());
      inside_ = false;
      continue;
    }
    const auto at = pending_.find(kOpen);
    if (at == std::string::npos) {
      const size_t k = partialTagAtEnd(pending_, kOpen);
      out.append(pending_, 0, pending_.size() - k);
      pending_.erase(0, pending_.size() - k);
      return out;
    }
    out.append(pending_, 0, at);
    pending_.erase(0, at + kOpen.size());
    inside_ = true;
  }
}

void ThinkTagFilter::emit(const std::string& text) {
  visible_ += text;
  if (onDelta_) onDelta_(text);
}

const std::string& ThinkTagFilter::end() {
  // Held-back text outside a block was only a possible tag start, so it is emitted as text; inside
  // a block it is dropped.
  if (!inside_ && !pending_.empty()) emit(pending_);
  pending_.clear();
  return visible_;
}

}  // namespace qn
