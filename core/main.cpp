// quillnest: the 灯芯文坊 core.
//
//   quillnest call <command> ['<json arguments>']   run one command
//   quillnest                                       start the program
#include <cstring>
#include <iostream>
#include <string>

#include "host/cli.h"
#include "host/commands.h"
#include "host/startup.h"

namespace {

void usage() {
  std::cerr << "用法:\n"
               "  quillnest call <command> ['<json arguments>']\n"
               "  quillnest --version\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << qn::kAppVersion << "\n";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    usage();
    return 0;
  }
  auto app = qn::startApp();
  if (!app.ok()) {
    std::cerr << "启动失败: " << app.error() << "\n";
    return 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "call") == 0) {
    const std::string args = argc >= 4 ? argv[3] : "";
    return qn::runCallCommand(**app, argv[2], args, std::cout, std::cerr);
  }
  if (argc >= 2) {
    usage();
    return 2;
  }
  std::cout << qn::kAppName << " " << qn::kAppVersion << "\n"
            << "数据目录: " << (*app)->dataDir.string() << "\n";
  return 0;
}
