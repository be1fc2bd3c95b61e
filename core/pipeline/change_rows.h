// Change rows: how the proposal queue shows what a proposal changes, as
// label, old value → new value, before and after acceptance.
//
// "Accepted" means status "accepted" with an old value still recorded; the
// rows then compare the recorded record with the record as it is now.
// Otherwise they compare the current record with the proposed change. A row
// without an old value shows only the new one; a blank text is shown as
// "（空）". Runs on the caller's database lock.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

// [{label, old (string or null), new}] for a proposal row object.
Result<Json> proposalChangeRows(App& app, const Json& proposal);

// The book's queue: {pending, undoable}, each proposal with its
// `change_rows`; undoable are the accepted ones that still hold an old value.
Result<Json> proposalQueue(App& app, const std::string& projectId);

}  // namespace qn::pipeline
