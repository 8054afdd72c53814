// gRPC's own log output as the plug-in server's records: while a LogRoute
// lives, every line that gRPC writes (at the verbosity that GRPC_VERBOSITY
// selects, errors only by default) becomes one hclog record at the matching
// level instead of an unformatted line on stderr. Safe from any thread;
// gRPC logs from its own threads too.
#pragma once

#include <grpc/support/log.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugin/serve/hclog.h"

namespace nv::plugin::grpclog {

// The record level of a gRPC severity: debug, info, error.
Level LevelOf(gpr_log_severity severity);

// The record of one gRPC line: its level (see ExpectBindFailure) and its
// fields (the source file's base name and line, as "chttp2_server.cc:1045").
struct Line {
  Level level;
  std::string message;
  std::vector<Field> fields;
};
Line Convert(const gpr_log_func_args& args);

// Installs the route on construction; on destruction gRPC's lines go to
// stderr again, as one record each. Only one route may live at a time;
// `records` must outlive it.
class LogRoute {
 public:
  explicit LogRoute(RecordLog* records);
  ~LogRoute();
  LogRoute(const LogRoute&) = delete;
  LogRoute& operator=(const LogRoute&) = delete;
};

// While one lives on a thread, gRPC's report that it could not bind a
// listening port (a port that another process took after our probe found it
// free; the caller then moves on to the next port) is recorded at debug
// level: it is expected and handled, not an error of the plug-in.
class ExpectBindFailure {
 public:
  ExpectBindFailure();
  ~ExpectBindFailure();
  ExpectBindFailure(const ExpectBindFailure&) = delete;
  ExpectBindFailure& operator=(const ExpectBindFailure&) = delete;
};

}  // namespace nv::plugin::grpclog
