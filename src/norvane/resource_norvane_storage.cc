// norvane_storage: a block storage, empty or provisioned from a template.
// The name and the labels change in place, and so does a growing capacity;
// everything else, a shrinking capacity included, replaces the storage. The
// delete is retried within its timeout, but not while a server that stays
// holds the storage.
#include <fmt/format.h>

#include "norvane/common.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "norvane/validators.h"
#include "nvclient/storage.h"
#include "util/log.h"

namespace nv::norvane {
namespace {

// Defines the storage resource: its schema with the nested template block, the copying of API
// records into the state, and the callbacks. The create sends the whole configuration, template
// included; the update sends only name, labels and a grown capacity, because changes elsewhere
// lead to a replacement at plan time. Both finish with the read, which stores the record through
// SetStorageState. The rule that a capacity may only grow in place is kept twice, by
// CapacityShrinks for the plan and by the update for values that become known later.
schema::SchemaMap TemplateBlock() {
  schema::SchemaMap s;
  s["sshkeys"] = ListOf(schema::Type::kString)
                     .Optional()
                     .ForceNew()
                     .Validate(ValidateUuids)
                     .Description("UUIDs of the SSH keys to install on the provisioned storage.");
  // Each of the two password attributes names the other as a conflict. TemplateOf relies on that
  // when it takes whichever one is not empty.
  s["password"] = String()
                      .Optional()
                      .ForceNew()
                      .Sensitive()
                      .ConflictsWith({"password_wo"})
                      .Description(
                          "The password of the operating system's administrator account. The "
                          "state and saved plans keep it; with Terraform 1.11 or later, prefer "
                          "`password_wo`, which they never hold.");
  // Write-only: the create sends it and no state or plan ever holds it, so
  // a change cannot be seen; raising password_wo_version is how the user
  // says that it changed.
  s["password_wo"] =
      String()
          .Optional()
          .Sensitive()
          .WriteOnly()
          .ConflictsWith({"password"})
          .Description(
              "The password of the operating system's administrator account, write-only: it is "
              "sent when the storage is created and never stored in the state or in a plan file. "
              "Needs Terraform 1.11 or later. Give it from an ephemeral variable or an ephemeral "
              "resource. A change of it alone is not seen; raise `password_wo_version` to "
              "provision the storage anew with the new password");
  // password_wo has no ForceNew of its own, so this number carries it. Going from 1 to 2 replaces
  // the storage, and the create of the new one reads the password_wo given for that run.
  s["password_wo_version"] = Int().Optional().ForceNew().Description(
      "Any number you choose, kept in the state: changing it replaces the storage, which is "
      "then provisioned with the current `password_wo`");
  s["password_type"] = String().Optional().ForceNew().Description(
      "How the password is given to the template, as the platform expects it.");
  s["hostname"] =
      String().Optional().ForceNew().Description("The host name of the provisioned system.");
  // The one required member: a template block without it is refused, while the passwords, host
  // name and keys may be left out.
  s["template_uuid"] = String()
                           .Required()
                           .ForceNew()
                           .Validate(ValidateUuid)
                           .Description("The UUID of the template to provision from.");
  return s;
}

// A storage grows in place; only a smaller capacity needs a new one.
bool CapacityShrinks(const schema::Value& prior, const schema::Value& planned) {
  // The comparison is strict, so an equal capacity does not count as shrinking. From 100 GB to 50
  // GB the result is true and the storage is replaced; from 100 GB to 200 GB it is false and the
  // change goes through the update.
  return planned.AsInt() < prior.AsInt();
}

}  // namespace

schema::SchemaMap StorageSchema() {
  schema::SchemaMap s;
  s["name"] = String()
                  .Required()
                  .Validate(ValidateName)
                  .Description(
                      "The human-readable name of the object. It supports the full UTF-8 charset, "
                      "with a maximum "
                      "of 64 characters.");
  // The lower bound of 1 also keeps 0 out of the configuration, which leaves 0 free for the update
  // to mean that no capacity is sent.
  s["capacity"] = Int()
                      .Required()
                      .ForceNewIf(CapacityShrinks)
                      .Validate(schema::IntAtLeast(1))
                      .Description(
                          "The capacity of a storage in GB. Growing it is an update in place that "
                          "keeps the data; shrinking it replaces the storage (the platform cannot "
                          "shrink one), which loses the data on it.");
  // An omitted location becomes kDefaultLocationUuid, so the create request carries a concrete
  // UUID. Because of ForceNew, changing that constant would also affect storages whose
  // configuration leaves the location out.
  s["location_uuid"] = String()
                           .Optional()
                           .ForceNew()
                           .Default(schema::Value::String(std::string(kDefaultLocationUuid)))
                           .Validate(ValidateUuid)
                           .Description("Helps to identify which datacenter an object belongs to.");
  // The default has to stay one of the entries of StorageTypes(), the list that
  // ValidateStorageType checks against.
  s["storage_type"] = String()
                          .Optional()
                          .ForceNew()
                          .Default(schema::Value::String("vol_base"))
                          .Validate(ValidateStorageType)
                          .Description("The storage class: vol_base, vol_fast or vol_peak.");
  s["license_product_no"] = Int().Computed().Description(
      "If a template has been used that requires a license key (e.g. Windows Servers) this shows "
      "the product_no of the license (see the /prices endpoint for more details).");
  s["last_used_template"] =
      String().Computed().Description("The UUID of the template last used on the storage.");
  s["parent_uuid"] = String().Computed().Description("The UUID of the storage's parent object.");
  s["status"] = String().Computed().Description(
      "The status of the object as the API reports it, such as \"active\".");
  s["create_time"] = String().Computed().Description(
      "Defines the date and time the object was initially created.");
  s["change_time"] =
      String().Computed().Description("Defines the date and time of the last object change.");
  s["location_name"] = String().Computed().Description(
      "The human-readable name of the location. It supports the full UTF-8 charset, with a maximum "
      "of 64 characters.");
  s["location_country"] = String().Computed().Description(
      "Formatted by the 2 digit country code (ISO 3166-2) of the host country.");
  s["location_iata"] = String().Computed().Description(
      "Uses IATA airport code, which works as a location identifier.");
  s["current_price"] =
      Float().Computed().Description("The price for the current period since the last bill.");
  s["usage_in_minutes"] = Int().Computed().Description("The storage's usage in minutes.");
  s["labels"] = Labels();
  // A list of at most one element, which is why TemplateOf reads its members under the fixed path
  // template.0. ForceNew on the block itself covers adding or removing it as a whole, beside the
  // ForceNew of its members.
  s["template"] =
      ListOf(TemplateBlock())
          .Optional()
          .ForceNew()
          .MaxItems(1)
          .Description("Provisions the storage from a template (an operating-system image).");
  return s;
}

// Copies a record into the state; ReadObject gets it as the function that stores what was fetched.
// The kind of each value must agree with StorageSchema: Int for capacity, license_product_no and
// usage_in_minutes, Float for current_price and String for the other scalars. Only an error from
// the labels is returned.
nv::Error SetStorageState(ResourceData& d, const nvclient::StorageProperties& p) {
  using schema::Value;
  SetQuietly(d, "change_time", Value::String(p.ChangeTime));
  SetQuietly(d, "location_iata", Value::String(p.LocationIata));
  SetQuietly(d, "status", Value::String(p.Status));
  SetQuietly(d, "license_product_no", Value::Int(p.LicenseProductNo));
  SetQuietly(d, "location_country", Value::String(p.LocationCountry));
  SetQuietly(d, "usage_in_minutes", Value::Int(p.UsageInMinutes));
  SetQuietly(d, "last_used_template", Value::String(p.LastUsedTemplate));
  SetQuietly(d, "current_price", Value::Float(p.CurrentPrice));
  SetQuietly(d, "capacity", Value::Int(p.Capacity));
  SetQuietly(d, "location_uuid", Value::String(p.LocationUuid));
  SetQuietly(d, "storage_type", Value::String(p.StorageType));
  SetQuietly(d, "parent_uuid", Value::String(p.ParentUuid));
  SetQuietly(d, "name", Value::String(p.Name));
  SetQuietly(d, "location_name", Value::String(p.LocationName));
  SetQuietly(d, "create_time", Value::String(p.CreateTime));
  // The record does not carry the template block: the state keeps it as
  // the configuration gave it.
  return SetLabels(d, p.Labels);
}

namespace {

// The template block of a create; nullopt when the user gave none.
std::optional<nvclient::StorageTemplate> TemplateOf(const ResourceData& d) {
  // With nullopt the request's Template stays without a value, which asks for an empty storage. An
  // empty StorageTemplate would instead be a template with no UUID.
  if (!d.GetOk("template").second) return std::nullopt;
  nvclient::StorageTemplate t;
  // The two conflict: at most one of them is set.
  t.Password = d.GetString("template.0.password");
  // Falls back to the write-only password when the plain one is empty. If neither is set, the
  // password stays an empty string.
  if (t.Password.empty()) t.Password = d.GetString("template.0.password_wo");
  t.PasswordType = d.GetString("template.0.password_type");
  t.Hostname = d.GetString("template.0.hostname");
  t.TemplateUuid = d.GetString("template.0.template_uuid");
  // Without keys in the block, Sshkeys stays an empty list. The strings are moved because the list
  // returned by GetStrings is used only here.
  if (d.GetOk("template.0.sshkeys").second) {
    for (auto& key : d.GetStrings("template.0.sshkeys")) t.Sshkeys.push_back(std::move(key));
  }
  return t;
}

}  // namespace

// The builder needs these declarations, since the bodies follow it.
nv::Error resourceNorvaneStorageCreate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneStorageRead(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneStorageUpdate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneStorageDelete(ResourceData& d, const nvclient::Client& client);

schema::Resource resourceNorvaneStorage() {
  schema::Resource r;
  r.schema = StorageSchema();
  // Create and delete name their operations, and the two timeout entries below use the same keys.
  // Read and update are registered without one and get no entry.
  r.create = WithClient(resourceNorvaneStorageCreate, schema::Operation::kCreate);
  r.read = WithClient(resourceNorvaneStorageRead);
  r.update = WithClient(resourceNorvaneStorageUpdate);
  r.del = WithClient(resourceNorvaneStorageDelete, schema::Operation::kDelete);
  r.importable = true;
  r.validate_id = ValidateUuid;
  r.timeouts[schema::Operation::kCreate] = kRequestWait;
  // The delete has a timeout of its own because it may be repeated until the storage is released,
  // unlike the key's delete, which is one request.
  r.timeouts[schema::Operation::kDelete] = kDefaultDeleteTimeout;
  r.description = "A block storage, empty or provisioned from a template.";
  return r;
}

nv::Error resourceNorvaneStorageCreate(ResourceData& d, const nvclient::Client& client) {
  nvclient::StorageCreateRequest req;
  req.Capacity = d.GetInt("capacity");
  req.LocationUuid = d.GetString("location_uuid");
  req.Name = d.GetString("name");
  req.StorageType = d.GetString("storage_type");
  req.Labels = d.GetStrings("labels");
  // The template is read only in the create. Its members force a replacement when they change,
  // apart from password_wo, whose changes are signalled by the version number, so the update has
  // nothing to send for it.
  req.Template = TemplateOf(d);

  // On an error the function leaves before the id is logged or the storage is read. After success
  // d carries the new id, which the read uses to fetch the computed attributes such as status and
  // location_name.
  if (nv::Error err =
          CreateObject(d, "norvane_storage", client, &nvclient::Client::CreateStorage, req);
      !err.ok()) {
    return err;
  }
  nv::Logf("The id for storage {} has been set to {}", req.Name, d.Id());
  return resourceNorvaneStorageRead(d, client);
}

// Runs on its own for a refresh and as the last step of create and update, so all of them fill the
// state through the same function.
nv::Error resourceNorvaneStorageRead(ResourceData& d, const nvclient::Client& client) {
  return ReadObject(d, client, &nvclient::Client::GetStorage, SetStorageState);
}

nv::Error resourceNorvaneStorageUpdate(ResourceData& d, const nvclient::Client& client) {
  nvclient::StorageUpdateRequest req;
  // Name and labels go out on each update, changed or not; only the capacity depends on a
  // comparison.
  req.Name = d.GetString("name");
  req.Labels = d.GetStrings("labels");
  // Only a change is sent (0 keeps it out of the body), and only growth: a
  // capacity that was not known at plan may turn out smaller, and that
  // must not reach the platform as an update.
  req.Capacity = 0;
  // Growing from 100 to 200 sends 200. A change from 100 to 50 returns the error before any
  // request is made, so a new name or new labels in the same update are not sent either.
  if (d.HasChange("capacity")) {
    auto [before, after] = d.GetChange("capacity");
    if (after.AsInt() < before.AsInt()) {
      return nv::Error::Failure(fmt::format(
          "capacity: cannot shrink storage {} from {} GB to {} GB in place; a smaller capacity "
          "replaces the storage, which the plan did not show because the value was not known "
          "then. Apply again to plan the replacement",
          d.Id(), before.AsInt(), after.AsInt()));
    }
    req.Capacity = after.AsInt();
  }
  if (nv::Error err = client.UpdateStorage(d.Id(), req); !err.ok()) return err;
  return resourceNorvaneStorageRead(d, client);
}

// Hands the work to DeleteHeldObject together with a lambda that lists the servers attached to the
// storage, by UUID and name. The lambda fetches the storage anew at each call, so it reports the
// attachments of that moment. It holds d and client by reference and must not be kept beyond this
// call.
nv::Error resourceNorvaneStorageDelete(ResourceData& d, const nvclient::Client& client) {
  return DeleteHeldObject(d, client, &nvclient::Client::DeleteStorage, "storage",
                          [&](std::vector<Holder>* out) {
                            nvclient::Storage s;
                            nv::Error err = client.GetStorage(d.Id(), &s);
                            for (const auto& h : s.Properties.Relations.Servers) {
                              out->push_back({h.ObjectUuid, h.ObjectName});
                            }
                            // Returned after the loop so that the caller can tell a failed look-up
                            // from a storage that no server holds.
                            return err;
                          });
}

// Uses the same type name that the create passes to CreateObject; the two should change together.
NV_REGISTER_RESOURCE("norvane_storage", resourceNorvaneStorage);

}  // namespace nv::norvane
