/*
 * Registers the commands, then gives the App a new instance of each shared service; the task
 * runner comes last because it is built from the App and the event bus made just before it.
 */
#include "host/app_services.h"

#include "assist/task_store.h"
#include "book/import_store.h"
#include "dbcmd/startup_backup.h"
#include "host/command_table.h"
#include "kernel/events.h"
#include "kernel/tasks.h"
#include "model/model_state.h"
#include "pipeline/memory_build.h"
#include "pipeline/summaries.h"
#include "style/style_draft.h"

namespace qn {

void startServices(App& app) {
  // Per the header, registration happens once per process, so each App a test builds may still
  // call this.
  installCommands();
  app.model = std::make_shared<ModelState>();
  app.events = std::make_shared<EventBus>();
  app.pipelineState = std::make_shared<pipeline::PipelineState>();
  app.memoryControl = std::make_shared<pipeline::MemoryControl>();
  app.styleDraft = std::make_shared<style::DraftStore>();
  app.imports = std::make_shared<book::ImportStore>();
  app.backups = std::make_shared<BackupState>();
  app.rollUpLocks = std::make_shared<pipeline::RollUpLocks>();
  app.tasks = std::make_shared<TaskRunner>(app, *app.events);
}

}  // namespace qn
