// How each kind's look-up finds and writes its objects: one LookupSpec per
// kind, built where the kind's data source lives, so that the single
// look-up (by UUID or name) and the list of the kind (list_lookup.h) share
// the keys, the schema and the record-to-state mapping. Each call builds a
// fresh spec; safe from any thread.
#pragma once

#include "norvane/lookup.h"
#include "nvclient/ip.h"
#include "nvclient/network.h"
#include "nvclient/server.h"
#include "nvclient/sshkey.h"
#include "nvclient/storage.h"
#include "nvclient/template.h"

namespace nv::norvane {

LookupSpec<nvclient::ServerProperties> ServerLookup();
LookupSpec<nvclient::StorageProperties> StorageLookup();
LookupSpec<nvclient::NetworkProperties> NetworkLookup();
// The addresses of `family` (4 or 6).
LookupSpec<nvclient::IpProperties> IpLookup(int family);
LookupSpec<nvclient::SshkeyProperties> SshkeyLookup();
LookupSpec<nvclient::TemplateProperties> TemplateLookup();

}  // namespace nv::norvane
