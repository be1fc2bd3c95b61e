/*
 * Keeps a per-thread UsageTag that UsageScope objects push and pop like a stack, and fills a model
 * request's tag from it.
 */
#include "kernel/usage_scope.h"

namespace qn {

namespace {
thread_local UsageTag threadScope;
}  // namespace

const UsageTag& currentUsageScope() { return threadScope; }

UsageTag resolveUsageTag(const UsageTag& request) {
  const UsageTag& scope = threadScope;
  UsageTag t = request;
  // A claiming scope's kind overrides the request's kind.
  if (scope.claims && !scope.kind.empty()) t.kind = scope.kind;
  if (t.kind.empty()) t.kind = scope.kind.empty() ? "other" : scope.kind;
  if (t.projectId.empty()) t.projectId = scope.projectId;
  // The chapter is inherited only when the project is the scope's, so a request for another book
  // never gets the scope's chapter.
  if (t.chapterId.empty() && t.projectId == scope.projectId) t.chapterId = scope.chapterId;
  t.claims = false;
  return t;
}

UsageScope::UsageScope(const UsageTag& tag) : saved_(threadScope) {
  UsageTag next = tag;
  if (next.kind.empty()) next.kind = saved_.kind;
  if (next.projectId.empty()) next.projectId = saved_.projectId;
  if (next.chapterId.empty() && next.projectId == saved_.projectId) next.chapterId = saved_.chapterId;
  next.claims = next.claims || saved_.claims;
  if (saved_.claims && !saved_.kind.empty()) next.kind = saved_.kind;
  threadScope = std::move(next);
}

UsageScope::~UsageScope() { threadScope = std::move(saved_); }

}  // namespace qn
