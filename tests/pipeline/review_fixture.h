// Helpers for the finalisation, proposal and assistant tests: the fake
// model service answering by request kind, answers cut off at the output
// limit, and proposals made directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pipeline/pipeline_fixture.h"

namespace qn::test {

// A normal streamed answer: the whole text goes to openAiStream as its only piece.
inline FakeReply textReply(const std::string& text) { return openAiStream({text}); }

// An OpenAI stream whose answer ended at the output limit.
inline FakeReply cutOffReply(const std::string& text) {
  // Builds one server-sent event in the chat.completion.chunk shape; a null finish reason means
  // the stream goes on.
  auto chunk = [](const Json& delta, const Json& finish) {
    return sseData(Json{{"id", "chatcmpl-fake"},
                        {"object", "chat.completion.chunk"},
                        {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  FakeReply r;
  // The first event carries the role and all the text, the second an empty delta whose finish
  // reason "length" marks the cut, and then the stream's terminator follows.
  r.chunks = {chunk({{"role", "assistant"}, {"content", text}}, nullptr), chunk(Json::object(), "length"),
              "data: [DONE]\n\n"};
  return r;
}

enum class Ask { ChapterSummary, ArcSummary, BookSummary, Extraction, Other };

// Sorts a request by markers in its system message, tested in this order, so a prompt holding two
// markers takes the earlier kind; a prompt with none gives Other.
inline Ask askOf(const RecordedRequest& r) {
  const std::string system = messageOf(r, "system");
  if (system.find("设定提取器") != std::string::npos) return Ask::Extraction;
  if (system.find("为给定章节生成") != std::string::npos) return Ask::ChapterSummary;
  if (system.find("卷/幕级摘要") != std::string::npos) return Ask::ArcSummary;
  if (system.find("全书摘要") != std::string::npos) return Ask::BookSummary;
  return Ask::Other;
}

class ReviewTest : public PipelineTest {
 protected:
  // Answers chat requests by kind; kinds without an answer get "OK".
  void answer(std::function<FakeReply(Ask, const RecordedRequest&)> fn) {
    // Every chat request is classified before fn sees it, so one handler can reply differently for
    // each kind.
    fake.setHandler(FakeRoute::Chat, [fn = std::move(fn)](const RecordedRequest& r) { return fn(askOf(r), r); });
  }

  // Keeps the recorded chat requests of one kind, in the order they were recorded.
  std::vector<RecordedRequest> asked(Ask kind) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests(FakeRoute::Chat)) {
      if (askOf(r) == kind) out.push_back(std::move(r));
    }
    return out;
  }

  Json proposal(const std::string& type, const std::string& targetId, const std::string& label,
                const std::string& summary, const Json& change, const std::string& chapterId = "") {
    // An empty chapterId is sent as null rather than as an empty string.
    Json p{{"project_id", projectId},   {"target_type", type},       {"target_id", targetId},
           {"target_label", label},     {"change_summary", summary}, {"proposed_change", change},
           {"source_chapter_id", chapterId.empty() ? Json(nullptr) : Json(chapterId)}};
    return call(*app, "create_proposal", {{"proposal", p}});
  }

  Json proposals(const std::string& status) {
    return call(*app, "list_proposals", {{"projectId", projectId}, {"status", status}});
  }

  // Returns the first character whose name matches exactly, or a null Json when none does.
  Json characterNamed(const std::string& name) {
    for (const auto& c : call(*app, "list_characters", {{"projectId", projectId}})) {
      if (c["name"] == name) return c;
    }
    return nullptr;
  }
};

}  // namespace qn::test
