// The local command `context_records`: the short index context assembly
// reads (db/context_index.h), as JSON.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

// Handler of `context_records` {projectId}: {chapters: [{id, seq_no, title,
// volume_id}] by seq_no, summaries: [{level, first_ref, content,
// updated_at}] newest first}.
Result<Json> contextRecordsCommand(App& app, const Json& args);

}  // namespace qn::pipeline
