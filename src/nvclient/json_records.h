// The field tables of every API record: JSON key, member and omission rule,
// in the record's member order. The encoder writes members in this order.
// Constant data; safe from any thread.
#pragma once

#include <tuple>

#include "nvclient/ip.h"
#include "nvclient/json_codec.h"
#include "nvclient/network.h"
#include "nvclient/request_error.h"
#include "nvclient/request_status.h"
#include "nvclient/server.h"
#include "nvclient/sshkey.h"
#include "nvclient/storage.h"
#include "nvclient/template.h"

namespace nv::nvclient::json {

// The omission rule to pass as F's third argument when an empty member must be left out of the
// encoded object. A field without it gets F's default rule, so adding or dropping kE changes what
// a request sends. Being inline, it is one shared constant across all sources that include this
// header, and unlike NV_RECORD it stays visible after the end of the tables.
inline constexpr Omit kE = Omit::kEmpty;

// Specialises Record for one type and holds the field table as a constexpr tuple, so nothing is
// built at run time. S is declared before the arguments expand, which lets each table write
// &S::Member without repeating the type; a member the struct lacks fails to compile. The
// specialisation must be visible before Record is first instantiated for that type, so code that
// encodes or decodes a record has to include this header. The use site supplies the closing
// semicolon.
#define NV_RECORD(Type, ...)                                      \
  template <>                                                     \
  struct Record<Type> {                                           \
    using S = Type;                                               \
    static constexpr auto kFields = std::make_tuple(__VA_ARGS__); \
  }

// ---- core ----
NV_RECORD(RequestError, F("status", &S::StatusMessage), F("message", &S::ErrorMessage));
// IP creation has its own table, IpCreateResponse, which carries prefix and ip where this one
// carries server_uuid.
NV_RECORD(CreateResponse, F("object_uuid", &S::ObjectUuid), F("request_uuid", &S::RequestUuid),
          F("server_uuid", &S::ServerUuid));
NV_RECORD(RequestStatusProperties, F("status", &S::Status), F("message", &S::Message),
          F("create_time", &S::CreateTime));

// ---- servers ----
NV_RECORD(ServerStorage, F("object_uuid", &S::ObjectUuid), F("object_name", &S::ObjectName),
          F("capacity", &S::Capacity), F("storage_type", &S::StorageType), F("target", &S::Target),
          F("lun", &S::Lun), F("controller", &S::Controller), F("create_time", &S::CreateTime),
          F("bootdevice", &S::BootDevice), F("bus", &S::Bus),
          F("last_used_template", &S::LastUsedTemplate),
          F("license_product_no", &S::LicenseProductNo), F("server_uuid", &S::ServerUuid));
// The two firewall fields are the only ones here under kE: encoding a network without a firewall
// leaves both keys out, while the other fields follow the default rule. The member is L2security
// here but L2Security in the network records; both map to the key l2security.
NV_RECORD(ServerNetwork, F("l2security", &S::L2security), F("server_uuid", &S::ServerUuid),
          F("create_time", &S::CreateTime), F("public_net", &S::PublicNet),
          F("firewall_template_uuid", &S::FirewallTemplateUuid, kE),
          F("object_name", &S::ObjectName), F("mac", &S::Mac), F("bootdevice", &S::BootDevice),
          F("partner_uuid", &S::PartnerUuid), F("ordering", &S::Ordering),
          F("firewall", &S::Firewall, kE), F("network_type", &S::NetworkType),
          F("network_uuid", &S::NetworkUuid), F("object_uuid", &S::ObjectUuid));
NV_RECORD(ServerIp, F("server_uuid", &S::ServerUuid), F("create_time", &S::CreateTime),
          F("prefix", &S::Prefix), F("family", &S::Family), F("object_uuid", &S::ObjectUuid),
          F("ip", &S::Ip));
NV_RECORD(ServerIsoImage, F("object_uuid", &S::ObjectUuid), F("object_name", &S::ObjectName),
          F("private", &S::Private), F("create_time", &S::CreateTime));
// These four keys are the same as in ServerCreateRequestRelations, but the entries differ: an ISO
// image read from the API carries object_uuid, whereas a create request names it by isoimage_uuid.
// An entry of one kind can't stand in for the other.
NV_RECORD(ServerRelations, F("isoimages", &S::IsoImages), F("networks", &S::Networks),
          F("public_ips", &S::PublicIps), F("storages", &S::Storages));
// The key console_token is also listed in MaskSecrets, which finds secrets in logged bodies by key
// name and not through this table. Changing the key here means changing it there too, and a new
// secret field needs its own entry in that list.
NV_RECORD(ServerProperties, F("object_uuid", &S::ObjectUuid), F("name", &S::Name),
          F("memory", &S::Memory), F("cores", &S::Cores),
          F("hardware_profile", &S::HardwareProfile), F("status", &S::Status),
          F("location_uuid", &S::LocationUuid), F("power", &S::Power),
          F("current_price", &S::CurrentPrice), F("availability_zone", &S::AvailablityZone),
          F("auto_recovery", &S::AutoRecovery), F("legacy", &S::Legacy),
          F("console_token", &S::ConsoleToken),
          F("usage_in_minutes_memory", &S::UsageInMinutesMemory),
          F("usage_in_minutes_cores", &S::UsageInMinutesCores), F("labels", &S::Labels),
          F("relations", &S::Relations), F("create_time", &S::CreateTime));
// A single object arrives wrapped under its own key, as {"server": {...}}, so the wrapper needs a
// one-field table apart from that of the properties inside.
NV_RECORD(Server, F("server", &S::Properties));
NV_RECORD(Servers, F("servers", &S::List));
NV_RECORD(ServerCreateRequestIsoimage, F("isoimage_uuid", &S::IsoimageUuid, kE));
// Both fields are under kE, so an entry with NetworkUuid set and BootDevice left empty encodes
// with network_uuid alone, and one with both empty encodes as {}.
NV_RECORD(ServerCreateRequestNetwork, F("network_uuid", &S::NetworkUuid, kE),
          F("bootdevice", &S::BootDevice, kE));
NV_RECORD(ServerCreateRequestIp, F("ipaddr_uuid", &S::IpaddrUuid, kE));
NV_RECORD(ServerCreateRequestStorage, F("storage_uuid", &S::StorageUuid, kE),
          F("bootdevice", &S::BootDevice, kE));
// None of the four has kE, in contrast to the fields of the entries inside them, so an empty group
// isn't dropped by that rule.
NV_RECORD(ServerCreateRequestRelations, F("isoimages", &S::IsoImages), F("networks", &S::Networks),
          F("public_ips", &S::PublicIps), F("storages", &S::Storages));
NV_RECORD(ServerCreateRequest, F("name", &S::Name), F("memory", &S::Memory), F("cores", &S::Cores),
          F("location_uuid", &S::LocationUuid), F("hardware_profile", &S::HardwareProfile, kE),
          F("availability_zone", &S::AvailablityZone, kE), F("labels", &S::Labels, kE),
          F("relations", &S::Relations));
// Fields under kE are sent only when filled in, which is how an update leaves a value untouched.
// With just Name set, availability_zone, memory and cores drop out. The labels field has no kE,
// though it does in ServerCreateRequest, so empty labels aren't dropped by that rule: fill in the
// current labels if they are to be kept.
NV_RECORD(ServerUpdateRequest, F("name", &S::Name, kE),
          F("availability_zone", &S::AvailablityZone, kE), F("memory", &S::Memory, kE),
          F("cores", &S::Cores, kE), F("labels", &S::Labels));

// ---- storages and templates ----
NV_RECORD(StorageServer, F("bootdevice", &S::Bootdevice), F("target", &S::Target),
          F("controller", &S::Controller), F("bus", &S::Bus), F("object_uuid", &S::ObjectUuid),
          F("lun", &S::Lun), F("create_time", &S::CreateTime), F("object_name", &S::ObjectName));
NV_RECORD(StorageSnapshot, F("last_used_template", &S::LastUsedTemplate),
          F("object_uuid", &S::ObjectUuid), F("schedules_snapshot_name", &S::SchedulesSnapshotName),
          F("schedules_snapshot_uuid", &S::SchedulesSnapshotUuid),
          F("object_capacity", &S::ObjectCapacity), F("create_time", &S::CreateTime),
          F("object_name", &S::ObjectName));
// Here object_name and name are separate keys with separate members, so neither can replace the
// other.
NV_RECORD(StorageSnapshotSchedules, F("run_interval", &S::RunInterval),
          F("keep_snapshots", &S::KeepSnapshots), F("object_name", &S::ObjectName),
          F("next_runtime", &S::NextRuntime), F("object_uuid", &S::ObjectUuid), F("name", &S::Name),
          F("create_time", &S::CreateTime));
NV_RECORD(StorageRelations, F("servers", &S::Servers),
          F("snapshot_schedules", &S::SnapshotSchedules));
// Snapshots sit directly in the properties, while their schedules are one level deeper, in
// StorageRelations under snapshot_schedules.
NV_RECORD(StorageProperties, F("change_time", &S::ChangeTime), F("location_iata", &S::LocationIata),
          F("status", &S::Status), F("license_product_no", &S::LicenseProductNo),
          F("location_country", &S::LocationCountry), F("usage_in_minutes", &S::UsageInMinutes),
          F("last_used_template", &S::LastUsedTemplate), F("current_price", &S::CurrentPrice),
          F("capacity", &S::Capacity), F("location_uuid", &S::LocationUuid),
          F("storage_type", &S::StorageType), F("parent_uuid", &S::ParentUuid), F("name", &S::Name),
          F("location_name", &S::LocationName), F("object_uuid", &S::ObjectUuid),
          F("snapshots", &S::Snapshots), F("relations", &S::Relations), F("labels", &S::Labels),
          F("create_time", &S::CreateTime));
NV_RECORD(Storage, F("storage", &S::Properties));
NV_RECORD(Storages, F("storages", &S::List));
// Each field is optional, so a template with only TemplateUuid and Hostname set encodes as those
// two keys. MaskSecrets relies on the exact key password to hide that value in logged bodies; keep
// the two in step.
NV_RECORD(StorageTemplate, F("sshkeys", &S::Sshkeys, kE), F("template_uuid", &S::TemplateUuid, kE),
          F("password", &S::Password, kE), F("password_type", &S::PasswordType, kE),
          F("hostname", &S::Hostname, kE));
NV_RECORD(StorageCreateRequest, F("capacity", &S::Capacity), F("location_uuid", &S::LocationUuid),
          F("name", &S::Name), F("storage_type", &S::StorageType, kE),
          F("template", &S::Template, kE), F("labels", &S::Labels, kE));
// Capacity is under kE here but not in StorageCreateRequest: a rename can leave it empty and the
// key is not sent.
NV_RECORD(StorageUpdateRequest, F("name", &S::Name, kE), F("labels", &S::Labels),
          F("capacity", &S::Capacity, kE));
NV_RECORD(TemplateProperties, F("name", &S::Name), F("object_uuid", &S::ObjectUuid),
          F("status", &S::Status), F("create_time", &S::CreateTime),
          F("change_time", &S::ChangeTime), F("sshkey", &S::Template), F("labels", &S::Labels));
NV_RECORD(Template, F("template", &S::Properties));
NV_RECORD(Templates, F("templates", &S::List));

// ---- networks ----
NV_RECORD(NetworkVlan, F("vlan", &S::Vlan), F("tenant_name", &S::TenantName),
          F("tenant_uuid", &S::TenantUuid));
// The member is Bootdevice here and in StorageServer, but BootDevice in the server records; the
// JSON key is bootdevice in all of them.
NV_RECORD(NetworkServer, F("object_uuid", &S::ObjectUuid), F("mac", &S::Mac),
          F("bootdevice", &S::Bootdevice), F("create_time", &S::CreateTime),
          F("l3security", &S::L3security), F("object_name", &S::ObjectName),
          F("network_uuid", &S::NetworkUuid), F("ordering", &S::Ordering));
NV_RECORD(NetworkRelations, F("vlans", &S::Vlans), F("servers", &S::Servers));
NV_RECORD(NetworkProperties, F("location_country", &S::LocationCountry),
          F("location_uuid", &S::LocationUuid), F("public_net", &S::PublicNet),
          F("object_uuid", &S::ObjectUuid), F("network_type", &S::NetworkType), F("name", &S::Name),
          F("status", &S::Status), F("create_time", &S::CreateTime),
          F("l2security", &S::L2Security), F("change_time", &S::ChangeTime),
          F("location_iata", &S::LocationIata), F("location_name", &S::LocationName),
          F("delete_block", &S::DeleteBlock), F("labels", &S::Labels),
          F("relations", &S::Relations));
NV_RECORD(Network, F("network", &S::Properties));
NV_RECORD(Networks, F("networks", &S::List));
NV_RECORD(NetworkCreateRequest, F("name", &S::Name), F("labels", &S::Labels, kE),
          F("location_uuid", &S::LocationUuid), F("l2security", &S::L2Security, kE));
// Unlike in NetworkCreateRequest, l2security has no kE, so an empty value isn't dropped by that
// rule. Set it to the wanted state even when only the name changes.
NV_RECORD(NetworkUpdateRequest, F("name", &S::Name, kE), F("labels", &S::Labels),
          F("l2security", &S::L2Security));

// ---- IP addresses ----
NV_RECORD(IpLoadbalancer, F("create_time", &S::CreateTime),
          F("loadbalancer_name", &S::LoadbalancerName),
          F("loadbalancer_uuid", &S::LoadbalancerUuid));
NV_RECORD(IpServer, F("create_time", &S::CreateTime), F("server_name", &S::ServerName),
          F("server_uuid", &S::ServerUuid));
NV_RECORD(IpRelations, F("loadbalancers", &S::Loadbalancers), F("servers", &S::Servers),
          F("public_ips", &S::PublicIps), F("storages", &S::Storages));
NV_RECORD(IpProperties, F("name", &S::Name), F("location_country", &S::LocationCountry),
          F("location_uuid", &S::LocationUuid), F("object_uuid", &S::ObjectUuid),
          F("reverse_dns", &S::ReverseDns), F("family", &S::Family), F("status", &S::Status),
          F("create_time", &S::CreateTime), F("failover", &S::Failover),
          F("change_time", &S::ChangeTime), F("location_iata", &S::LocationIata),
          F("location_name", &S::LocationName), F("prefix", &S::Prefix), F("ip", &S::Ip),
          F("delete_block", &S::DeleteBlock), F("usage_in_minutes", &S::UsagesInMinutes),
          F("current_price", &S::CurrentPrice), F("labels", &S::Labels),
          F("relations", &S::Relations));
// The key ip occurs at two levels: here it holds the whole properties object, and inside
// IpProperties it holds the address, giving {"ip": {"ip": ...}}.
NV_RECORD(Ip, F("ip", &S::Properties));
NV_RECORD(Ips, F("ips", &S::List));
// Only family and location_uuid are without kE, so name, failover, reverse_dns and labels can each
// be left empty and stay out of the request.
NV_RECORD(IpCreateRequest, F("name", &S::Name, kE), F("family", &S::Family),
          F("location_uuid", &S::LocationUuid), F("failover", &S::Failover, kE),
          F("reverse_dns", &S::ReverseDns, kE), F("labels", &S::Labels, kE));
NV_RECORD(IpCreateResponse, F("request_uuid", &S::RequestUuid), F("object_uuid", &S::ObjectUuid),
          F("prefix", &S::Prefix), F("ip", &S::Ip));
// Failover and labels lose the kE they have in IpCreateRequest, so a caller changing just
// reverse_dns must still fill in both with the values to keep.
NV_RECORD(IpUpdateRequest, F("name", &S::Name, kE), F("failover", &S::Failover),
          F("reverse_dns", &S::ReverseDns, kE), F("labels", &S::Labels));

// ---- SSH keys ----
NV_RECORD(SshkeyProperties, F("name", &S::Name), F("object_uuid", &S::ObjectUuid),
          F("status", &S::Status), F("create_time", &S::CreateTime),
          F("change_time", &S::ChangeTime), F("sshkey", &S::Sshkey), F("labels", &S::Labels));
// As with ip, the key sshkey names the wrapper here and the key text inside SshkeyProperties.
NV_RECORD(Sshkey, F("sshkey", &S::Properties));
NV_RECORD(Sshkeys, F("sshkeys", &S::List));
NV_RECORD(SshkeyCreateRequest, F("name", &S::Name), F("sshkey", &S::Sshkey),
          F("labels", &S::Labels, kE));
// Name and sshkey gain kE compared with SshkeyCreateRequest, so either can be changed without
// sending the other, while labels follows the default rule.
NV_RECORD(SshkeyUpdateRequest, F("name", &S::Name, kE), F("sshkey", &S::Sshkey, kE),
          F("labels", &S::Labels));

#undef NV_RECORD

}  // namespace nv::nvclient::json
