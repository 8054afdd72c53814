// norvane_network: a private network. Name, MAC spoofing protection and
// labels change in place; a new location replaces it. The delete is retried
// within its timeout.
#include "norvane/common.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "norvane/validators.h"
#include "nvclient/network.h"
#include "util/log.h"

namespace nv::norvane {

// The create sends name, location_uuid, l2security and labels; the other attributes are Computed
// and get their values from SetNetworkState alone. An attribute added here therefore needs a line
// there too, or it stays unset after a read.
schema::SchemaMap NetworkSchema() {
  schema::SchemaMap s;
  s["name"] = String()
                  .Required()
                  .Validate(ValidateName)
                  .Description(
                      "The human-readable name of the object. It supports the full UTF-8 charset, "
                      "with a maximum "
                      "of 64 characters.");
  // Because of the default, removing the attribute from a configuration that had it true plans a
  // change back to false; it does not keep the network's present setting.
  s["l2security"] =
      Bool()
          .Optional()
          .Default(schema::Value::Bool(false))
          .Description(
              "MAC spoofing protection - filters layer2 and ARP traffic based on source MAC");
  s["status"] = String().Computed().Description(
      "The status of the object as the API reports it, such as \"active\".");
  s["network_type"] = String().Computed().Description(
      "The type of this network, can be mpls, breakout or network.");
  // NetworkUpdateRequest is never given a location, so a change has to replace the network.
  // Leaving the attribute out counts as giving kDefaultLocationUuid: removing a different location
  // from the configuration plans a replacement as well.
  s["location_uuid"] = String()
                           .Optional()
                           .ForceNew()
                           .Default(schema::Value::String(std::string(kDefaultLocationUuid)))
                           .Validate(ValidateUuid)
                           .Description("Helps to identify which datacenter an object belongs to");
  s["location_country"] = String().Computed().Description(
      "Formatted by the 2 digit country code (ISO 3166-2) of the host country");
  s["location_iata"] = String().Computed().Description(
      "Uses IATA airport code, which works as a location identifier");
  s["location_name"] = String().Computed().Description(
      "The human-readable name of the location. It supports the full UTF-8 charset, with a maximum "
      "of 64 characters");
  s["delete_block"] = Bool().Computed().Description("If deleting this network is allowed");
  s["create_time"] =
      String().Computed().Description("The date and time the object was initially created");
  s["change_time"] = String().Computed().Description("The date and time of the last object change");
  s["labels"] = Labels();
  return s;
}

// Create and update end in a read and so come through here too: the state then holds what the API
// reports, not what was sent. Labels come last because their result is the function's own, and the
// other attributes are already written if they fail.
nv::Error SetNetworkState(ResourceData& d, const nvclient::NetworkProperties& p) {
  using schema::Value;
  SetQuietly(d, "name", Value::String(p.Name));
  SetQuietly(d, "location_uuid", Value::String(p.LocationUuid));
  SetQuietly(d, "l2security", Value::Bool(p.L2Security));
  SetQuietly(d, "status", Value::String(p.Status));
  SetQuietly(d, "network_type", Value::String(p.NetworkType));
  SetQuietly(d, "location_country", Value::String(p.LocationCountry));
  SetQuietly(d, "location_iata", Value::String(p.LocationIata));
  SetQuietly(d, "location_name", Value::String(p.LocationName));
  SetQuietly(d, "delete_block", Value::Bool(p.DeleteBlock));
  SetQuietly(d, "create_time", Value::String(p.CreateTime));
  SetQuietly(d, "change_time", Value::String(p.ChangeTime));
  return SetLabels(d, p.Labels);
}

// Declared ahead because the builder below refers to these functions before their definitions.
nv::Error resourceNorvaneNetworkCreate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneNetworkRead(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneNetworkUpdate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneNetworkDelete(ResourceData& d, const nvclient::Client& client);

schema::Resource resourceNorvaneNetwork() {
  schema::Resource r;
  r.schema = NetworkSchema();
  // The operation passed here pairs with the entry of the same key in r.timeouts below; read and
  // update have neither.
  r.create = WithClient(resourceNorvaneNetworkCreate, schema::Operation::kCreate);
  r.read = WithClient(resourceNorvaneNetworkRead);
  r.update = WithClient(resourceNorvaneNetworkUpdate);
  r.del = WithClient(resourceNorvaneNetworkDelete, schema::Operation::kDelete);
  // An import starts from the identifier alone, so the read has to supply the attributes,
  // location_uuid included.
  r.importable = true;
  r.validate_id = ValidateUuid;
  r.timeouts[schema::Operation::kCreate] = kRequestWait;
  r.timeouts[schema::Operation::kDelete] = kDefaultDeleteTimeout;
  r.description = "A private network that servers can be attached to.";
  return r;
}

nv::Error resourceNorvaneNetworkCreate(ResourceData& d, const nvclient::Client& client) {
  nvclient::NetworkCreateRequest req;
  req.Name = d.GetString("name");
  req.LocationUuid = d.GetString("location_uuid");
  req.L2Security = d.GetBool("l2security");
  req.Labels = d.GetStrings("labels");

  // An error here may still leave a network behind whose request wait failed. CreateObject keeps
  // such an object in the state, so return the error as it is and do not clear the identifier.
  if (nv::Error err =
          CreateObject(d, "norvane_network", client, &nvclient::Client::CreateNetwork, req);
      !err.ok()) {
    return err;
  }
  nv::Logf("The id for network {} has been set to {}", req.Name, d.Id());
  // Reading back fills the Computed attributes, such as status and location_country. If this read
  // fails, the create reports that error although the network exists.
  return resourceNorvaneNetworkRead(d, client);
}

nv::Error resourceNorvaneNetworkRead(ResourceData& d, const nvclient::Client& client) {
  return ReadObject(d, client, &nvclient::Client::GetNetwork, SetNetworkState);
}

// The request carries all three changeable attributes whichever of them changed, so each must be
// filled from d.
nv::Error resourceNorvaneNetworkUpdate(ResourceData& d, const nvclient::Client& client) {
  nvclient::NetworkUpdateRequest req;
  req.Name = d.GetString("name");
  req.L2Security = d.GetBool("l2security");
  req.Labels = d.GetStrings("labels");
  // A failed update returns before the read, so the mapping does not run.
  if (nv::Error err = client.UpdateNetwork(d.Id(), req); !err.ok()) return err;
  return resourceNorvaneNetworkRead(d, client);
}

// The callback lists the servers the network is attached to, as UUID and name. It captures d and
// client by reference, so it must not be kept beyond this call.
nv::Error resourceNorvaneNetworkDelete(ResourceData& d, const nvclient::Client& client) {
  return DeleteHeldObject(d, client, &nvclient::Client::DeleteNetwork, "network",
                          [&](std::vector<Holder>* out) {
                            nvclient::Network n;
                            nv::Error err = client.GetNetwork(d.Id(), &n);
                            // The loop runs before the error is returned; after a failed request
                            // that left the record empty it adds nothing, and the caller still
                            // gets the error.
                            for (const auto& h : n.Properties.Relations.Servers) {
                              out->push_back({h.ObjectUuid, h.ObjectName});
                            }
                            return err;
                          });
}

// The name is the same one the create passes to CreateObject; change both together.
NV_REGISTER_RESOURCE("norvane_network", resourceNorvaneNetwork);

}  // namespace nv::norvane
