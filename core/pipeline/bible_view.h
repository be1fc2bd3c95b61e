// The story bible as proposal application and the change rows see it: the
// records of one book, read and written on the caller's database lock.
//
// Everything here runs inside a command handler, which already holds the
// connection's lock; it calls the store directly (db/bible_store.h), the
// same functions the record commands call, so a record is written the same
// way whichever path writes it and nothing takes the lock twice.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

class BibleView {
 public:
  BibleView(App& app, std::string projectId) : app_(app), projectId_(std::move(projectId)) {}
  const std::string& projectId() const { return projectId_; }

  // Each lookup yields the row object, or null when there is none.
  Result<Json> character(const std::string& id) const;
  Result<Json> characterNamed(const std::string& name) const;
  // The relationship between two characters, in either orientation.
  Result<Json> relationshipBetween(const std::string& a, const std::string& b) const;
  Result<Json> relationship(const std::string& id) const;
  Result<Json> world(const std::string& id) const;
  Result<Json> foreshadowingTitled(const std::string& title) const;
  Result<Json> foreshadowing(const std::string& id) const;

  // Whole-record writes of a record object as the page sends it (no
  // revision check); each yields the stored row after it.
  Result<Json> upsertCharacter(const Json& item) const;
  Result<Json> upsertRelationship(const Json& item) const;
  Result<Json> upsertWorld(const Json& item) const;
  Result<Json> upsertForeshadowing(const Json& item) const;

 private:
  App& app_;
  std::string projectId_;
};

// The proposal with this id (JSON columns parsed), or null.
Result<Json> loadProposal(App& app, const std::string& id);

}  // namespace qn::pipeline
