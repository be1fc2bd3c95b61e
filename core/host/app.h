// App: the state every command runs against — the data directory and the
// shared connection. Built once at start (host/startup.h) or by tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/database.h"

namespace qn {

class EventBus;    // host/events.h
class TaskRunner;  // host/tasks.h
struct ModelState;  // model/model_state.h

struct App {
  std::filesystem::path dataDir;    // holds quillnest.db and backups/
  std::filesystem::path configDir;  // per-user settings kept outside the database
  std::unique_ptr<Database> db;
  // The model client's shared state (model/model_state.h), made on first
  // use; declared before the tasks, which may still use it while stopping.
  std::shared_ptr<ModelState> model;
  // The page channel and the background tasks, made on first use
  // (eventsOf, tasksOf). Declared after db: running tasks stop first.
  std::shared_ptr<EventBus> events;
  std::shared_ptr<TaskRunner> tasks;
  // Set by the command line for one plain command: model text that command
  // streams goes here (stderr) as it arrives. Empty everywhere else.
  std::function<void(const std::string&)> consoleStream;
};

}  // namespace qn
