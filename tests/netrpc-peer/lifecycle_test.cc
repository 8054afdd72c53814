// The provider program driven through protocol 4 by the Go test host (real
// go-plugin, yamux, gob and net/rpc) as Terraform 0.11 drives it: create,
// diff, refresh, import, update, replacement and destroy of an SSH key, a
// storage and a server with that storage, against the emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kUser = "5a1d0c3e-2b4f-4e6a-8c9d-0e1f2a3b4c5d";
constexpr const char* kToken = "netrpc-lifecycle-token";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The emulator on a free port of 127.0.0.1, stopped with the fixture.
class Emulator {
 public:
  bool Start(const std::string& binary) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(binary.c_str(), binary.c_str(), "--port", "0", "--user", kUser, "--token", kToken,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[256] = {0};
    if (pid_ < 0 || out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr) return false;
    url_ = line;
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
    return url_.rfind("http://127.0.0.1:", 0) == 0;
  }
  ~Emulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string url_;
};

// Runs a shell command; returns its exit status and fills `out` with what it
// printed (stdout and stderr).
int RunShell(const std::string& command, std::string* out) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string CredentialsEnv(const Emulator& emulator) {
  return "env NORVANE_URL='" + emulator.url() + "' NORVANE_UUID='" + kUser + "' NORVANE_TOKEN='" +
         kToken + "' CHECKPOINT_DISABLE=1 ";
}

// The Go host, the provider and a fresh emulator, or a skip when the test
// is run without the programs' paths.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = Env("NETRPC_PEER");
    plugin_ = Env("NV_PROVIDER_PROGRAM");
    const std::string emulator_bin = Env("NV_EMULATOR");
    if (peer_.empty() || plugin_.empty() || emulator_bin.empty()) {
      GTEST_SKIP() << "NETRPC_PEER, NV_PROVIDER_PROGRAM or NV_EMULATOR is not set";
    }
    ASSERT_TRUE(emulator_.Start(emulator_bin)) << "the emulator did not start";
  }

  // Runs one of the Go host's scenarios ("netrpc-peer NAME PLUGIN [ARGS]"),
  // which checks the provider itself and prints "NAME: all checks passed".
  // Nothing it printed may hold the API token.
  void RunScenario(const std::string& name) {
    std::string out;
    const int status = RunShell(
        CredentialsEnv(emulator_) + "'" + peer_ + "' " + name + " '" + plugin_ + "'", &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(name + ": all checks passed"), std::string::npos) << out;
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  }

  std::string peer_;
  std::string plugin_;
  Emulator emulator_;
};

using NetrpcLifecycle = PeerTest;
using NetrpcFaults = PeerTest;

TEST_F(NetrpcLifecycle, GoHostDrivesTheProviderAgainstTheEmulator) { RunScenario("lifecycle"); }

// Every kind's create whose answer the API's connection loses after it has
// carried the create out: through protocol 4 too, the create reaches the
// API once and the object it made is the one in the state.
TEST_F(NetrpcLifecycle, LostCreateAnswersAreFoundOnceForEveryKind) { RunScenario("lost-create"); }

