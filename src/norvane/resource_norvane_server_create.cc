// norvane_server create: one create request carrying the boot storages, the
// addresses (with the public network they need), the networks and the ISO
// image; then the other storages, the power-on and the read.
#include <fmt/format.h>

#include "norvane/common.h"
#include "norvane/server_blocks.h"
#include "nvclient/ip.h"
#include "nvclient/network.h"
#include "nvclient/server.h"
#include "util/log.h"

namespace nv::norvane {
namespace {

// Adds the configured address of `attribute` to the create record after
// checking its family. The check comes before anything is created, so a
// wrong address costs nothing.
nv::Error AddAddress(const ResourceData& d, const nvclient::Client& client, const char* attribute,
                     int64_t family, nvclient::ServerCreateRequest* req) {
  const std::string uuid = d.GetString(attribute);
  if (uuid.empty()) return {};
  if (client.GetIpVersion(uuid) != family) {
    return nv::Error::Failure(
        fmt::format("The IP address with UUID {} is not version {}", uuid, family));
  }
  nvclient::ServerCreateRequestIp ip;
  ip.IpaddrUuid = uuid;
  req->Relations.PublicIps.push_back(ip);
  return {};
}

// Fills the create record from the configuration; every check that can
// refuse the create runs here, before the platform is asked for anything.
nv::Error BuildCreateRequest(const ResourceData& d, const nvclient::Client& client,
                             nvclient::ServerCreateRequest* req) {
  req->Name = d.GetString("name");
  req->Cores = d.GetInt("cores");
  req->Memory = d.GetInt("memory");
  req->LocationUuid = d.GetString("location_uuid");
  req->HardwareProfile = d.GetString("hardware_profile");
  req->AvailablityZone = d.GetString("availability_zone");
  req->Labels = d.GetStrings("labels");

  for (const Attachment& s : Attachments(d.Get("storage"))) {
    if (!s.bootdevice) continue;  // attached after the create
    nvclient::ServerCreateRequestStorage storage;
    storage.StorageUuid = s.object_uuid;
    storage.BootDevice = true;
    req->Relations.Storages.push_back(storage);
  }

  if (nv::Error err = AddAddress(d, client, "ipv4", 4, req); !err.ok()) return err;
  if (nv::Error err = AddAddress(d, client, "ipv6", 6, req); !err.ok()) return err;

  if (const std::string iso = d.GetString("isoimage"); !iso.empty()) {
    nvclient::ServerCreateRequestIsoimage image;
    image.IsoimageUuid = iso;
    req->Relations.IsoImages.push_back(image);
  }

  // Public addresses reach the server only through the public network,
  // which therefore comes first among the networks.
  if (!req->Relations.PublicIps.empty()) {
    nvclient::Network pub;
    if (nv::Error err = client.GetNetworkPublic(&pub); !err.ok()) return err;
    nvclient::ServerCreateRequestNetwork net;
    net.NetworkUuid = pub.Properties.ObjectUuid;
    net.BootDevice = false;
    req->Relations.Networks.push_back(net);
  }
  for (const Attachment& n : Attachments(d.Get("network"))) {
    nvclient::ServerCreateRequestNetwork net;
    net.NetworkUuid = n.object_uuid;
    net.BootDevice = n.bootdevice;
    req->Relations.Networks.push_back(net);
  }
  return {};
}

}  // namespace

nv::Error resourceNorvaneServerCreate(ResourceData& d, const nvclient::Client& client) {
  nvclient::ServerCreateRequest req;
  if (nv::Error err = BuildCreateRequest(d, client, &req); !err.ok()) return err;

  // When only the wait failed the server exists: CreateObject keeps it in
  // the host's state (tainted) instead of leaving an orphan that costs money.
  auto text = [&req](nv::Error err) {
    std::string message =
        fmt::format("Error waiting for server ({}) to be created: {}", req.Name, err.message());
    if (!err.IsOutcomeUnknown()) return nv::Error::Failure(std::move(message));
    return nv::Error::OutcomeUnknown(std::move(message)).WithObjectIds(err.object_ids());
  };
  if (nv::Error err = CreateObject(d, "norvane_server", client, &nvclient::Client::CreateServer,
                                   req, &nvclient::CreateResponse::ServerUuid, text);
      !err.ok()) {
    return err;
  }
  nv::Logf("[DEBUG] The id for {} has been set to: {}", req.Name, d.Id());

  for (const Attachment& s : Attachments(d.Get("storage"))) {
    if (s.bootdevice) continue;  // went with the create record
    if (nv::Error err = client.LinkStorage(d.Id(), s.object_uuid, nvclient::BootDevice::kNo);
        !err.ok())
      return err;
  }

  if (d.GetBool("power")) {
    if (nv::Error err = client.StartServer(d.Id()); !err.ok()) {
      // The server exists and stays in the state, recorded as not running
      // (or as the read finds it). The error is the host's convention for a
      // create that did not reach its goal: the host keeps the object
      // tainted, so the next plan replaces the server (delete, then create
      // and start anew) rather than powering this one on. Terraform 0.11
      // taints only for failed provisioners, so there the next plan starts
      // this server in place. The user is told now rather than by a quiet
      // state.
      RecordPowerAfterFailure(d, client, nvclient::Power::kOff, err);
      return nv::Error::Failure("the server was created, but starting it failed: " + err.message());
    }
  }
  return resourceNorvaneServerRead(d, client);
}

}  // namespace nv::norvane
