// norvane_ipv4 and norvane_ipv6: a public address of either family. The two
// types share their schema (but two descriptions), read, update and delete;
// the create differs only in the family it asks for.
#include "norvane/common.h"
#include "norvane/ip_shared.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "norvane/validators.h"
#include "nvclient/ip.h"
#include "util/log.h"

namespace nv::norvane {

// `period` ends the two time descriptions.
schema::SchemaMap IpSchema(const char* period) {
  schema::SchemaMap s;
  s["ip"] = String().Computed().Description("Defines the IP Address.");
  // Computed as well: left out, the platform's name is kept (an update
  // leaves an empty name out of its body), so an address named outside
  // terraform or imported plans no change for it.
  s["name"] =
      String()
          .Optional()
          .Computed()
          .Validate(ValidateName)
          .Description(
              "The human-readable name of the object. It supports the full UTF-8 charset, with a "
              "maximum "
              "of 64 characters. Left out, the address keeps the name it has on the platform.");
  s["prefix"] = String().Computed().Description("The prefix of the IP Address.");
  s["location_uuid"] = String()
                           .Optional()
                           .ForceNew()
                           .Default(schema::Value::String(std::string(kDefaultLocationUuid)))
                           .Validate(ValidateUuid)
                           .Description("Helps to identify which datacenter an object belongs to");
  s["failover"] = Bool()
                      .Optional()
                      .Default(schema::Value::Bool(false))
                      .Description(
                          "Sets failover mode for this IP. If true, then this IP is no longer "
                          "available for DHCP and can no longer be related to any server.");
  s["reverse_dns"] = String().Optional().Computed().Description(
      "Defines the reverse DNS entry for the IP Address (PTR Resource Record).");
  s["location_country"] = String().Computed().Description(
      "Formatted by the 2 digit country code (ISO 3166-2) of the host country");
  s["location_iata"] = String().Computed().Description(
      "Uses IATA airport code, which works as a location identifier");
  s["location_name"] = String().Computed().Description(
      "The human-readable name of the location. It supports the full UTF-8 charset, with a maximum "
      "of 64 characters");
  s["status"] = String().Computed().Description(
      "The status of the object as the API reports it, such as \"active\".");
  s["create_time"] = String().Computed().Description(
      std::string("The date and time the object was initially created") + period);
  s["change_time"] = String().Computed().Description(
      std::string("The date and time of the last object change") + period);
  s["labels"] = Labels();
  s["delete_block"] = Bool().Computed().Description(
      "Defines if the object is administratively blocked. If true, it can not be deleted by the "
      "user.");
  s["usage_in_minutes"] = Float().Computed().Description("The address's usage in minutes.");
  s["current_price"] = Float().Computed().Description(
      "Defines the price for the current period since the last bill.");
  return s;
}

nv::Error SetIpState(ResourceData& d, const nvclient::IpProperties& p) {
  using schema::Value;
  SetQuietly(d, "name", Value::String(p.Name));
  SetQuietly(d, "ip", Value::String(p.Ip));
  SetQuietly(d, "prefix", Value::String(p.Prefix));
  SetQuietly(d, "location_uuid", Value::String(p.LocationUuid));
  SetQuietly(d, "failover", Value::Bool(p.Failover));
  SetQuietly(d, "status", Value::String(p.Status));
  SetQuietly(d, "reverse_dns", Value::String(p.ReverseDns));
  SetQuietly(d, "location_country", Value::String(p.LocationCountry));
  SetQuietly(d, "location_iata", Value::String(p.LocationIata));
  SetQuietly(d, "location_name", Value::String(p.LocationName));
  SetQuietly(d, "create_time", Value::String(p.CreateTime));
  SetQuietly(d, "change_time", Value::String(p.ChangeTime));
  SetQuietly(d, "delete_block", Value::Bool(p.DeleteBlock));
  SetQuietly(d, "usage_in_minutes", Value::Float(p.UsagesInMinutes));
  SetQuietly(d, "current_price", Value::Float(p.CurrentPrice));
  return SetLabels(d, p.Labels);
}

namespace {

nv::Error CreateAddress(ResourceData& d, const nvclient::Client& client, int64_t family);

}  // namespace

nv::Error resourceNorvaneIpRead(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneIpUpdate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneIpDelete(ResourceData& d, const nvclient::Client& client);

schema::Resource IpResource(int family) {
  schema::Resource r;
  // The IPv4 time descriptions end with a full stop, the IPv6 ones without.
  r.schema = IpSchema(family == 4 ? "." : "");
  r.create = WithClient(
      [family](ResourceData& d, const nvclient::Client& client) {
        return CreateAddress(d, client, family);
      },
      schema::Operation::kCreate);
  r.read = WithClient(resourceNorvaneIpRead);
  r.update = WithClient(resourceNorvaneIpUpdate);
  r.del = WithClient(resourceNorvaneIpDelete, schema::Operation::kDelete);
  r.importable = true;
  r.validate_id = ValidateUuid;
  r.timeouts[schema::Operation::kCreate] = kRequestWait;
  r.timeouts[schema::Operation::kDelete] = kDefaultDeleteTimeout;
  r.description = family == 4 ? "A public IPv4 address." : "A public IPv6 address.";
  return r;
}

namespace {

// `name` is sent for both families: leaving it out of the IPv6 create would
// only delay it to the first update that happens to change something else.
nv::Error CreateAddress(ResourceData& d, const nvclient::Client& client, int64_t family) {
  nvclient::IpCreateRequest req;
  req.Name = d.GetString("name");
  req.Family = family;
  req.LocationUuid = d.GetString("location_uuid");
  req.Failover = d.GetBool("failover");
  req.ReverseDns = d.GetString("reverse_dns");
  req.Labels = d.GetStrings("labels");

  // The address may exist although its request wait failed: CreateObject
  // keeps it in the host's state so it is not orphaned (and billed unseen).
  if (nv::Error err = CreateObject(d, family == 4 ? "norvane_ipv4" : "norvane_ipv6", client,
                                   &nvclient::Client::CreateIp, req);
      !err.ok()) {
    return err;
  }
  nv::Logf("The id for the new Ipv{} has been set to {}", family, d.Id());
  return resourceNorvaneIpRead(d, client);
}

}  // namespace

schema::Resource resourceNorvaneIpv4() { return IpResource(4); }

nv::Error resourceNorvaneIpRead(ResourceData& d, const nvclient::Client& client) {
  return ReadObject(d, client, &nvclient::Client::GetIp, SetIpState);
}

nv::Error resourceNorvaneIpUpdate(ResourceData& d, const nvclient::Client& client) {
  nvclient::IpUpdateRequest req;
  req.Name = d.GetString("name");
  req.Failover = d.GetBool("failover");
  req.ReverseDns = d.GetString("reverse_dns");
  req.Labels = d.GetStrings("labels");
  if (nv::Error err = client.UpdateIp(d.Id(), req); !err.ok()) return err;
  return resourceNorvaneIpRead(d, client);
}

nv::Error resourceNorvaneIpDelete(ResourceData& d, const nvclient::Client& client) {
  return DeleteHeldObject(d, client, &nvclient::Client::DeleteIp, "IP address",
                          [&](std::vector<Holder>* out) {
                            nvclient::Ip ip;
                            nv::Error err = client.GetIp(d.Id(), &ip);
                            for (const auto& h : ip.Properties.Relations.Servers) {
                              out->push_back({h.ServerUuid, h.ServerName});
                            }
                            return err;
                          });
}

NV_REGISTER_RESOURCE("norvane_ipv4", resourceNorvaneIpv4);

}  // namespace nv::norvane
