// The book index context assembly reads in one go: every chapter's head
// (without its text) and every summary with the first id of its scope.
//
// Assembly needs all chapters of a book only to order them and to name the
// older ones, and every summary only for its level, first scope id, text
// and time; reading just those columns keeps assembly on a book of
// thousands of chapters well under the time of the full list commands.
// Also exposed as the local command `context_records`.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"
#include "kernel/app.h"

namespace qn::pipeline {

// {chapters: [{id, seq_no, title, volume_id}] by seq_no, summaries:
// [{level, first_ref, content, updated_at}] newest first}, read on a
// connection whose lock the caller holds.
Result<Json> contextRecords(Database& db, const std::string& projectId);

// Handler of `context_records` {projectId}.
Result<Json> contextRecordsCommand(App& app, const Json& args);

}  // namespace qn::pipeline
