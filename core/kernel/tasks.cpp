/*
 * Runs background jobs, at most one running per kind, and publishes their states on the event bus.
 * A start_<kind> command added by registerTaskKind calls start, which replaces the kind's Job
 * under mu_ and launches run on a new thread. run calls the kind's function, records done,
 * cancelled or failed, publishes the state and notifies ended_ for waitFor. TaskContext methods
 * reach the Job under the same mutex by kind and id, so a context whose job was replaced changes
 * nothing. beginTracked and endTracked list work done on the caller's own thread the same way.
 */
#include "kernel/tasks.h"

#include "kernel/usage_scope.h"

#include <exception>

#include "common/ids.h"
#include "kernel/app_info.h"

namespace qn {

namespace {

std::mutex& kindsMutex() {
  static std::mutex mu;
  return mu;
}

std::vector<std::string>& kindList() {
  static std::vector<std::string> kinds;
  return kinds;
}

}  // namespace

// ---- kinds ----

void registerTaskKind(CommandRegistry& r, TaskKindDef def) {
  {
    std::lock_guard<std::mutex> lock(kindsMutex());
    kindList().push_back(def.kind);
  }
  // The handler outlives def, so it captures copies; admit, when set, can refuse before any job
  // exists.
  const std::string kind = def.kind;
  TaskFn fn = std::move(def.run);
  auto admit = std::move(def.admit);
  r.add({.name = "start_" + kind,
         .args = std::move(def.args),
         .usesDb = false,
         .handler = [kind, fn, admit](App& app, const Json& args) -> Result<Json> {
           if (admit) QN_TRY(admit(app, args));
           return tasksOf(app).start(kind, args, fn);
         }});
}

std::vector<std::string> taskKinds() {
  std::lock_guard<std::mutex> lock(kindsMutex());
  return kindList();
}

// ---- context ----

bool TaskContext::cancelled() const { return cancel_->cancelled(); }

// Appending and publishing under mu_ keeps deltas in the order of job->text; a job that has ended
// or been replaced ignores late text.
void TaskContext::emitDelta(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(runner_.mu_);
  TaskRunner::Job* job = runner_.findLocked(kind_, taskId_);
  if (job == nullptr || job->status != "running") return;
  job->text.append(text);
  runner_.bus_.publish("delta",
                       Json{{"taskId", taskId_}, {"kind", kind_}, {"text", std::string(text)}});
}

void TaskContext::resetText() {
  std::lock_guard<std::mutex> lock(runner_.mu_);
  TaskRunner::Job* job = runner_.findLocked(kind_, taskId_);
  if (job == nullptr || job->status != "running") return;
  job->text.clear();
  runner_.publishStateLocked(*job);
}

// Keys of an object extra are merged last, so they can override step and message; an extra that is
// not an object is ignored.
void TaskContext::setProgress(const std::string& step, const std::string& message,
                              const Json& extra) {
  Json p{{"step", step}, {"message", message}};
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
  }
  std::lock_guard<std::mutex> lock(runner_.mu_);
  TaskRunner::Job* job = runner_.findLocked(kind_, taskId_);
  if (job == nullptr || job->status != "running") return;
  job->progress = std::move(p);
  runner_.publishStateLocked(*job);
}

// Publishes without mu_ and without checking that the job is still running.
void TaskContext::publish(const std::string& type, const Json& data) {
  runner_.bus_.publish(type, data);
}

// ---- runner ----

Json TaskRunner::Job::toJson() const {
  Json out{{"id", id},
           {"kind", kind},
           {"projectId", projectId ? Json(*projectId) : Json(nullptr)},
           {"status", status},
           {"progress", progress},
           {"text", text},
           {"result", result},
           {"error", error ? Json(error->message) : Json(nullptr)},
           {"errorKind", error ? Json(kindName(error->kind)) : Json(nullptr)},
           {"startedAt", startedAt},
           {"endedAt", endedAt ? Json(*endedAt) : Json(nullptr)}};
  // partialText appears only when the error has some; the other absent fields are written as null.
  if (error && !error->partialText.empty()) out["partialText"] = error->partialText;
  return out;
}

// Threads are joined outside the lock because each run takes mu_ to record its end.
TaskRunner::~TaskRunner() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [kind, job] : jobs_) {
      if (job.status == "running") job.cancel->cancel();
      if (job.thread.joinable()) threads.push_back(std::move(job.thread));
    }
  }
  for (auto& t : threads) t.join();
}

// A kind keeps only its latest job, so a different id means the asked-for job was replaced.
TaskRunner::Job* TaskRunner::findLocked(const std::string& kind, const std::string& id) {
  auto it = jobs_.find(kind);
  if (it == jobs_.end() || it->second.id != id) return nullptr;
  return &it->second;
}

void TaskRunner::publishStateLocked(const Job& job) { bus_.publish("task", job.toJson()); }

Result<Json> TaskRunner::start(const std::string& kind, const Json& args, TaskFn fn) {
  std::thread previous;
  Json state;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job& job = jobs_[kind];
    // A Job made by jobs_[kind] has an empty id but status running, hence the id check.
    if (!job.id.empty() && job.status == "running") return busyError(kTaskBusy);
    // The previous job of this kind has published its end; its thread is
    // only returning. Join it outside the lock.
    previous = std::move(job.thread);
    // The thread was moved out first: assigning over a joinable std::thread would call
    // std::terminate.
    job = Job{};
    job.id = newUuid();
    job.kind = kind;
    auto pid = args.find("projectId");
    if (pid != args.end() && pid->is_string()) job.projectId = pid->get<std::string>();
    job.startedAt = nowMs();
    job.cancel = std::make_shared<CancelToken>();
    TaskContext ctx(app_, *this, job.id, kind, args, job.projectId, job.cancel);
    publishStateLocked(job);
    state = job.toJson();
    // The running state is published and copied before the thread exists, and the thread's state
    // and delta reports need mu_, so they come after it.
    job.thread = std::thread(&TaskRunner::run, this, kind, job.id, std::move(ctx), std::move(fn));
  }
  if (previous.joinable()) previous.join();
  return state;
}

