// The storage and network blocks of norvane_server: their schemas and the
// reading of a block element's members. Shared by the server's schema, read,
// create and update; stateless.
#pragma once

#include <string>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"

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

}  // namespace norvane
