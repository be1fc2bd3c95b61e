// App: the state every command runs against — the data directory, the
// shared connection and the services built on them. Built once at start
// (host/startup.h) or by tests, and given its services by startServices
// (host/app_services.h), which makes every member below in the order it is
// declared. Nothing is made on first use.
//
// Members are destroyed in the reverse order: the task runner stops (and
// joins) every running job first, while the job stores, the event bus, the
// model state and the connection those jobs use still exist.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/database.h"

namespace qn {

class EventBus;     // kernel/events.h
class TaskRunner;   // kernel/tasks.h
struct ModelState;  // model/model_state.h

// The per-App job stores of the layers above; each is defined beside the
// code that uses it.
struct BackupState;    // dbcmd/startup_backup.h: the backup taken as the program starts
namespace pipeline {
struct PipelineState;  // assist/task_store.h: generation and rewrite results
struct MemoryControl;  // pipeline/memory_build.h: stop and pause of a memory build
struct RollUpLocks;    // pipeline/summaries.h: one summary roll-up of a book at a time
}  // namespace pipeline
namespace style {
struct DraftStore;  // style/style_draft.h: the style draft the assistants fill
}  // namespace style
namespace book {
struct ImportStore;  // book/import_store.h: import previews and uploads
}  // namespace book

struct App {
  std::filesystem::path dataDir;    // holds quillnest.db and backups/
  std::filesystem::path configDir;  // per-user settings kept outside the database
  std::unique_ptr<Database> db;
  // The model client's shared state.
  std::shared_ptr<ModelState> model;
  // The page channel.
  std::shared_ptr<EventBus> events;
  // What outlives a job: results waiting for the author, drafts, controls.
  std::shared_ptr<pipeline::PipelineState> pipelineState;
  std::shared_ptr<pipeline::MemoryControl> memoryControl;
  std::shared_ptr<style::DraftStore> styleDraft;
  std::shared_ptr<book::ImportStore> imports;
  std::shared_ptr<BackupState> backups;
  std::shared_ptr<pipeline::RollUpLocks> rollUpLocks;
  // The background tasks; declared last, so they stop first.
  std::shared_ptr<TaskRunner> tasks;
  // Set by the command line for one plain command: model text that command
  // streams goes here (stderr) as it arrives. Empty everywhere else.
  std::function<void(const std::string&)> consoleStream;
};

}  // namespace qn
