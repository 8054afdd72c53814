// norvane_server update: decide whether the change needs the server off,
// send the changed properties, change the relations one request at a time,
// bring the server to the requested power state and read it back. A failed
// step ends the update; nothing done before it is rolled back.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <string>
#include <vector>

#include "norvane/common.h"
#include "norvane/server_blocks.h"
#include "nvclient/network.h"
#include "nvclient/server.h"
#include "schema/duration.h"
#include "util/strings.h"

namespace nv::norvane {
namespace {

// Why an update needs the server off, one phrase per cause in the order
// they are checked; none when it can keep running. Raising cores or memory
// of a virtio server works while it runs; lowering them, any change on
// legacy hardware, and any change of the attached addresses, networks or
// storages need it off. At plan time a value not known yet may still turn
// out to need it: such a phrase comes with `certain` false.
struct ShutdownReason {
  std::string text;
  bool certain = true;
};

// cores and memory: lowered, or changed at all on legacy hardware.
void SizeReason(const ResourceData& d, const char* key, const char* is, const char* changes,
                bool legacy, std::vector<ShutdownReason>* out) {
  if (!d.HasChange(key)) return;
  if (!d.IsKnown(key)) {
    out->push_back({fmt::format("{} {} not known until apply", key, is), false});
    return;
  }
  auto [before, after] = d.GetChange(key);
  if (after.AsInt() < before.AsInt()) {
    out->push_back(
        {fmt::format("{} {} lowered from {} to {}", key, is, before.AsInt(), after.AsInt())});
  } else if (legacy) {
    out->push_back({fmt::format("{} {} from {} to {} on legacy hardware", key, changes,
                                before.AsInt(), after.AsInt())});
  }
}

std::vector<ShutdownReason> ShutdownReasons(const ResourceData& d) {
  const bool legacy = d.GetBool("legacy");
  std::vector<ShutdownReason> out;
  SizeReason(d, "cores", "are", "change", legacy, &out);
  SizeReason(d, "memory", "is", "changes", legacy, &out);
  for (const char* relation : {"ipv4", "ipv6", "storage", "network"}) {
    if (!d.HasChange(relation)) continue;
    // Blocks added or removed are a change even while their ids are unknown.
    auto [before, after] = d.GetChange(relation);
    const bool certain =
        d.IsKnown(relation) || before.AsElements().size() != after.AsElements().size();
    out.push_back({fmt::format("{} changes", relation), certain});
  }
  return out;
}

bool NeedsShutdown(const ResourceData& d) { return !ShutdownReasons(d).empty(); }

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
    if (nv::Error err =
            client.LinkNetwork(d.Id(), pub.Properties.ObjectUuid, nvclient::BootDevice::kNo);
        !err.ok())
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
    if (nv::Error err =
            client.LinkNetwork(d.Id(), n.object_uuid, nvclient::BootDeviceIf(n.bootdevice));
        !err.ok())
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
    if (nv::Error err =
            client.LinkStorage(d.Id(), s.object_uuid, nvclient::BootDeviceIf(s.bootdevice));
        !err.ok())
      return err;
  }
  return {};
}

}  // namespace

schema::ValidationResult ValidateShutdownTimeout(const schema::Value& value, std::string_view key) {
  schema::ValidationResult r;
  if (!schema::ParseDuration(value.AsString())) {
    r.errors.push_back(fmt::format(
        "{}: {} is not a duration (a number with a unit, such as \"30s\", \"2m\" or \"1m30s\")",
        key, nv::GoQuote(value.AsString())));
  }
  return r;
}

std::chrono::milliseconds ShutdownTimeout(const schema::ResourceData& d) {
  const std::string text = d.GetString("shutdown_timeout");
  if (text.empty()) return kDefaultShutdownTimeout;
  // Validated before: a value that does not parse never gets this far.
  return schema::ParseDuration(text).value_or(kDefaultShutdownTimeout);
}

schema::Diagnostics resourceNorvaneServerPlanWarnings(const ResourceData& d) {
  // A server that is off now is not stopped by anything the update does.
  if (!d.GetChange("power").first.AsBool()) return {};
  const std::vector<ShutdownReason> reasons = ShutdownReasons(d);
  if (reasons.empty()) return {};
  bool certain = false;
  std::vector<std::string> texts;
  for (const ShutdownReason& r : reasons) {
    certain = certain || r.certain;
    texts.push_back(r.text);
  }
  const char* after = !d.IsKnown("power")  ? "brings it to the configured power state"
                      : d.GetBool("power") ? "starts it again"
                                           : "leaves it off";
  std::string summary =
      fmt::format("norvane_server {}: this change {} the running server down and {}: {}",
                  nv::GoQuote(d.GetChange("name").first.AsString()), certain ? "shuts" : "may shut",
                  after, fmt::join(texts, ", "));
  // Not known yet, the wait is said to be the default's.
  const std::string wait = schema::FormatDuration(
      d.IsKnown("shutdown_timeout") ? ShutdownTimeout(d) : kDefaultShutdownTimeout);
  return {schema::WarningDiagnostic(
      std::move(summary), {},
      fmt::format("The platform changes these only on a stopped server: lowering cores or memory, "
                  "changing either on legacy hardware, and changing ipv4, ipv6, network or "
                  "storage. The update waits up to {} (shutdown_timeout) for the guest to shut "
                  "down, and then forces the power off.",
                  wait))};
}

nv::Error resourceNorvaneServerUpdate(ResourceData& d, const nvclient::Client& client) {
  const bool shutdown = NeedsShutdown(d);

  nvclient::ServerUpdateRequest req;
  req.Name = d.GetString("name");
  req.AvailablityZone = d.GetString("availability_zone");
  req.Labels = d.GetStrings("labels");
  req.Cores = d.GetInt("cores");
  req.Memory = d.GetInt("memory");

  // Unset, the client's own power wait applies (2 minutes unless the
  // provider's settings shorten it).
  const bool own_grace = !d.GetString("shutdown_timeout").empty();
  const std::chrono::milliseconds grace = ShutdownTimeout(d);
  auto shut_down = [&] {
    return own_grace ? client.ShutdownServer(d.Id(), grace) : client.ShutdownServer(d.Id());
  };
  if (shutdown) {
    if (nv::Error err = shut_down(); !err.ok()) return err;
  }
  // From here on the server may be off although the state says it runs: a
  // failing step records that, so the next plan proposes powering it on.
  auto failed = [&](const nv::Error& err) {
    if (shutdown) RecordPowerAfterFailure(d, client, nvclient::Power::kOff, err);
    return err;
  };
  if (nv::Error err = client.UpdateServer(d.Id(), req); !err.ok()) return failed(err);
  if (nv::Error err = UpdateIsoimage(d, client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateAddresses(d, client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateNetworks(d, client); !err.ok()) return failed(err);
  if (nv::Error err = UpdateStorages(d, client); !err.ok()) return failed(err);

  // Runs on every update: it powers the server on again after a shutdown,
  // and does nothing when the server already is as requested.
  const bool power = d.GetBool("power");
  if (nv::Error err = power ? client.StartServer(d.Id()) : shut_down(); !err.ok()) {
    // Not the state asked for; the read (when it can run) says which it is.
    RecordPowerAfterFailure(d, client, nvclient::PowerIf(!power), err);
    return nv::Error::Failure(fmt::format("{} the server failed: {}",
                                          power ? "starting" : "shutting down", err.message()));
  }
  return resourceNorvaneServerRead(d, client);
}

}  // namespace nv::norvane
