/*
 * Checks how gRPC's own log lines become the plug-in's records: severity, message, source field,
 * and the lowering of an expected bind failure to debug. Most tests pass hand-built arguments
 * straight to Convert; the last one installs a LogRoute and logs through gRPC itself, so it covers
 * the whole path to the written JSON.
 */
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/grpc/log.h"

namespace nv::plugin::grpclog {
namespace {

// What chttp2_server.cc writes when its bind of a listening port fails.
constexpr char kBindFailure[] =
    "UNKNOWN:No address added out of total 1 resolved for '127.0.0.1:10000' "
    "{children:[UNKNOWN:Unable to configure socket {children:[UNKNOWN:Address already in use "
    "{syscall:\"bind\", errno:98}]}]}";

// The defaults give a long source path, so tests that look at the source can see its directories
// being cut off. The strings are borrowed, not copied.
gpr_log_func_args Args(gpr_log_severity severity, const char* message,
                       const char* file = "./src/core/ext/transport/chttp2/server/chttp2_server.cc",
                       int line = 1045) {
  return gpr_log_func_args{file, line, severity, message};
}

TEST(GrpcLog, SeverityToLevel) {
  EXPECT_EQ(LevelOf(GPR_LOG_SEVERITY_DEBUG), Level::kDebug);
  EXPECT_EQ(LevelOf(GPR_LOG_SEVERITY_INFO), Level::kInfo);
  EXPECT_EQ(LevelOf(GPR_LOG_SEVERITY_ERROR), Level::kError);
}

TEST(GrpcLog, LineKeepsMessageAndNamesTheSourceByBaseName) {
  Line line = Convert(Args(GPR_LOG_SEVERITY_INFO, "hello"));
  EXPECT_EQ(line.level, Level::kInfo);
  EXPECT_EQ(line.message, "hello");
  ASSERT_EQ(line.fields.size(), 1u);
  EXPECT_EQ(line.fields[0].key, "source");
  EXPECT_EQ(std::get<std::string>(line.fields[0].value), "chttp2_server.cc:1045");

  // Without a file there is no source field at all, rather than an empty one; a null message
  // becomes empty text.
  Line bare = Convert(Args(GPR_LOG_SEVERITY_ERROR, "x", nullptr, 0));
  EXPECT_TRUE(bare.fields.empty());
  EXPECT_EQ(Convert(Args(GPR_LOG_SEVERITY_ERROR, nullptr)).message, "");
}

TEST(GrpcLog, BindFailureIsDebugOnlyWhileExpectedOnThisThread) {
  struct Case {
    const char* message;
    bool expected;
    Level want;
  };
  const std::vector<Case> cases = {
      {kBindFailure, false, Level::kError},
      {kBindFailure, true, Level::kDebug},
      {"Address already in use", true, Level::kDebug},
      {"Failed to create channel due to invalid creds", true, Level::kError},
      {"Failed to create channel due to invalid creds", false, Level::kError},
  };
  for (const Case& c : cases) {
    // Rebuilt on each pass, so an expectation ends with its own case and cannot leak into the
    // next. The credentials rows show that it lowers only bind failures, not every error.
    std::optional<ExpectBindFailure> scope;
    if (c.expected) scope.emplace();
    EXPECT_EQ(Convert(Args(GPR_LOG_SEVERITY_ERROR, c.message)).level, c.want) << c.message;
  }
  // An expected failure on one thread does not hide another thread's error.
  ExpectBindFailure scope;
  // Starts at debug, so the error level checked below can only have come from the other thread.
  Level other = Level::kDebug;
  std::thread([&] { other = Convert(Args(GPR_LOG_SEVERITY_ERROR, kBindFailure)).level; }).join();
  EXPECT_EQ(other, Level::kError);
}

TEST(GrpcLog, RouteWritesGrpcLinesAsRecords) {
  std::vector<std::string> lines;
  RecordLog records([&](std::string_view line) { lines.emplace_back(line); });
  // gRPC drops lines below its verbosity before they reach a log function, so the info line needs
  // this lowered threshold.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
  int error_line = 0;
  {
    LogRoute route(&records);
    // gpr_log records the line it is called from, so the call must stay directly below this one.
    error_line = __LINE__ + 1;
    gpr_log(GPR_ERROR, "broken %d", 7);
    gpr_log(GPR_INFO, "note");
  }
  // Set back before the assertions, since a failed ASSERT leaves the test at once and would keep
  // the global setting for later tests.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  ASSERT_EQ(lines.size(), 2u);
  nlohmann::json first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["@level"], "error");
  EXPECT_EQ(first["@message"], "broken 7");
  EXPECT_EQ(first["source"], "grpc_log_test.cc:" + std::to_string(error_line));
  EXPECT_TRUE(first.contains("@timestamp"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["@level"], "info");
}

}  // namespace
}  // namespace nv::plugin::grpclog
