#include "pipeline/context_records.h"

#include "db/context_index.h"

namespace qn::pipeline {

Result<Json> contextRecordsCommand(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(ContextIndex index, store::contextIndex(*app.db, argText(args, "projectId")));
  return toJson(index);
}

}  // namespace qn::pipeline
