// State a module keeps per App beside the App itself (job stores, drafts),
// made on first use and living as long as the App's task runner: an entry
// whose runner is gone belonged to an App that no longer exists, whose
// address may have been reused, and is replaced by a fresh one.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "host/app.h"
#include "host/tasks.h"

namespace qn {

template <class T>
std::shared_ptr<T> runnerScoped(App& app) {
  struct Entry {
    std::weak_ptr<TaskRunner> runner;
    std::shared_ptr<T> state;
  };
  static std::mutex mu;
  static std::map<const App*, Entry> entries;
  tasksOf(app);
  std::lock_guard<std::mutex> lock(mu);
  for (auto it = entries.begin(); it != entries.end();) {
    it = it->second.runner.expired() ? entries.erase(it) : std::next(it);
  }
  Entry& e = entries[&app];
  if (!e.state || e.runner.lock() != app.tasks) {
    e.runner = app.tasks;
    e.state = std::make_shared<T>();
  }
  return e.state;
}

}  // namespace qn
