// UsageTag: what a model request is for — its task kind, book and chapter —
// so that the usage row the model client writes when the request ends can
// be grouped by them.
//
// A request carries its tag in its options (ChatOptions::usage, the tag of
// embedTexts). Fields it leaves empty are taken from the UsageScope of the
// calling thread: the task runner opens one per job (kind, book, chapter of
// the job), so a summary or an embedding made deep inside a job is still
// counted for that job's book. A scope that `claims` its requests (the
// memory build) also gives them its kind, whatever the request says: the
// author sees one "memory build" band, not its summaries and extractions.
//
// Scopes nest per thread and are restored when they end; a thread started
// by a job (the parallel checks) opens a scope with the tag it was given.
#pragma once

#include <string>

namespace qn {

struct UsageTag {
  std::string kind = {};
  std::string projectId = {};
  std::string chapterId = {};
  bool claims = false;  // scopes only: the scope's kind wins over the request's
};

// The tag of the innermost scope of this thread (empty when none).
const UsageTag& currentUsageScope();

// A request's tag with its empty fields filled from the thread's scope, and
// the kind "other" when neither names one.
UsageTag resolveUsageTag(const UsageTag& request);

class UsageScope {
 public:
  // Fields left empty are inherited from the enclosing scope.
  explicit UsageScope(const UsageTag& tag);
  ~UsageScope();
  UsageScope(const UsageScope&) = delete;
  UsageScope& operator=(const UsageScope&) = delete;

 private:
  UsageTag saved_;
};

}  // namespace qn
