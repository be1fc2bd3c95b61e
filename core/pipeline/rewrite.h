// Local rewrite: a selected passage rewritten, expanded or polished, with
// up to 600 characters before it and 400 after it so that the result joins
// the surrounding text, and the active style when there is one.
//
// Offsets from the page count UTF-16 code units. They are checked
// (0 ≤ start ≤ end ≤ length) and turned into byte offsets only at code
// point boundaries. The result replaces only the passage that was selected:
// at its range when the text there is still that passage, else at its one
// and only occurrence; otherwise nothing is replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/result.h"

namespace qn::pipeline {

inline constexpr int64_t kRewriteMaxTokens = 4096;

struct RewriteMode {
  const char* id;           // "rewrite", "expand", "polish"
  const char* label;        // "重写", "扩写", "润色"
  const char* instruction;  // placed in the system prompt
  double temperature;
};

// The mode named id, or nothing.
const RewriteMode* findRewriteMode(std::string_view id);

struct RewriteRequest {
  const RewriteMode* mode = nullptr;
  std::string passage;  // the selection
  std::string before;   // the whole text before it
  std::string after;    // the whole text after it
  std::optional<std::string> styleCardText;
  std::string instruction;  // trimmed; empty when none
};

std::string rewriteSystemPrompt(const RewriteRequest& r);
std::string rewriteUserPrompt(const RewriteRequest& r);

// Streams the rewritten passage; the answer trimmed. A blank answer is the
// error "模型未返回任何内容".
Result<std::string> rewritePassage(App& app, const RewriteRequest& r, int64_t windowTokens,
                                        const std::function<void(const std::string&)>& onDelta,
                                        const CancelToken* signal);

// A range in byte offsets.
struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
};

// The byte range of UTF-16 offsets [start, end) in text; an error when the
// range is outside the text, reversed, or splits a character.
Result<ByteRange> utf16RangeToBytes(std::string_view text, int64_t start, int64_t end);

// Where the passage selected at [start, end) (UTF-16) now is in text: the
// range itself when it still holds the passage, else the passage's only
// occurrence; an error when neither holds.
Result<ByteRange> locatePassage(std::string_view text, int64_t start, int64_t end,
                                std::string_view passage);

}  // namespace qn::pipeline
