// ThinkTagFilter: removes "<think>…</think>" blocks from streamed model text
// and passes on the visible rest as it arrives.
//
// Tags are the exact, case-sensitive ASCII strings "<think>" and "</think>".
// A tag may be split across pieces: the filter holds back the longest ending
// of its buffer that could still begin a tag, and nothing else. A block
// still open at the end is dropped; a closing tag with no opening one is
// ordinary text. One filter serves one request attempt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qn {

class ThinkTagFilter {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit ThinkTagFilter(Sink onDelta = nullptr) : onDelta_(std::move(onDelta)) {}

  void feed(std::string_view piece);
  // Flushes what is held back (unless inside a block) and returns the whole
  // visible text.
  const std::string& end();
  // The visible text so far (without what is held back).
  const std::string& visible() const { return visible_; }

 private:
  std::string drain();
  void emit(const std::string& text);

  Sink onDelta_;
  std::string visible_;
  std::string pending_;
  bool inside_ = false;
};

}  // namespace qn
