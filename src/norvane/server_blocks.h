// What the three files of norvane_server share: the callbacks that one file
// defines and another registers or calls, the storage and network blocks
// (their schemas and the reading of a block element's members), and the
// record of a failed power change. Stateless.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::norvane {

// The callbacks of norvane_server (resource_norvane_server.cc holds the read
// and the delete, resource_norvane_server_create.cc the create,
// resource_norvane_server_update.cc the update and the plan's warnings).
nv::Error resourceNorvaneServerCreate(schema::ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneServerRead(schema::ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneServerUpdate(schema::ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneServerDelete(schema::ResourceData& d, const nvclient::Client& client);
// At plan time: a warning when an in-place update shuts a running server down.
schema::Diagnostics resourceNorvaneServerPlanWarnings(const schema::ResourceData& d);

// How long an update waits for the guest to shut down before it forces the
// power off, unless the user sets `shutdown_timeout`.
inline constexpr std::chrono::minutes kDefaultShutdownTimeout{2};
// `shutdown_timeout` as a duration (a Go-style duration string).
schema::ValidationResult ValidateShutdownTimeout(const schema::Value& value, std::string_view key);
// The wait of `d`'s `shutdown_timeout`, or the default when it is not set.
std::chrono::milliseconds ShutdownTimeout(const schema::ResourceData& d);

schema::SchemaMap ServerStorageBlock();
schema::SchemaMap ServerNetworkBlock();

// One attachment as the user configures it in a storage or network block.
struct Attachment {
  std::string object_uuid;
  bool bootdevice = false;
};

// The attachments of a set of blocks (a list of objects), in the set's order.
std::vector<Attachment> Attachments(const schema::Value& blocks);

// After a power change that failed with `err`: records `power` as `likely`
// (what the server most probably is: not the state that was asked for) and
// then, unless the failure was a stop, reads the server so that the state
// holds what the platform reports. A failing read is logged, not returned:
// the power failure is the error the caller reports.
void RecordPowerAfterFailure(schema::ResourceData& d, const nvclient::Client& client,
                             nvclient::Power likely, const nv::Error& err);

}  // namespace nv::norvane
