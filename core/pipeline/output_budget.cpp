/*
 * Estimates a request's prompt size and turns a model's context window and a task's ceiling into
 * the number of output tokens to ask for, or an error when the prompt leaves too little room.
 */
#include "pipeline/output_budget.h"

#include <algorithm>

#include "common/text_measures.h"

namespace qn::pipeline {

int64_t promptTokens(const std::vector<ChatMessage>& messages) {
  int64_t sum = kMessageOverheadTokens;
  for (const auto& m : messages) sum += estimateTokens(m.content);
  return sum;
}

Result<int64_t> outputBudget(int64_t windowTokens, int64_t ceiling,
                             const std::vector<ChatMessage>& messages) {
  const int64_t prompt = promptTokens(messages);
  const int64_t room = windowTokens - prompt;
  if (room < kMinOutputTokens) {
    return err("提示内容过长：约 " + std::to_string(prompt) + " tokens，而模型上下文窗口为 " +
               std::to_string(windowTokens) + " tokens，留给输出的空间不足 " +
               std::to_string(kMinOutputTokens) +
               " tokens。请精简细纲、大纲或设定，或减少「最近章节全文」的章数后重试。");
  }
  // Example: a window of 8000 and a prompt estimate of 3000 leave room 5000, which is at least
  // 1024, so a ceiling of 8192 becomes 5000.
  return std::min(ceiling, room);
}

}  // namespace qn::pipeline
