// norvane_server: the definition, the read that maps a server record into
// the state, and the delete. The create and the update live in
// resource_norvane_server_create.cc and resource_norvane_server_update.cc.
#include <fmt/format.h>

#include "norvane/common.h"
#include "norvane/registry.h"
#include "norvane/server_blocks.h"
#include "norvane/validators.h"
#include "nvclient/server.h"
#include "schema/duration.h"
#include "util/log.h"

namespace nv::norvane {
namespace {

using schema::Value;

}  // namespace

// The keys here are the contract for the whole resource: SetServerState writes them by the same
// names, and the create and update read them back. shutdown_timeout is the exception on the read
// side, since the platform's record has no value for it and the state keeps what the configuration
// says. A setting marked ForceNew is one that the update request does not carry.
schema::SchemaMap ServerSchema() {
  schema::SchemaMap s;
  s["name"] = String()
                  .Required()
                  .Validate(ValidateNonEmptyName)
                  .Description(
                      "The human-readable name of the object. It supports the full UTF-8 charset, "
                      "with a maximum of 64 characters");
  // Zero and negative sizes are refused at validation, before a request goes out. A change is made
  // in place, but lowering the value, say from 8 to 4, makes the update shut the server down
  // first; the same holds for cores.
  s["memory"] = Int()
                    .Required()
                    .Validate(schema::IntAtLeast(1))
                    .Description("The amount of server memory in GB.");
  s["cores"] =
      Int().Required().Validate(schema::IntAtLeast(1)).Description("The number of server cores.");
  // The default makes a left-out location compare as kDefaultLocationUuid. Removing the setting
  // from a server placed elsewhere therefore plans a replacement, not a server that stays where it
  // is.
  s["location_uuid"] = String()
                           .Optional()
                           .ForceNew()
                           .Default(Value::String(std::string(kDefaultLocationUuid)))
                           .Validate(ValidateUuid)
                           .Description("Helps to identify which datacenter an object belongs to.");
  s["hardware_profile"] =
      String()
          .Optional()
          .ForceNew()
          .Default(Value::String("default"))
          .Validate(ValidateHardwareProfile)
          .Description(
              "The emulated hardware of the server (one of default, legacy, nested, cisco_csr, "
              "sophos_utm, f5_bigip, q35). A change replaces the server.");
  // As a set, the blocks have no order that matters. The create sends those with bootdevice in its
  // one request and links the others afterwards, one by one.
  s["storage"] = SetOf(ServerStorageBlock())
                     .Optional()
                     .MaxItems(8)
                     .Description(
                         "The storages attached to the server, at most 8; mark the one to boot "
                         "from with bootdevice.");
  // The limit counts private networks alone, because NetworkBlocks leaves the public one out of
  // the state.
  s["network"] =
      SetOf(ServerNetworkBlock())
          .Optional()
          .MaxItems(7)
          .Description(
              "The private networks attached to the server, at most 7. The public network is "
              "attached on its own whenever the server has an IPv4 or IPv6 address.");
  // An empty string is accepted and means no address: the create skips it, and the read stores an
  // empty string when the server has none, so the two compare equal.
  s["ipv4"] = String()
                  .Optional()
                  .Validate(ValidateUuidOrEmpty)
                  .Description("The UUID of the IPv4 address attached to the server.");
  s["ipv6"] = String()
                  .Optional()
                  .Validate(ValidateUuidOrEmpty)
                  .Description("The UUID of the IPv6 address attached to the server.");
  s["isoimage"] = String()
                      .Optional()
                      .Validate(ValidateUuidOrEmpty)
                      .Description("The UUID of the ISO image attached to the server.");
  // Computed beside Optional lets a plan without this setting keep the recorded value. The update
  // ends by bringing the server to whatever this holds, so a default of true or false here would
  // start or stop servers whose configuration never mentions power.
  s["power"] = Bool().Optional().Computed().Description(
      "The power state of the server: true to keep it running, false to keep it off. Left out, the "
      "server keeps the state the platform gives it.");
  s["current_price"] =
      Float().Computed().Description("The price for the current period since the last bill.");
  s["auto_recovery"] = Bool().Computed().Description(
      "If the server should be auto-started in case of a failure (default=true).");
  // Each update request carries the zone. Left out of the configuration, it goes back to the
  // platform as the last read recorded it.
  s["availability_zone"] =
      String()
          .Optional()
          .Computed()
          .Validate(ValidateAvailabilityZone)
          .Description("Defines which Availability-Zone the Server is placed.");
  s["console_token"] = String().Computed().Sensitive().Description(
      "The token that opens the server's remote console. Treat it as a secret: the state keeps "
      "it. With Terraform 1.10 or later, the ephemeral resource `norvane_server_console` reads "
      "it without storing it.");
  // The update and the plan warning read this from the state to decide on a shutdown. With it
  // true, raising cores from 2 to 4 needs the server off; with it false, only lowering them does.
  s["legacy"] = Bool().Computed().Description(
      "Legacy-Hardware emulation instead of virtio hardware. If enabled, hotplugging cores, "
      "memory, storage, network, etc. will not work, but the server will most likely run every x86 "
      "compatible operating system. This mode comes with a performance penalty, as emulated "
      "hardware does not benefit from the virtio driver infrastructure.");
  s["usage_in_minutes_memory"] =
      Int().Computed().Description("The server's memory usage in minutes.");
  s["usage_in_minutes_cores"] = Int().Computed().Description("The server's core usage in minutes.");
  s["labels"] = Labels();
  // No schema default: a state written before the setting existed plans no
  // change for it; left out, the wait is the default all the same.
  s["shutdown_timeout"] =
      String()
          .Optional()
          .Validate(ValidateShutdownTimeout)
          .Description(fmt::format(
              "How long an update that must stop the running server waits for the guest to shut "
              "down before it forces the power off, as a duration such as \"30s\" or \"10m\"; "
              "\"0s\" forces it off at once. Left out, {}.",
              schema::FormatDuration(kDefaultShutdownTimeout)));
  return s;
}

namespace {

// The keys match ServerStorageBlock one for one, so a field added to that schema needs its value
// here too. A server without storages gives an empty set.
Value StorageBlocks(const std::vector<nvclient::ServerStorage>& storages) {
  std::vector<Value> blocks;
  for (const auto& s : storages) {
    blocks.push_back(Value::Object({
        {"object_uuid", Value::String(s.ObjectUuid)},
        {"bootdevice", Value::Bool(s.BootDevice)},
        {"create_time", Value::String(s.CreateTime)},
        {"controller", Value::Int(s.Controller)},
        {"target", Value::Int(s.Target)},
        {"lun", Value::Int(s.Lun)},
        {"license_product_no", Value::Int(s.LicenseProductNo)},
        {"bus", Value::Int(s.Bus)},
        {"object_name", Value::String(s.ObjectName)},
        {"storage_type", Value::String(s.StorageType)},
        {"last_used_template", Value::String(s.LastUsedTemplate)},
        {"capacity", Value::Int(s.Capacity)},
    }));
  }
  return Value::Set(std::move(blocks));
}

// The attachment to the public network is the platform's doing (it follows
// the addresses), so it has no block of its own.
Value NetworkBlocks(const std::vector<nvclient::ServerNetwork>& networks) {
  std::vector<Value> blocks;
  for (const auto& n : networks) {
    // Kept in, this attachment would be a block that no configuration contains, and plans would
    // propose to remove it. A server with an IPv4 address and one private network reports two
    // attachments and yields one block.
    if (n.PublicNet) continue;
    blocks.push_back(Value::Object({
        {"object_uuid", Value::String(n.ObjectUuid)},
        {"bootdevice", Value::Bool(n.BootDevice)},
        {"create_time", Value::String(n.CreateTime)},
        {"mac", Value::String(n.Mac)},
        {"firewall", Value::String(n.Firewall)},
        {"firewall_template_uuid", Value::String(n.FirewallTemplateUuid)},
        {"object_name", Value::String(n.ObjectName)},
        {"network_type", Value::String(n.NetworkType)},
        {"ordering", Value::Int(n.Ordering)},
        {"partner_uuid", Value::String(n.PartnerUuid)},
    }));
  }
  return Value::Set(std::move(blocks));
}

}  // namespace

// Runs as the last stage of a read, on a record already fetched. Failures to store labels, storage
// or network end it with an error, and the fields written before that point stay written.
nv::Error SetServerState(ResourceData& d, const nvclient::ServerProperties& p) {
  SetQuietly(d, "name", Value::String(p.Name));
  SetQuietly(d, "memory", Value::Int(p.Memory));
  SetQuietly(d, "cores", Value::Int(p.Cores));
  SetQuietly(d, "hardware_profile", Value::String(p.HardwareProfile));
  SetQuietly(d, "location_uuid", Value::String(p.LocationUuid));
  // Replaces whatever the state held, including the guess that RecordPowerAfterFailure stores
  // before it reads.
  SetQuietly(d, "power", Value::Bool(p.Power));
  SetQuietly(d, "current_price", Value::Float(p.CurrentPrice));
  SetQuietly(d, "availability_zone", Value::String(p.AvailablityZone));
  SetQuietly(d, "auto_recovery", Value::Bool(p.AutoRecovery));
  SetQuietly(d, "console_token", Value::String(p.ConsoleToken));
  SetQuietly(d, "legacy", Value::Bool(p.Legacy));
  SetQuietly(d, "usage_in_minutes_memory", Value::Int(p.UsageInMinutesMemory));
  SetQuietly(d, "usage_in_minutes_cores", Value::Int(p.UsageInMinutesCores));
  if (nv::Error err = SetLabels(d, p.Labels); !err.ok()) return err;

  const nvclient::ServerRelations& rel = p.Relations;
  if (nv::Error err = d.Set("storage", StorageBlocks(rel.Storages)); !err.ok()) {
    return nv::Error::Failure("Error setting storage: " + err.message());
  }
  if (nv::Error err = d.Set("network", NetworkBlocks(rel.Networks)); !err.ok()) {
    return nv::Error::Failure("Error setting network: " + err.message());
  }

  // One address of each family goes through this resource; should the
  // platform report more, the last one listed wins.
  std::string ipv4, ipv6;
  // Both strings start empty and stay so for a family without an address; a family other than 4 or
  // 6 is passed over.
  for (const auto& ip : rel.PublicIps) {
    if (ip.Family == 4) ipv4 = ip.ObjectUuid;
    if (ip.Family == 6) ipv6 = ip.ObjectUuid;
  }
  // Written even when empty, so that an address detached outside Terraform disappears from the
  // state and the next plan shows the difference.
  SetQuietly(d, "ipv4", Value::String(ipv4));
  SetQuietly(d, "ipv6", Value::String(ipv6));

  std::string iso;
  // Each pass overwrites the one before, so the last image listed is recorded, and an empty list
  // leaves the string empty.
  for (const auto& image : rel.IsoImages) iso = image.ObjectUuid;
  SetQuietly(d, "isoimage", Value::String(iso));
  return {};
}

// Users set object_uuid and bootdevice only; the other fields are filled from the platform's
// record by StorageBlocks.
schema::SchemaMap ServerStorageBlock() {
  schema::SchemaMap s;
  s["object_uuid"] =
      String().Required().Validate(ValidateUuid).Description("The UUID of the storage to attach.");
  // With the default, a flag left out equals one written as false. The update compares this flag
  // and detaches and re-attaches a kept storage when it differs, so the two must not look like a
  // change.
  s["bootdevice"] = Bool()
                        .Optional()
                        .Default(Value::Bool(false))
                        .Description("Whether the server boots from this storage.");
  s["object_name"] = String().Computed().Description("The storage's name.");
  s["capacity"] = Int().Computed().Description("The storage's capacity in GB.");
  s["controller"] = Int().Computed().Description("The controller number of the attachment.");
  s["bus"] = Int().Computed().Description("The bus number of the attachment.");
  s["target"] = Int().Computed().Description("The target number of the attachment.");
  s["lun"] = Int().Computed().Description("The logical unit number of the attachment.");
  s["license_product_no"] = Int().Computed().Description(
      "The product number of the licence that the storage's template requires.");
  s["create_time"] = String().Computed().Description("The date and time the storage was attached.");
  s["storage_type"] =
      String().Computed().Description("The storage class (vol_base, vol_fast or vol_peak).");
  s["last_used_template"] =
      String().Computed().Description("The UUID of the template last used on the storage.");
  return s;
}

// Split like the storage block: object_uuid and bootdevice come from the configuration, the rest
// from NetworkBlocks, whose keys must stay the same as these.
schema::SchemaMap ServerNetworkBlock() {
  schema::SchemaMap s;
  s["object_uuid"] =
      String().Required().Validate(ValidateUuid).Description("The UUID of the network to attach.");
  s["bootdevice"] = Bool()
                        .Optional()
                        .Default(Value::Bool(false))
                        .Description("Whether the server boots from this network.");
  s["object_name"] = String().Computed().Description("The network's name.");
  s["mac"] =
      String().Computed().Description("The MAC address of the server's interface on this network.");
  s["firewall"] = String().Computed().Description("The firewall of the attachment.");
  s["firewall_template_uuid"] =
      String().Computed().Description("The UUID of the attachment's firewall template.");
  s["partner_uuid"] = String().Computed().Description("The partner UUID of the attachment.");
  s["ordering"] = Int().Computed().Description("The order number of the server's interface.");
  s["create_time"] = String().Computed().Description("The date and time the network was attached.");
  s["network_type"] = String().Computed().Description("The type of the network.");
  return s;
}

// Reduces storage or network blocks to the two fields a user can set, which is all the create and
// update need. The update calls it on the old and the new set alike, so computed fields such as
// capacity play no part in its comparison. An empty set gives an empty list.
std::vector<Attachment> Attachments(const schema::Value& blocks) {
  std::vector<Attachment> out;
  for (const auto& block : blocks.AsElements()) {
    out.push_back({BlockString(block, "object_uuid"), BlockBool(block, "bootdevice")});
  }
  return out;
}

schema::Resource resourceNorvaneServer() {
  schema::Resource r;
  r.schema = ServerSchema();
  r.create = WithClient(resourceNorvaneServerCreate, schema::Operation::kCreate);
  // Bound without an operation, unlike the other three, and given no entry in the timeouts below.
  r.read = WithClient(resourceNorvaneServerRead);
  r.update = WithClient(resourceNorvaneServerUpdate, schema::Operation::kUpdate);
  r.del = WithClient(resourceNorvaneServerDelete, schema::Operation::kDelete);
  // The create waits for its request and the power-on; an update may wait
  // for an orderly shutdown, the forced power-off after it and the start;
  // the delete for the forced power-off.
  r.timeouts[schema::Operation::kCreate] = kRequestWait + kPowerWait;
  // One kPowerWait for each of the three steps: shutdown, forced power-off and start.
  r.timeouts[schema::Operation::kUpdate] = 3 * kPowerWait;
  r.timeouts[schema::Operation::kDelete] = kPowerWait;
  // Uses the same list of shutdown reasons that the update decides by, so the plan announces the
  // stop before it happens. A change made to one must hold for both.
  r.plan_warnings = resourceNorvaneServerPlanWarnings;
  // An import can start from the id alone, since the read fills in the other attributes;
  // shutdown_timeout stays unset until the configuration gives it.
  r.importable = true;
  r.validate_id = ValidateUuid;
  r.description =
      "A virtual server with its storages, networks, IPv4 and IPv6 addresses, ISO image and power "
      "state.";
  return r;
}

// The create and the update also finish with this call, so the state after a successful apply
// holds what the platform reports, not what was requested.
nv::Error resourceNorvaneServerRead(ResourceData& d, const nvclient::Client& client) {
  return ReadObject(d, client, &nvclient::Client::GetServer, SetServerState);
}

// The guess is stored first because the read after it may be skipped or fail. If an update asks
// for power on and the start fails, `likely` is off, the state says false, and the next plan shows
// a change to true. Nothing is returned: the caller goes on to report its own error.
void RecordPowerAfterFailure(ResourceData& d, const nvclient::Client& client,
                             nvclient::Power likely, const nv::Error& err) {
  (void)d.Set("power", schema::Value::Bool(likely == nvclient::Power::kOn));
  // Once stopped, no request goes out; the guess above has to do.
  if (err.IsInterrupted()) return;
  // Only logged, so that the power failure the caller is about to return is not hidden by a second
  // error.
  if (nv::Error read = resourceNorvaneServerRead(d, client); !read.ok()) {
    nv::Logf("[WARN] reading server {} after its failed power change: {}", d.Id(), read.message());
  }
}

// A server must be off before the platform deletes it. A server that is
// already gone (404 on the power-off's read or on the delete) is what the
// delete wanted, so it succeeds.
nv::Error resourceNorvaneServerDelete(ResourceData& d, const nvclient::Client& client) {
  // What it holds is let go of with it: their deletes running meanwhile wait.
  const ServerDeletion deleting(d.Id());
  // The update's ShutdownServer is not used here, and shutdown_timeout has no effect on a delete.
  // A failure other than not found ends the delete with the server still in place. `deleting`
  // stays in scope across both calls, so the waiting deletes are held until this function returns.
  if (nv::Error err = client.StopServer(d.Id()); !err.ok()) {
    return err.IsNotFound() ? nv::Error() : err;
  }
  // Checked for not found a second time, because the server can disappear between the power-off
  // and this request.
  nv::Error err = client.DeleteServer(d.Id());
  return err.IsNotFound() ? nv::Error() : err;
}

// The name is the resource type users write, and the create passes the same one to CreateObject.
NV_REGISTER_RESOURCE("norvane_server", resourceNorvaneServer);

}  // namespace nv::norvane
