/*
 * Finds JSON of a wanted shape in a model's answer. parseLenientJson offers each fenced block,
 * then the whole answer, to parseCandidate. parseCandidate cuts the text from the first opening to
 * the last closing bracket and parses it, retrying once after dropTrailingCommas. The first
 * candidate of the right shape wins.
 */
#include "assist/lenient_json.h"

#include <vector>

namespace qn::pipeline {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The contents of every ``` fenced block, in order (the info string after
// the opening fence is skipped).
std::vector<std::string_view> fencedBlocks(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("```", pos);
    if (open == std::string_view::npos) break;
    // The body starts after the line holding the opening fence, so "```json\n[1]\n```" yields
    // "[1]\n". A fence with no newline after it ends the search.
    size_t bodyStart = text.find('\n', open + 3);
    if (bodyStart == std::string_view::npos) break;
    ++bodyStart;
    const size_t close = text.find("```", bodyStart);
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(bodyStart, close - bodyStart));
    pos = close + 3;
  }
  return out;
}

std::optional<Json> parseCandidate(std::string_view text, JsonShape shape) {
  const char open = shape == JsonShape::Array ? '[' : '{';
  const char close = shape == JsonShape::Array ? ']' : '}';
  const size_t b = text.find(open);
  if (b == std::string_view::npos) return std::nullopt;
  const size_t e = text.rfind(close);
  if (e == std::string_view::npos || e < b) return std::nullopt;
  const std::string_view body = text.substr(b, e - b + 1);
  auto wanted = [&](const Json& j) {
    return shape == JsonShape::Array ? j.is_array() : j.is_object();
  };
  Json j = parseJsonOrDiscard(std::string(body));
  // A strict parse that succeeds with the wrong shape is final; the comma repair runs only when
  // strict parsing fails.
  if (!j.is_discarded()) {
    if (wanted(j)) return j;
    return std::nullopt;
  }
  j = parseJsonOrDiscard(dropTrailingCommas(body));
  if (!j.is_discarded() && wanted(j)) return j;
  return std::nullopt;
}

}  // namespace

std::string dropTrailingCommas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      // An escaped character is copied along with its backslash, so \" does not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == ',') {
      size_t j = i + 1;
      while (j < text.size() && isJsonSpace(text[j])) ++j;
      // A comma followed by white space and then a closing bracket is skipped: "[1, 2 ,\n]"
      // becomes "[1, 2 \n]".
      if (j < text.size() && (text[j] == ']' || text[j] == '}')) continue;
    }
    out.push_back(c);
  }
  return out;
}

std::optional<Json> parseLenientJson(std::string_view answer, JsonShape shape) {
  for (std::string_view block : fencedBlocks(answer)) {
    if (auto j = parseCandidate(block, shape)) return j;
  }
  return parseCandidate(answer, shape);
}

}  // namespace qn::pipeline
