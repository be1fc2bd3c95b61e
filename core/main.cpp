// quillnest: the 灯芯文坊 core.
//
//   quillnest [--browser | --no-browser] [--port N]  serve the program on 127.0.0.1
//
// Without a flag the program opens its own window (host/window_gtk.h) on the
// desktop; --browser opens a browser tab instead, --no-browser only prints
// the address (servers without a display, the browser tests). Without a
// display the window falls back to printing the address.
//   quillnest call <command> ['<json arguments>' | -]   run one command (- : arguments from stdin)
//
// Serving: one process per data directory (host/instance.h). A second
// launch brings the running one's window to the front (or opens its page)
// and ends without touching the database. The serving process ends on SIGINT/SIGTERM, or replaces itself
// after an update was installed (restart_app).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ids.h"
#include "common/owner_only.h"
#include "dbcmd/startup_backup.h"
#include "host/cli.h"
#include "host/command_table.h"
#include "kernel/commands.h"
#include "host/instance.h"
#include "kernel/process.h"
#include "host/proxy_source.h"
#include "host/server.h"
#include "host/start_trace.h"
#include "host/startup.h"
#include "host/window.h"
#ifdef QN_HAVE_WINDOW
#include "host/desktop_env.h"
#include "host/window_gtk.h"
#endif

namespace {

namespace fs = std::filesystem;

void usage() {
  std::cerr << "用法:\n"
               "  quillnest [--browser | --no-browser] [--port N]\n"
               "  quillnest call <command> ['<json arguments>' | -]\n"
               "  quillnest --version\n";
}

enum class Shell { Window, Browser, PrintOnly };

struct ServeArgs {
  Shell shell = Shell::Window;
  bool automation = false;  // the window driven by WebKitWebDriver (tests)
  int port = 0;
};

bool parseServeArgs(int argc, char** argv, ServeArgs& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-browser") {
      out.shell = Shell::PrintOnly;
    } else if (a == "--browser") {
      out.shell = Shell::Browser;
    } else if (a == "--automation") {
      out.automation = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || p < 1 || p > 65535) return false;
      out.port = static_cast<int>(p);
    } else {
      return false;
    }
  }
  return true;
}

void showUrl(const std::string& url, bool openBrowser) {
  std::cout << url << std::endl;
  if (!openBrowser) return;
  auto dir = qn::resolveDataDir();
  auto opened = dir.ok() ? qn::openInBrowser(url, *dir) : qn::Status(dir.takeError());
  if (!opened.ok()) std::cerr << opened.error() << "，请手动打开上面的地址\n";
}

// The port of the last run, kept in <data dir>/quillnest.port. A page keeps
// what the author typed while the program was away in its browser storage,
// which belongs to the page's origin (address and port): starting on the
// same port again lets the new page find that text. 0 when none is known.
int rememberedPort(const fs::path& dataDir) {
  std::ifstream in(dataDir / "quillnest.port");
  long p = 0;
  if (!(in >> p) || p < 1024 || p > 65535) return 0;
  return static_cast<int>(p);
}

void rememberPort(const fs::path& dataDir, int port) {
  const fs::path file = dataDir / "quillnest.port";
  const fs::path part = dataDir / "quillnest.port.part";
  qn::ensureOwnerOnlyFile(part);  // like every file of the data folder: the owner's alone
  {
    std::ofstream out(part, std::ios::trunc);
    out << port << "\n";
    if (!out) return;  // only a convenience: the next run takes a free port
  }
  std::error_code ec;
  fs::rename(part, file, ec);
}

// The window's settings in the environment, made before the core's start
// runs beside the desktop connection on another thread.
void prepareShell(const ServeArgs& args) {
#ifdef QN_HAVE_WINDOW
  if (args.shell == Shell::Window) qn::prepareDesktopEnvironment();
#else
  (void)args;
#endif
}

// Connects to the desktop when the window is wanted; without one the
// address is printed instead.
void chooseShell(int& argc, char**& argv, ServeArgs& args) {
  if (args.shell != Shell::Window) return;
#ifdef QN_HAVE_WINDOW
  const std::string why = qn::openDesktop(argc, argv);
  if (why.empty()) return;
  std::cerr << why << "，改为只打印地址：请在浏览器中打开下面的地址\n";
  args.shell = Shell::PrintOnly;
#else
  (void)argc;
  (void)argv;
  args.shell = Shell::Browser;  // built without a window of its own
#endif
}

// The serving core: the database (legacy data, migrations), the bridge
// server listening, the lock record published. "" when it runs, else why not.
struct Core {
  std::unique_ptr<qn::App> app;
  std::unique_ptr<qn::BridgeServer> server;
};

