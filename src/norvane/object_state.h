// The schema and the record-to-state mapping of each object kind that has
// both a resource type and a data source. The resource declares the schema
// and reads its object back with the mapping; the kind's data source derives
// its schema from the same one (lookup.h) and writes the object it finds with
// the same mapping, so the two never drift. Stateless; safe from any thread.
#pragma once

#include "nvclient/ip.h"
#include "nvclient/network.h"
#include "nvclient/server.h"
#include "nvclient/sshkey.h"
#include "nvclient/storage.h"
#include "nvclient/template.h"
#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace nv::norvane {

// Each mapping sets the attributes of the record in order; a scalar that
// does not fit is skipped, and a failure to set `labels` is returned as
// "Error setting labels: %v".

// norvane_storage. The record does not carry the `template` block, so the
// mapping leaves it as the state holds it.
schema::SchemaMap StorageSchema();
nv::Error SetStorageState(schema::ResourceData& d, const nvclient::StorageProperties& p);

// norvane_network.
schema::SchemaMap NetworkSchema();
nv::Error SetNetworkState(schema::ResourceData& d, const nvclient::NetworkProperties& p);

// norvane_ipv4 and norvane_ipv6; `period` ends the two time descriptions
// ("." for IPv4, "" for IPv6). The mapping leaves `name` as the state holds
// it: the resource keeps the configured name.
schema::SchemaMap IpSchema(const char* period);
nv::Error SetIpState(schema::ResourceData& d, const nvclient::IpProperties& p);

// norvane_sshkey.
schema::SchemaMap SshkeySchema();
nv::Error SetSshkeyState(schema::ResourceData& d, const nvclient::SshkeyProperties& p);

// norvane_server (resource_norvane_server.cc). The storage and network sets
// fail as "Error setting storage: %v" and "Error setting network: %v".
schema::SchemaMap ServerSchema();
nv::Error SetServerState(schema::ResourceData& d, const nvclient::ServerProperties& p);

// Templates have no resource type: the schema is that of the record as the
// template look-ups return it (computed only, but `name`).
schema::SchemaMap TemplateSchema();
nv::Error SetTemplateState(schema::ResourceData& d, const nvclient::TemplateProperties& p);

}  // namespace nv::norvane