// A user of Terraform 0.11 moves to terraform 1.11: the state file that the
// old host wrote (version 3, flat attributes) is upgraded by the new host and
// handed to protocol 5's UpgradeResourceState as a flat map; planning the
// same configuration then finds nothing to change.
TEST_F(NetrpcLifecycle, StateWrittenThroughProtocol4PlansWithoutChangesOnANewerHost) {
  std::string which;
  if (RunShell("command -v terraform", &which) != 0) GTEST_SKIP() << "terraform is not on PATH";

  std::string state;
  ASSERT_EQ(
      RunShell(CredentialsEnv(emulator_) + "'" + peer_ + "' key-state '" + plugin_ + "' moved-key",
               &state),
      0)
      << state;
  // The document alone: after the plug-in's start-up lines, if any, and
  // before what go-plugin's yamux may log on stderr as the session closes
  // ("[ERR] yamux: Failed to write header ..."). Its closing brace is the
  // only one at the start of a line.
  const size_t open = state.find('{');
  ASSERT_NE(open, std::string::npos) << state;
  const size_t close = state.find("\n}", open);
  ASSERT_NE(close, std::string::npos) << state;
  state = state.substr(open, close + 2 - open);

  char tmpl[] = "/tmp/netrpc-upgrade-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  std::ofstream(dir / "terraform.tfstate") << state;
  std::ofstream(dir / "main.tf") << R"(terraform {
  required_providers {
    norvane = { source = "norvane/norvane" }
  }
}
provider "norvane" {}
resource "norvane_sshkey" "k" {
  name   = "moved-key"
  sshkey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N peer"
  labels = ["blue", "green"]
}
)";
  std::ofstream(dir / "cli.tfrc")
      << "provider_installation {\n  dev_overrides { \"norvane/norvane\" = \""
      << std::filesystem::path(plugin_).parent_path().string() << "\" }\n  direct {}\n}\n";
  const std::string tf = "cd '" + dir.string() + "' && " + CredentialsEnv(emulator_) +
                         "TF_CLI_CONFIG_FILE='" + (dir / "cli.tfrc").string() + "' terraform ";
  std::string out;
  // The old host named providers without a namespace.
  ASSERT_EQ(
      RunShell(tf +
                   "state replace-provider -auto-approve -no-color registry.terraform.io/-/norvane "
                   "norvane/norvane",
               &out),
      0)
      << out;
  out.clear();
  const int plan = RunShell(tf + "plan -detailed-exitcode -no-color -input=false", &out);
  EXPECT_EQ(plan, 0) << out;  // 2 would mean changes
  EXPECT_NE(out.find("No changes."), std::string::npos) << out;
  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

// Terraform 0.11 sends Plugin.Stop on Ctrl-C and waits for the running
// calls: a create whose request never completes must return at once,
// interrupted, with the new object's id kept (checked by the Go host).
TEST_F(NetrpcFaults, StopEndsAStalledCreateAndKeepsItsId) { RunScenario("interrupt"); }

// Timeouts travel in Meta: a create stalled past its create timeout fails
// with the limit named and the id kept, and a state whose Meta has only the
// delete timeout (or none) diffs to nothing (checked by the Go host).
TEST_F(NetrpcFaults, CreateTimeoutInMetaEndsAStalledCreate) { RunScenario("timeouts"); }

// Whether `pid` runs (a zombie waiting for its reaper does not).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// The host is SIGKILLed while the provider's create is in flight: the
// plug-in must notice and exit on its own, not linger with the API token.
TEST_F(NetrpcFaults, APluginWhoseHostIsKilledExits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t host = ::fork();
  if (host == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("NORVANE_URL", emulator_.url().c_str(), 1);
    ::setenv("NORVANE_UUID", kUser, 1);
    ::setenv("NORVANE_TOKEN", kToken, 1);
    ::setenv("CHECKPOINT_DISABLE", "1", 1);
    ::execl(peer_.c_str(), peer_.c_str(), "hold", plugin_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(host, 0);
  ::close(fds[1]);
  FILE* out = ::fdopen(fds[0], "r");
  ASSERT_NE(out, nullptr);
  pid_t plugin_pid = 0;
  std::string seen;
  char line[512];
  while (plugin_pid == 0 && std::fgets(line, sizeof line, out) != nullptr) {
    seen += line;
    std::sscanf(line, "plugin pid: %d", &plugin_pid);
  }
  std::fclose(out);
  if (plugin_pid <= 0) {
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    FAIL() << "the host printed no plug-in pid:\n" << seen;
  }
  ASSERT_TRUE(Running(plugin_pid));
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  ::waitpid(host, nullptr, 0);
  // Generous, for a loaded machine: what matters is that it ends on its own,
  // where it used to wait for minutes.
  for (int i = 0; i < 200 && Running(plugin_pid); ++i) ::usleep(100 * 1000);
  const bool lingered = Running(plugin_pid);
  if (lingered) ::kill(plugin_pid, SIGKILL);
  EXPECT_FALSE(lingered) << "the plug-in outlived its killed host";
}

}  // namespace