std::string startCore(const fs::path& dataDir, qn::InstanceLock& lock, const ServeArgs& args,
                      const std::optional<qn::ResumeInfo>& resume, bool windowWanted, Core& out) {
  auto app = qn::startApp();
  if (!app.ok()) return app.error();
  qn::traceStart("database open");
  out.app = std::move(*app);
  qn::ServerOptions opts;
  opts.port = resume ? resume->port : args.port;
  opts.token = resume ? resume->token : std::string();
  opts.uiDir = qn::defaultUiDir();
  // Without a port asked for, the last run's port first, else a free one.
  const bool preferred = opts.port == 0;
  if (preferred) opts.port = rememberedPort(dataDir);
  auto server = std::make_unique<qn::BridgeServer>(*out.app, opts);
  qn::setServing(true);  // restart_app may come with the first request
  auto started = server->start();
  if (!started.ok() && preferred && opts.port != 0) {
    server.reset();
    opts.port = 0;
    server = std::make_unique<qn::BridgeServer>(*out.app, opts);
    started = server->start();
  }
  if (!started.ok()) return started.error();
  qn::traceStart("server listening");
  if (preferred) rememberPort(dataDir, server->port());
  if (auto s = lock.publish(server->port(), server->token(), server->localToken()); !s.ok()) return s.error();
  out.server = std::move(server);
  // The database is idle until the window's page asks for it: the
  // start-up backup is taken now (the page's boot collects it). A server
  // without the window backs up when a page boots, as before, so starts
  // without any page do not push older backups out.
  if (windowWanted) qn::beginStartupBackup(*out.app);
  return {};
}

int serve(int argc, char** argv, ServeArgs args) {
  qn::traceStart("main");
  qn::executablePath();  // remember it before an update replaces the file
  auto resume = qn::takeResumeInfo();
  qn::handleTerminationSignals();
  qn::applySystemProxy();  // the desktop's proxy for the model services, unless one is set
  prepareShell(args);
  const std::vector<std::string> argvCopy(argv, argv + argc);

  auto dataDir = qn::prepareDataDir();
  if (!dataDir.ok()) {
    std::cerr << "启动失败: " << dataDir.error() << "\n";
    return 1;
  }
  auto claim = qn::claimInstance(*dataDir, false, std::chrono::seconds(10));
  if (!claim.ok()) {
    std::cerr << "启动失败: " << claim.error() << "\n";
    return 1;
  }
  auto& lock = claim->lock;
  if (!lock) {
    chooseShell(argc, argv, args);
    const auto& running = claim->running;
    if (args.shell == Shell::Window && qn::focusRunningWindow(running.port, running.token)) return 0;
    showUrl(running.url(), args.shell != Shell::PrintOnly && !resume);
    return 0;
  }
  qn::traceStart("instance claimed");

  // The core starts while the desktop connection is made: neither waits
  // for the other, and the window's page can load as soon as both are done.
  Core core;
  std::string failure;
  const bool windowWanted = args.shell == Shell::Window;  // read before chooseShell may change it
  std::thread coreStart([&] { failure = startCore(*dataDir, *lock, args, resume, windowWanted, core); });
  chooseShell(argc, argv, args);
  qn::traceStart("desktop opened");
  coreStart.join();
  if (!failure.empty()) {
    std::cerr << "启动失败: " << failure << "\n";
    return 1;
  }
  auto& server = core.server;
  qn::ExitRequest why = qn::ExitRequest::None;
#ifdef QN_HAVE_WINDOW
  if (args.shell == Shell::Window) {
    why = qn::runNativeWindow({server->port(), server->token(), core.app->configDir, args.automation});
  }
#endif
  if (why == qn::ExitRequest::None) {
    showUrl(server->url(), args.shell == Shell::Browser && !resume);
    why = qn::waitForExit();
  }
  qn::setServing(false);
  const int port = server->port();
  const std::string token = server->token();
  server.reset();       // no request runs any more
  qn::finishStartupBackup(*core.app);
  core.app.reset();  // tasks cancelled and joined, database closed
  if (why == qn::ExitRequest::Restart) {
    lock.reset();
    auto s = qn::execRestart(argvCopy, port, token);
    std::cerr << s.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qn::prepareStandardStreams();
  qn::installCommands();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << qn::kAppVersion << "\n";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    usage();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "call") == 0) {
    const std::string args = qn::readCallArgs(argc >= 4 ? argv[3] : "", std::cin);
    return qn::callMain(argv[2], args, std::cout, std::cerr);
  }
  ServeArgs serveArgs;
  if (!parseServeArgs(argc, argv, serveArgs)) {
    usage();
    return 2;
  }
  return serve(argc, argv, serveArgs);
}
