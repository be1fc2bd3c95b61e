// Reading and writing the book's records from pipeline code.
//
// Pipeline steps run on task threads, never inside a command handler, so
// they reach the database through the command registry (each call takes
// the connection lock for its own duration).
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

Result<Json> invoke(App& app, const std::string& command, const Json& args);

// The rows of a list command that takes a projectId.
Result<std::vector<Json>> listForProject(App& app, const std::string& command,
                                         const std::string& projectId);

// The stored chapter, or an error naming it when it does not exist.
Result<Json> loadChapter(App& app, const std::string& chapterId);

// Saves a snapshot of a chapter's text under a label.
Status saveSnapshot(App& app, const std::string& projectId, const std::string& chapterId,
                    const std::string& content, const std::string& label);

// Writes a chapter's text (id and content only); the stored row after it.
Result<Json> saveChapterContent(App& app, const std::string& chapterId, const std::string& content);

}  // namespace qn::pipeline
