// Background tasks: long work (generation, finalisation, rewrite, style
// assistants, character designer, connection test, update download) runs on
// a worker thread while the page stays responsive.
//
// Invariants:
// - One job per kind. Starting a kind whose job is running fails with
//   "已有任务正在进行"; the last job of each kind stays listed after it ends.
// - `start_<kind>` answers at once with the running job's state.
// - Every state change is published as a `task` event and every piece of
//   streamed text as a `delta` event, in order; both are published under the
//   runner's lock, so a page that subscribes through subscribe() sees a
//   `hello` snapshot followed by exactly the changes made after it.
// - A job is bound to the project named by its `projectId` argument (or to
//   none); the state carries it, and the page neither shows nor applies a
//   result while another project is current.
// - cancel raises the job's CancelToken; a job that then stops with an error,
//   or any job that stops with a Cancelled error, ends "cancelled" with the
//   error "已取消" (kCancelledMessage) — a quiet stop, not a failure.
// - A failed job keeps its error whole, as a command's failure reaches the
//   page: `error` (the message), `errorKind` (Conflict, Service, …) and
//   `partialText` when a model stream was cut after some text arrived. The
//   page decides by the kind, never by the words.
//
// Pipelines plug in through registerTaskKind: the kind's function gets a
// TaskContext (app, arguments, project, cancellation, delta and progress
// reporting) and returns the result JSON or an error.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/cancel.h"

namespace qn {

inline constexpr const char* kTaskBusy = "已有任务正在进行";

class TaskRunner;

// What a running job may use and report.
class TaskContext {
 public:
  App& app() const { return app_; }
  const Json& args() const { return args_; }
  const std::optional<std::string>& projectId() const { return projectId_; }
  const std::string& taskId() const { return taskId_; }
  const std::string& kind() const { return kind_; }
  // For model calls and downloads: raised by cancel_task.
  CancelToken* cancelToken() const { return cancel_.get(); }
  bool cancelled() const;

  // Appends streamed text to the job's text and publishes a `delta`.
  void emitDelta(std::string_view text);
  // Empties the streamed text (a retried stream starts again).
  void resetText();
  // Replaces the progress record: { "step", "message", ...extra }.
  void setProgress(const std::string& step, const std::string& message,
                   const Json& extra = Json::object());
  // Publishes any other event (for example `update_progress`).
  void publish(const std::string& type, const Json& data);

 private:
  friend class TaskRunner;
  TaskContext(App& app, TaskRunner& runner, std::string taskId, std::string kind, Json args,
              std::optional<std::string> projectId, std::shared_ptr<CancelToken> cancel)
      : app_(app),
        runner_(runner),
        taskId_(std::move(taskId)),
        kind_(std::move(kind)),
        args_(std::move(args)),
        projectId_(std::move(projectId)),
        cancel_(std::move(cancel)) {}

  App& app_;
  TaskRunner& runner_;
  std::string taskId_;
  std::string kind_;
  Json args_;
  std::optional<std::string> projectId_;
  std::shared_ptr<CancelToken> cancel_;
};

using TaskFn = std::function<Result<Json>(TaskContext&)>;

struct TaskKindDef {
  std::string kind = {};           // "generation", "connection_test", …
  std::vector<ArgDef> args = {};  // checked by the dispatcher for start_<kind>
  TaskFn run = {};
  // When set, asked before a job starts; its error is start_<kind>'s answer
  // and no job starts (a generation past the day's usage limit).
  std::function<Status(App&, const Json&)> admit = {};
};

// Adds `start_<kind>` to the registry (no database lock: the job's own
// commands take it) and makes the kind known to cancel_task.
void registerTaskKind(CommandRegistry& r, TaskKindDef def);

// The kinds registered so far.
std::vector<std::string> taskKinds();

class TaskRunner {
 public:
  TaskRunner(App& app, EventBus& bus) : app_(app), bus_(bus) {}
  ~TaskRunner();  // cancels running jobs and waits for them
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts a job of `kind`; the state of the running job, or kTaskBusy.
  Result<Json> start(const std::string& kind, const Json& args, TaskFn fn);
  // Raises the cancellation of the running job of `kind`, if any.
  void cancel(const std::string& kind);
  // Every job's state (the last job of each kind), by kind.
  Json list() const;
  // A subscription whose first event is `hello` with every job's state.
  std::shared_ptr<Subscription> subscribe();
  // Waits until the job with this id has ended; its final state.
  Json waitFor(const std::string& taskId);

  // Work a command does in its own call (an export, a backup), listed and
  // published as a job of `kind` while it runs so that the page shows it
  // beside the others; it cannot be cancelled. The id of the job begun, or
  // nothing when a job of that kind is running (the work goes ahead
  // untracked).
  std::optional<std::string> beginTracked(const std::string& kind, const std::optional<std::string>& projectId,
                                          const std::string& step, const std::string& message);
  // Ends the tracked job: "done" with the work's summary as its result, or
  // "failed" with its error.
  void endTracked(const std::string& kind, const std::string& id, const Result<Json>& outcome);

 private:
  friend class TaskContext;
  struct Job {
    std::string id;
    std::string kind;
    std::optional<std::string> projectId;
    std::string status = "running";
    Json progress;  // null or object
    std::string text;
    Json result;
    std::optional<Error> error;  // set when the job has failed or was cancelled
    int64_t startedAt = 0;
    std::optional<int64_t> endedAt;
    std::shared_ptr<CancelToken> cancel;
    std::thread thread;
    Json toJson() const;
  };

  void run(const std::string& kind, const std::string& id, TaskContext ctx, TaskFn fn);
  // The job with this id while it is still the current one of its kind.
  Job* findLocked(const std::string& kind, const std::string& id);
  void publishStateLocked(const Job& job);

  App& app_;
  EventBus& bus_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, Job> jobs_;  // by kind
};

// The runner of an app (built by startServices).
TaskRunner& tasksOf(App& app);

// Work a command does in its own call, tracked for its length:
//   TrackedWork track(app, "export", projectId, "writing", "正在导出…");
//   … track.done({{"fileName", name}}) or track.failed(error);
// A scope left without either ends the job failed. Nothing is tracked for
// an app without a task runner (a one-shot `quillnest call`).
class TrackedWork {
 public:
  TrackedWork(App& app, std::string kind, const std::optional<std::string>& projectId, const std::string& step,
              const std::string& message);
  ~TrackedWork();
  TrackedWork(const TrackedWork&) = delete;
  TrackedWork& operator=(const TrackedWork&) = delete;
  void done(Json summary);
  void failed(const Error& error);

 private:
  void end(const Result<Json>& outcome);
  App& app_;
  std::string kind_;
  std::optional<std::string> id_;
};

}  // namespace qn
