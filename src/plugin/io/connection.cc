#include "plugin/io/connection.h"

// What every system shares of the connection; the reads and writes are in
// connection_posix.cc and connection_win.cc.

namespace nv::plugin {

nv::Error Connection::Write(std::string_view data) { return Write(data, kNoLimit); }

}  // namespace nv::plugin