void TaskRunner::run(const std::string& kind, const std::string& id, TaskContext ctx, TaskFn fn) {
  Result<Json> r = err("");
  // The job's model requests are counted for its kind, book and chapter.
  const Json& chapter = ctx.args().contains("chapterId") ? ctx.args()["chapterId"] : Json();
  // projectId becomes empty when absent, and the chapter is empty unless chapterId is a string.
  UsageScope usage({.kind = kind,
                    .projectId = ctx.projectId().value_or(""),
                    .chapterId = chapter.is_string() ? chapter.get<std::string>() : ""});
  try {
    r = fn(ctx);
  } catch (const std::exception& e) {
    r = err(std::string("内部错误: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(mu_);
  Job* job = findLocked(kind, id);
  if (job == nullptr) return;
  job->endedAt = nowMs();
  if (r.ok()) {
    job->status = "done";
    job->result = std::move(r.value());
  } else if (ctx.cancelled() || r.cancelled()) {
    job->status = "cancelled";
    job->error = cancelledError();
  } else {
    job->status = "failed";
    job->error = r.takeError();
  }
  publishStateLocked(*job);
  ended_.notify_all();
}

// Only raises the token; the job ends later through run, when its function notices.
void TaskRunner::cancel(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = jobs_.find(kind);
  if (it != jobs_.end() && it->second.status == "running") it->second.cancel->cancel();
}

Json TaskRunner::list() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json out = Json::array();
  for (const auto& [kind, job] : jobs_) {
    if (!job.id.empty()) out.push_back(job.toJson());
  }
  return out;
}

// Snapshot and subscription happen under mu_, as do state and delta publishing, so no change falls
// between hello and the first live event.
std::shared_ptr<Subscription> TaskRunner::subscribe() {
  std::lock_guard<std::mutex> lock(mu_);
  Json tasks = Json::array();
  for (const auto& [kind, job] : jobs_) {
    if (!job.id.empty()) tasks.push_back(job.toJson());
  }
  Json hello{{"version", kAppVersion}, {"tasks", std::move(tasks)}};
  return bus_.subscribe(Event{"hello", dumpJson(hello)});
}

// Only the id is known, so every kind is searched; unknown or replaced ids give null, and each
// wake rechecks the status.
Json TaskRunner::waitFor(const std::string& taskId) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const Job* found = nullptr;
    for (const auto& [kind, job] : jobs_) {
      if (job.id == taskId) found = &job;
    }
    if (found == nullptr) return Json(nullptr);
    if (found->status != "running") return found->toJson();
    ended_.wait(lock);
  }
}

std::optional<std::string> TaskRunner::beginTracked(const std::string& kind,
                                                     const std::optional<std::string>& projectId,
                                                     const std::string& step, const std::string& message) {
  std::thread previous;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job& job = jobs_[kind];
    // No thread is started: the job stays running until endTracked, and nothing here watches its
    // token.
    if (!job.id.empty() && job.status == "running") return std::nullopt;
    previous = std::move(job.thread);
    job = Job{};
    job.id = newUuid();
    job.kind = kind;
    job.projectId = projectId;
    job.startedAt = nowMs();
    job.progress = Json{{"step", step}, {"message", message}};
    job.cancel = std::make_shared<CancelToken>();
    publishStateLocked(job);
    id = job.id;
  }
  if (previous.joinable()) previous.join();
  return id;
}

void TaskRunner::endTracked(const std::string& kind, const std::string& id, const Result<Json>& outcome) {
  std::lock_guard<std::mutex> lock(mu_);
  Job* job = findLocked(kind, id);
  // Ending an already ended or replaced job does nothing, so a second end is harmless.
  if (job == nullptr || job->status != "running") return;
  job->endedAt = nowMs();
  job->progress = nullptr;
  if (outcome.ok()) {
    job->status = "done";
    job->result = outcome.value();
  } else {
    job->status = "failed";
    job->error = outcome.failure();
  }
  publishStateLocked(*job);
  ended_.notify_all();
}

TaskRunner& tasksOf(App& app) { return *app.tasks; }

// ---- tracked work ----

TrackedWork::TrackedWork(App& app, std::string kind, const std::optional<std::string>& projectId,
                         const std::string& step, const std::string& message)
    : app_(app), kind_(std::move(kind)) {
  // Without a task runner id_ stays empty and end does nothing.
  if (app_.tasks) id_ = app_.tasks->beginTracked(kind_, projectId, step, message);
}

// Ends the job failed unless done or failed already ran, since end resets id_.
TrackedWork::~TrackedWork() { end(err("未完成")); }

void TrackedWork::done(Json summary) { end(Result<Json>(std::move(summary))); }

void TrackedWork::failed(const Error& error) { end(Result<Json>(error)); }

void TrackedWork::end(const Result<Json>& outcome) {
  if (!id_) return;
  app_.tasks->endTracked(kind_, *id_, outcome);
  id_.reset();
}

}  // namespace qn
