// norvane-emulator: the norvane API on loopback, for trying configurations
// offline and for the end-to-end tests. Prints its base URL as the first line
// on stdout and runs until SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "emulator.h"
#include "http_server.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace nv::emulator;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  nv::Error e = ParseCommandLine(
      args,
      [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
      },
      &cl);
  if (!e.ok()) {
    std::fprintf(stderr, "norvane-emulator: %s\n", e.message().c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  // The signals are taken by sigwait below; every thread started from here
  // on inherits the blocked mask, so none of them is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Emulator emulator(cl.emulator);
  e = emulator.LoadStateFile();
  if (!e.ok()) {
    std::fprintf(stderr, "norvane-emulator: %s\n", e.message().c_str());
    return 1;
  }
  HttpServer server(emulator);
  e = server.Start(cl.server);
  if (!e.ok()) {
    std::fprintf(stderr, "norvane-emulator: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "norvane-emulator: serving the norvane API at %s for user %s\n",
               server.url().c_str(), cl.emulator.user_uuid.c_str());

  int sig = 0;
  sigwait(&stop_signals, &sig);
  emulator.Shutdown();
  server.Stop();
  e = emulator.SaveStateFile();
  if (!e.ok()) {
    std::fprintf(stderr, "norvane-emulator: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
