#include "host/command_table.h"

#include <mutex>

#include "kernel/commands.h"

namespace qn {

// Registration per record group; each lives beside its handlers.
void registerBookCommands(CommandRegistry& r);          // dbcmd/: projects, volumes, chapters
void registerBibleCommands(CommandRegistry& r);         // dbcmd/: characters, world, foreshadowing
void registerStoreCommands(CommandRegistry& r);         // dbcmd/: settings, summaries, revisions
void registerWritingStatsCommands(CommandRegistry& r);  // dbcmd/: words per day, goal, streak
void registerBackupCommands(CommandRegistry& r);        // dbcmd/: backups
void registerSampleCommands(CommandRegistry& r);        // book/: the sample project
void registerStylePresetCommands(CommandRegistry& r);   // style/: the built-in styles
void registerStyleAssistantCommands(CommandRegistry& r);  // style/: design assistants, draft
void registerServiceCommands(CommandRegistry& r);       // services/: vectors, secrets, files
void registerModelCommands(CommandRegistry& r);         // model/: providers, chat, catalogue
void registerUpdateCommands(CommandRegistry& r);        // update/: update check and install
void registerPipelineCommands(CommandRegistry& r);      // pipeline/: context, generation, rewrite
void registerReviewCommands(CommandRegistry& r);        // pipeline/: finalisation, proposals
void registerExportCommands(CommandRegistry& r);        // book/: export
void registerNumberingCommands(CommandRegistry& r);     // book/: a book's own chapter numbers
void registerImportCommands(CommandRegistry& r);        // book/: import of a whole book
void registerHostCommands(CommandRegistry& r);          // host/: the program itself
void registerWindowCommands(CommandRegistry& r);        // host/: the native window and its dialogs

void installCommands() {
  static std::once_flag once;
  std::call_once(once, [] {
    CommandRegistry& r = commandRegistry();
    registerBookCommands(r);
    registerBibleCommands(r);
    registerSampleCommands(r);
    registerStylePresetCommands(r);
    registerStoreCommands(r);
    registerWritingStatsCommands(r);
    registerBackupCommands(r);
    registerServiceCommands(r);
    registerModelCommands(r);
    registerTaskCommands(r);
    registerHostCommands(r);
    registerUpdateCommands(r);
    registerPipelineCommands(r);
    registerReviewCommands(r);
    registerStyleAssistantCommands(r);
    registerExportCommands(r);
    registerNumberingCommands(r);
    registerImportCommands(r);
    registerWindowCommands(r);
  });
}

}  // namespace qn
