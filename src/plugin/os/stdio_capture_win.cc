// StdioCapture on Windows: _dup2 onto descriptors 1 and 2 (the C runtime's
// pipes of MakePipe). The process's standard handles are pointed at the same
// pipes, so that what writes through the Windows API rather than the C
// runtime is captured too.
#include <io.h>
#include <windows.h>

#include "plugin/os/stdio_capture.h"

namespace nv::plugin {

void StdioCapture::PointStandardStreams(int out, int err) {
  ::_dup2(out, 1);
  ::_dup2(err, 2);
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
}

}  // namespace nv::plugin
