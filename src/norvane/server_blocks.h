// The storage and network blocks of norvane_server: their schemas and the
// reading of a block element's members. Shared by the server's schema, read,
// create and update; stateless.
#pragma once

#include <string>
#include <vector>

#include "schema/resource_data.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace norvane {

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
void RecordPowerAfterFailure(schema::ResourceData& d, const schema::Meta& meta, bool likely,
                             const nv::Error& err);

}  // namespace norvane
