// The builders of every resource type and data source of the norvane
// provider, and their callbacks. Provider() assembles the builders into its
// tables; the callbacks are declared here too so that tests can drive them
// one at a time. Every builder returns a fresh definition; callbacks keep no
// state and may run concurrently on different handles.
#pragma once

#include "schema/resource_data.h"
#include "schema/schema.h"
#include "util/error.h"

namespace norvane {

using schema::Meta;
using schema::ResourceData;

// norvane_server
schema::Resource resourceNorvaneServer();
nv::Error resourceNorvaneServerCreate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneServerRead(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneServerUpdate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneServerDelete(ResourceData& d, const Meta& meta);
// At plan time: a warning when an in-place update shuts a running server down.
schema::Diagnostics resourceNorvaneServerPlanWarnings(const ResourceData& d);

// norvane_storage
schema::Resource resourceNorvaneStorage();
nv::Error resourceNorvaneStorageCreate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneStorageRead(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneStorageUpdate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneStorageDelete(ResourceData& d, const Meta& meta);

// norvane_network
schema::Resource resourceNorvaneNetwork();
nv::Error resourceNorvaneNetworkCreate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneNetworkRead(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneNetworkUpdate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneNetworkDelete(ResourceData& d, const Meta& meta);

// norvane_ipv4 and norvane_ipv6: separate creates, shared read, update, delete.
schema::Resource resourceNorvaneIpv4();
schema::Resource resourceNorvaneIpv6();
nv::Error resourceNorvaneIpv4Create(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneIpv6Create(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneIpRead(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneIpUpdate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneIpDelete(ResourceData& d, const Meta& meta);

// norvane_sshkey
schema::Resource resourceNorvaneSshkey();
nv::Error resourceNorvaneSshkeyCreate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneSshkeyRead(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneSshkeyUpdate(ResourceData& d, const Meta& meta);
nv::Error resourceNorvaneSshkeyDelete(ResourceData& d, const Meta& meta);

// Data sources. dataSourceNorvaneIp serves norvane_ipv4 and norvane_ipv6.
schema::Resource dataSourceNorvaneStorage();
schema::Resource dataSourceNorvaneNetwork();
schema::Resource dataSourceNorvaneIp();
schema::Resource dataSourceNorvaneSshkey();
schema::Resource dataSourceNorvaneTemplate();
nv::Error dataSourceNorvaneStorageRead(ResourceData& d, const Meta& meta);
nv::Error dataSourceNorvaneNetworkRead(ResourceData& d, const Meta& meta);
nv::Error dataSourceNorvaneIpRead(ResourceData& d, const Meta& meta);
nv::Error dataSourceNorvaneSshkeyRead(ResourceData& d, const Meta& meta);
nv::Error dataSourceNorvaneTemplateRead(ResourceData& d, const Meta& meta);

// Ephemeral resources: opened by the host during a run, never stored.
schema::EphemeralResource ephemeralNorvaneServerConsole();
nv::Error ephemeralNorvaneServerConsoleOpen(ResourceData& d, const Meta& meta);

}  // namespace norvane
