// The real host (terraform 1.11, when it is on PATH) starting the test
// plug-in: automatic mutual TLS, the handshake, the JSON records and stdio
// reaching the host's log, and a clean exit. The test plug-in serves no
// provider, so the host's first provider call fails as unimplemented; that
// failure is itself the proof that the host got through TLS to the server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "plugin/grpc/tls.h"

namespace nv::plugin {
namespace {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t colon = rest.find(':', start);
    std::string dir = rest.substr(start, colon - start);
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

class RealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    terraform_ = FindOnPath("terraform");
    if (terraform_.empty()) GTEST_SKIP() << "terraform is not on PATH";
    char tmpl[] = "/tmp/nv-plugin-tf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::mkdir((dir_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/work").c_str(), 0755), 0);
    WriteFile(dir_ + "/cli.tfrc",
              "provider_installation {\n  dev_overrides {\n    \"norvane/norvane\" = \"" + dir_ +
                  "/bin\"\n  }\n  direct {}\n}\n");
    WriteFile(
        dir_ + "/work/main.tf",
        "terraform {\n  required_providers {\n    norvane = { source = \"norvane/norvane\" }\n"
        "  }\n}\nprovider \"norvane\" {}\n");
  }

  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Installs `script` as the provider program and runs `terraform plan`;
  // returns the host's log.
  std::string Plan(const std::string& script) {
    WriteFile(dir_ + "/bin/terraform-provider-norvane", script, 0755);
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH")),
                                    "HOME=" + dir_,
                                    "CHECKPOINT_DISABLE=1",
                                    "TF_IN_AUTOMATION=1",
                                    "TF_CLI_CONFIG_FILE=" + dir_ + "/cli.tfrc",
                                    "TF_LOG=trace",
                                    "NV_TESTBIN_OUTPUT=1"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    WriteFile(dir_ + "/plan.sh",
              "#!/bin/sh\nexec '" + terraform_ + "' -chdir='" + dir_ +
                  "/work' plan -no-color -input=false\n",
              0755);
    testing::ChildProcess tf(dir_ + "/plan.sh", env);
    EXPECT_NE(tf.Wait(), 0);  // no provider service: the schema call must fail
    return tf.Stderr();
  }

  static bool Has(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
  }

  std::string terraform_;
  std::string dir_;
};

TEST_F(RealHost, ConnectsOverMutualTlsAndLetsThePluginGoCleanly) {
  std::string log = Plan("#!/bin/sh\nexec '" NV_SERVE_TESTBIN "'\n");
  EXPECT_TRUE(Has(log, "provider: configuring client automatic mTLS")) << log;
  EXPECT_TRUE(Has(log, "configuring server automatic mTLS")) << log;
  // The host parsed our JSON record (it prints the pairs in no fixed order).
  EXPECT_TRUE(Has(log, "provider.terraform-provider-norvane: plugin address: ")) << log;
  EXPECT_TRUE(Has(log, " address=127.0.0.1:")) << log;
  EXPECT_TRUE(Has(log, " network=tcp")) << log;
  EXPECT_TRUE(Has(log, "provider: using plugin: version=5")) << log;
  // The provider call went through TLS and reached our server.
  EXPECT_TRUE(Has(log, "GetProviderSchema: error=\"rpc error: code = Unimplemented")) << log;
  // The logger's line reaches the host's log. (Whether the captured stdout
  // and stderr make it depends on how soon the host hangs up after the failed
  // schema call; the process tests check that path without a race.)
  EXPECT_TRUE(Has(log, "[INFO] testbin serving")) << log;
  EXPECT_TRUE(Has(log, "provider: plugin process exited")) << log;
  EXPECT_FALSE(Has(log, "failed to exit gracefully")) << log;
}

TEST_F(RealHost, AServerTrustingAnotherClientCertificateRefusesTheHost) {
  // The plug-in is told to trust a stranger's certificate instead of the
  // host's: the host's connection must then be refused.
  tls::ServerCertificate stranger;
  ASSERT_TRUE(tls::GenerateServerCertificate(std::chrono::system_clock::now(), &stranger).ok());
  WriteFile(dir_ + "/stranger.pem", stranger.cert_pem);
  std::string log =
      Plan("#!/bin/sh\nPLUGIN_CLIENT_CERT=\"$(cat '" + dir_ +
           "/stranger.pem')\"\nexport PLUGIN_CLIENT_CERT\nexec '" NV_SERVE_TESTBIN "'\n");
  EXPECT_TRUE(Has(log, "provider: using plugin: version=5")) << log;
  // The same call that reaches the server with the right trust (and fails
  // there as unimplemented) now never gets through: the server ends the TLS
  // handshake on the host's certificate.
  EXPECT_FALSE(Has(log, "code = Unimplemented")) << log;
  EXPECT_TRUE(Has(log, "GetProviderSchema: error=\"rpc error: code = Unavailable")) << log;
}

}  // namespace
}  // namespace nv::plugin
