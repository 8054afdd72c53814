// The norvane REST API on a Store: "/objects/..." and "/requests/<uuid>".
// Authentication, faults and the journal are the Emulator's business; these
// functions see only requests that passed. Not thread-safe: call with the
// store's lock held.
#pragma once

#include <cstdint>

#include "store.h"
#include "types.h"

namespace nv::emulator {

// What the API needs to know about the moment and the emulator's settings.
struct ApiContext {
  int64_t now_ms = 0;
  int64_t request_delay_ms = 0;  // creates report "done" this long after they were made
  int64_t power_delay_ms = 0;    // power switches and shutdowns take effect this late
  bool stall_create = false;     // a create made now never reports "done"
  bool ignore_shutdown = false;  // a shutdown made now is accepted and ignored
};

// Answers one API request. Sets *mutated when the store changed.
HttpResponse HandleApi(Store& store, const HttpRequest& request, const ApiContext& context,
                       bool* mutated);

}  // namespace nv::emulator
