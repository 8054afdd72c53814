// The real host (terraform 1.11, when it is on PATH) driving the toy
// provider through protocol 5: create, plan empty after apply, in-place
// update with labels removed, replacement, deletion outside the host, import,
// validation messages, destroy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* kConfig = R"(terraform {
  required_providers { toy = { source = "example/toy" } }
}
provider "toy" {}
resource "toy_key" "k" {
  name     = "NAME"
  labels   = LABELS
  location = "LOCATION"
  disk { uuid = "d1" }
  disk {
    uuid = "d2"
    boot = true
  }
  timeouts { delete = "DELETE" }
}
data "toy_key" "look" { resource_id = toy_key.k.id }
output "status" { value = toy_key.k.status }
)";

class RealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    terraform_ = FindOnPath("terraform");
    if (terraform_.empty()) GTEST_SKIP() << "terraform is not on PATH";
    char tmpl[] = "/tmp/nv-tfplugin5-tf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/cli.tfrc")
        << "provider_installation {\n  dev_overrides { \"example/toy\" = \"" << NV_TOY_PROVIDER_DIR
        << "\" }\n  direct {}\n}\n";
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Configure(const std::string& name, const std::string& labels,
                 const std::string& location = "loc-1", const std::string& del = "5m") {
    std::string c = kConfig;
    auto put = [&](const std::string& key, const std::string& v) {
      c.replace(c.find(key), key.size(), v);
    };
    put("NAME", name);
    put("LABELS", labels);
    put("LOCATION", location);
    put("DELETE", del);
    std::ofstream(dir_ + "/main.tf") << c;
  }

  // Runs terraform in the work directory; returns its exit status and output.
  int Run(const std::string& args, std::string* output, const std::string& env = "TOY_TOKEN=tok") {
    const std::string cmd =
        "cd '" + dir_ + "' && env CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_CLI_CONFIG_FILE='" +
        dir_ + "/cli.tfrc' TOY_STORE='" + dir_ + "/store.json' " + env + " '" + terraform_ + "' " +
        args + " -no-color > '" + dir_ + "/out.txt' 2>&1";
    const int status = std::system(cmd.c_str());
    *output = ReadFile(dir_ + "/out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // `terraform plan -detailed-exitcode`: 0 no changes, 2 changes.
  int PlanCode(std::string* out) { return Run("plan -detailed-exitcode", out); }

  std::string terraform_;
  std::string dir_;
};

TEST_F(RealHost, LifeOfOneResource) {
  std::string out;
  Configure("one", R"(["b", "a"])");
  ASSERT_EQ(Run("apply -auto-approve", &out), 0) << out;
  EXPECT_NE(out.find("status = \"active\""), std::string::npos) << out;
  ASSERT_EQ(PlanCode(&out), 0) << out;

  Configure("two", "[]");  // update in place, every label removed
  ASSERT_EQ(PlanCode(&out), 2) << out;
  EXPECT_NE(out.find("update in-place"), std::string::npos) << out;
  ASSERT_EQ(Run("apply -auto-approve", &out), 0) << out;
  EXPECT_NE(ReadFile(dir_ + "/store.json").find("\"labels\":[]"), std::string::npos);
  ASSERT_EQ(PlanCode(&out), 0) << out;

  Configure("two", "[]", "loc-2");  // forces replacement
  ASSERT_EQ(PlanCode(&out), 2) << out;
  EXPECT_NE(out.find("# forces replacement"), std::string::npos) << out;
  ASSERT_EQ(Run("apply -auto-approve", &out), 0) << out;
  ASSERT_EQ(PlanCode(&out), 0) << out;

  // Deleted outside the host: the next plan recreates it without an error.
  const std::string store = ReadFile(dir_ + "/store.json");
  std::ofstream(dir_ + "/store.json") << "{}";
  ASSERT_EQ(PlanCode(&out), 2) << out;
  EXPECT_NE(out.find("will be created"), std::string::npos) << out;
  std::ofstream(dir_ + "/store.json") << store;

  // Import: the same object comes back, and only the timeouts (which no
  // import can know) differ from the configuration.
  ASSERT_EQ(Run("state rm toy_key.k", &out), 0) << out;
  ASSERT_EQ(Run("import toy_key.k key-two", &out), 0) << out;
  ASSERT_EQ(Run("state show toy_key.k", &out), 0) << out;
  EXPECT_NE(out.find("name     = \"two\""), std::string::npos) << out;
  EXPECT_NE(out.find("location = \"loc-2\""), std::string::npos) << out;
  // ... and that difference alone is an update of the state only (the plan
  // holds the timeouts as configured): the object is left as it was.
  ASSERT_EQ(PlanCode(&out), 2) << out;
  Configure("two", "[]", "loc-2", "7m");
  ASSERT_EQ(PlanCode(&out), 2) << out;
  const std::string before = ReadFile(dir_ + "/store.json");
  ASSERT_EQ(Run("apply -auto-approve", &out), 0) << out;
  EXPECT_EQ(ReadFile(dir_ + "/store.json"), before);
  ASSERT_EQ(PlanCode(&out), 0) << out;

  ASSERT_EQ(Run("destroy -auto-approve", &out), 0) << out;
  EXPECT_EQ(ReadFile(dir_ + "/store.json"), "{}");
}

TEST_F(RealHost, ValidationAndConfigurationErrorsNameTheAttribute) {
  std::string out;
  Configure("one", "[]", "loc-1", "5 minutes");
  EXPECT_EQ(Run("plan", &out), 1);
  EXPECT_NE(out.find("timeouts.delete: invalid duration \"5 minutes\""), std::string::npos) << out;
  Configure("one", "[]");
  EXPECT_EQ(Run("plan", &out, "TOY_TOKEN="), 1);
  EXPECT_NE(out.find("\"token\": required field is not set"), std::string::npos) << out;
  EXPECT_EQ(Run("plan", &out, "TOY_TOKEN=bad"), 1);
  EXPECT_NE(out.find("[Error] statuscode 401 returned: bad token"), std::string::npos) << out;
}

}  // namespace
