// norvane_server update: decide whether the change needs the server off,
// send the changed properties, change the relations one request at a time,
// bring the server to the requested power state and read it back. A failed
// step ends the update; nothing done before it is rolled back.
#include <fmt/format.h>

#include <map>
#include <string>

#include "norvane/common.h"
#include "norvane/resources.h"
#include "norvane/server_blocks.h"
#include "nvclient/network.h"
#include "nvclient/server.h"

namespace norvane {
namespace {

// Raising cores or memory of a virtio server works while it runs; lowering
// them, any change on legacy hardware, and any change of the attached
// addresses, networks or storages need it off.
bool NeedsShutdown(const ResourceData& d) {
  const bool legacy = d.GetBool("legacy");
  bool needed = false;
  if (d.HasChange("cores")) {
    auto [before, after] = d.GetChange("cores");
    needed = after.AsInt() < before.AsInt() || legacy;
  }
  if (d.HasChange("memory")) {
    auto [before, after] = d.GetChange("memory");
    if (after.AsInt() < before.AsInt() || legacy) needed = true;
  }
  for (const char* relation : {"ipv4", "ipv6", "storage", "network"}) {
    if (d.HasChange(relation)) needed = true;
  }
  return needed;
}

// Old and new value of a string attribute.
std::pair<std::string, std::string> StringChange(const ResourceData& d, const char* key) {
  auto [before, after] = d.GetChange(key);
  return {before.AsString(), after.AsString()};
}

// The old image is detached before the new one is attached: a server left
// with both would make the read report either.
nv::Error UpdateIsoimage(const ResourceData& d, const nvclient::Client& client) {
  if (!d.HasChange("isoimage")) return {};
  auto [before, after] = StringChange(d, "isoimage");
  if (!before.empty()) {
    if (nv::Error err = client.UnlinkIsoimage(d.Id(), before); !err.ok()) return err;
  }
  if (!after.empty()) return client.LinkIsoimage(d.Id(), after);
  return {};
}

// Swaps the address of one family. Returns through *was_set whether the
// server had an address of this family before. As with the ISO image, the
// old address is detached before a new one is attached, so that the
// server keeps one address per family.
nv::Error UpdateAddress(const ResourceData& d, const nvclient::Client& client, const char* key,
                        bool* was_set) {
  auto [before, after] = StringChange(d, key);
  *was_set = !before.empty();
  if (!before.empty()) {
    if (nv::Error err = client.UnlinkIp(d.Id(), before); !err.ok()) return err;
  }
  if (!after.empty()) return client.LinkIp(d.Id(), after);
  return {};
}

// The addresses, and with them the public network: detached when the last
// address goes, attached when a first address comes.
nv::Error UpdateAddresses(const ResourceData& d, const nvclient::Client& client) {
  const bool v4_changed = d.HasChange("ipv4");
  const bool v6_changed = d.HasChange("ipv6");
  if (!v4_changed && !v6_changed) return {};

  bool attach_public = true;
  if (v4_changed) {
    bool had_v4 = false;
    if (nv::Error err = UpdateAddress(d, client, "ipv4", &had_v4); !err.ok()) return err;
    attach_public = !had_v4;
  }
  if (v6_changed) {
    bool had_v6 = false;
    if (nv::Error err = UpdateAddress(d, client, "ipv6", &had_v6); !err.ok()) return err;
    if (had_v6) attach_public = false;
  }

  if (d.GetString("ipv4").empty() && d.GetString("ipv6").empty()) {
    nvclient::Network pub;
    if (nv::Error err = client.GetNetworkPublic(&pub); !err.ok()) return err;
    if (nv::Error err = client.UnlinkNetwork(d.Id(), pub.Properties.ObjectUuid); !err.ok())
      return err;
  }
  if (attach_public) {
    nvclient::Network pub;
    if (nv::Error err = client.GetNetworkPublic(&pub); !err.ok()) return err;
    if (nv::Error err = client.LinkNetwork(d.Id(), pub.Properties.ObjectUuid, false); !err.ok())
      return err;
  }
  return {};
}

// Networks are few and cheap to re-attach: every old one is detached and
// every new one attached, so order and boot flags come out as configured.
nv::Error UpdateNetworks(const ResourceData& d, const nvclient::Client& client) {
  if (!d.HasChange("network")) return {};
  auto [before, after] = d.GetChange("network");
  for (const Attachment& n : Attachments(before)) {
    if (n.object_uuid.empty()) continue;
    if (nv::Error err = client.UnlinkNetwork(d.Id(), n.object_uuid); !err.ok()) return err;
  }
  for (const Attachment& n : Attachments(after)) {
    if (n.object_uuid.empty()) continue;
    if (nv::Error err = client.LinkNetwork(d.Id(), n.object_uuid, n.bootdevice); !err.ok())
      return err;
  }
  return {};
}

// Storages carry data, so only those that really change are touched:
// removed ones are detached, added ones attached, and a kept one whose boot
// flag changed is detached and attached again with the new flag.
nv::Error UpdateStorages(const ResourceData& d, const nvclient::Client& client) {
  if (!d.HasChange("storage")) return {};
  auto [before, after] = d.GetChange("storage");
  std::map<std::string, bool> old_boot, new_boot;
  for (const Attachment& s : Attachments(before)) old_boot.emplace(s.object_uuid, s.bootdevice);
  for (const Attachment& s : Attachments(after)) new_boot.emplace(s.object_uuid, s.bootdevice);

  for (const Attachment& s : Attachments(before)) {
    auto kept = new_boot.find(s.object_uuid);
    if (kept != new_boot.end() && kept->second == s.bootdevice) continue;
    if (nv::Error err = client.UnlinkStorage(d.Id(), s.object_uuid); !err.ok()) return err;
  }
  for (const Attachment& s : Attachments(after)) {
    auto kept = old_boot.find(s.object_uuid);
    if (kept != old_boot.end() && kept->second == s.bootdevice) continue;
    if (nv::Error err = client.LinkStorage(d.Id(), s.object_uuid, s.bootdevice); !err.ok())
      return err;
  }
  return {};
}

}  // namespace

nv::Error resourceNorvaneServerUpdate(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  const bool shutdown = NeedsShutdown(d);

  nvclient::ServerUpdateRequest req;
  req.Name = d.GetString("name");
  req.AvailablityZone = d.GetString("availability_zone");
  req.Labels = d.GetStrings("labels");
  req.Cores = d.GetInt("cores");
  req.Memory = d.GetInt("memory");

  if (shutdown) {
    if (nv::Error err = client->ShutdownServer(d.Id()); !err.ok()) return err;
  }
  // From here on the server may be off although the state says it runs: a
  // failing step records that, so the next plan proposes powering it on.
  auto failed = [&](const nv::Error& err) {
    if (shutdown) RecordPowerAfterFailure(d, meta, false, err);
    return err;
  };
  if (nv::Error err = client->UpdateServer(d.Id(), req); !err.ok()) return failed(err);
  if (nv::Error err = UpdateIsoimage(d, *client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateAddresses(d, *client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateNetworks(d, *client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateStorages(d, *client); !err.ok()) return failed(err);

  // Runs on every update: it powers the server on again after a shutdown,
  // and does nothing when the server already is as requested.
  const bool power = d.GetBool("power");
  if (nv::Error err = power ? client->StartServer(d.Id()) : client->ShutdownServer(d.Id());
      !err.ok()) {
    // Not the state asked for; the read (when it can run) says which it is.
    RecordPowerAfterFailure(d, meta, !power, err);
    return nv::Error::Failure(fmt::format("{} the server failed: {}",
                                          power ? "starting" : "shutting down", err.message()));
  }
  return resourceNorvaneServerRead(d, meta);
}

}  // namespace norvane
