// StdioCapture on POSIX systems: dup2 onto descriptors 1 and 2.
#include <unistd.h>

#include "plugin/os/stdio_capture.h"

namespace nv::plugin {

void StdioCapture::PointStandardStreams(int out, int err) {
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
}

}  // namespace nv::plugin
