// fake_model_service: the fake model service as a program, for browser tests
// and manual runs.
//
//   fake_model_service [--port N] [--script FILE.json] [--chat-text TEXT]
//                      [--exit-on-stdin-close]
//
// Prints "http://127.0.0.1:<port>" on stdout (one line, flushed) and serves
// until SIGINT/SIGTERM (or, with --exit-on-stdin-close, until stdin closes). Point a
// provider's base URL at that address + "/v1" (OpenAI-compatible) or at the
// address itself (Anthropic). The script format is FakeModelService::script;
// it can also be replaced at run time with POST /__script.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_model_service.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string scriptPath;
  std::string chatText;
  bool watchStdin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--script" && i + 1 < argc) {
      scriptPath = argv[++i];
    } else if (a == "--chat-text" && i + 1 < argc) {
      chatText = argv[++i];
    } else if (a == "--exit-on-stdin-close") {
      watchStdin = true;
    } else {
      std::cerr << "usage: fake_model_service [--port N] [--script FILE.json] [--chat-text TEXT] "
                   "[--exit-on-stdin-close]\n";
      return 2;
    }
  }
  try {
    qn::test::FakeModelService fake(port);
    if (!scriptPath.empty()) {
      std::ifstream in(scriptPath);
      std::stringstream ss;
      ss << in.rdbuf();
      const qn::Json doc = qn::parseJsonOrDiscard(ss.str());
      if (!in || !doc.is_object()) {
        std::cerr << "fake_model_service: cannot read script " << scriptPath << "\n";
        return 1;
      }
      fake.script(doc);
    }
    if (!chatText.empty()) fake.setDefaultChatText(chatText);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::cout << fake.baseUrl() << std::endl;
    if (watchStdin) {
      std::thread([] {
        char buf[256];
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        gStop = 1;
      }).detach();
    }
    while (gStop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_model_service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
