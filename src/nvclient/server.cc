/*
 * Carries out the client's server operations: reading, creating, changing, deleting, switching
 * power, and attaching storages, networks, ISO images and IPs. Most methods only build a path and
 * a body and leave the exchange to the detail helpers. The power methods build on each other:
 * SetPower reads the server, sends a change only if needed and waits for it, while ShutdownServer
 * asks the guest first and falls back to StopServer. The small body structs get their JSON keys
 * from the Record specialisations, which must be declared before a request uses them.
 */
#include "nvclient/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {

constexpr std::string_view kServers = "/objects/servers";
constexpr std::string_view kServer = "/objects/servers/";

// The bodies that are no record.
struct PowerBody {
  bool Power;
};
// For storages and networks, which can be boot devices; ISO images and IPs are linked with Attach,
// which has no such flag.
struct AttachWithBoot {
  bool BootDevice;
  std::string ObjectUuid;
};
struct Attach {
  std::string ObjectUuid;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, and the keys compared come
    // from the API's answer.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// `what` is appended as it stands, so it brings its own leading "/". The unlink methods also end
// it with "/", making the result a prefix for a second detail::Path: server, "/storages/", then
// the storage.
std::string Sub(std::string_view server, std::string_view what) {
  return detail::Path(kServer, server) + std::string(what);
}

}  // namespace
}  // namespace nv::nvclient

namespace nv::nvclient::json {
template <>
struct Record<PowerBody> {
  using S = PowerBody;
  static constexpr auto kFields = std::make_tuple(F("power", &S::Power));
};
template <>
struct Record<AttachWithBoot> {
  using S = AttachWithBoot;
  static constexpr auto kFields =
      std::make_tuple(F("bootdevice", &S::BootDevice), F("object_uuid", &S::ObjectUuid));
};
template <>
struct Record<Attach> {
  using S = Attach;
  static constexpr auto kFields = std::make_tuple(F("object_uuid", &S::ObjectUuid));
};
}  // namespace nv::nvclient::json

namespace nv::nvclient {

nv::Error Client::GetServer(std::string_view uuid, Server* out) const {
  // Without an id the path would name no server, so this fails before anything is sent. *out is
  // emptied so that a caller does not go on with an older record.
  if (uuid.empty()) {
    if (out) *out = Server{};
    return nv::Error::Failure("Can't read without id");
  }
  return detail::ReadOne(*this, kServer, uuid, out);
}

nv::Error Client::GetServerList(std::vector<Server>* out) const {
  return detail::ReadList<Server, Servers>(*this, std::string(kServers), out);
}

nv::Error Client::ProbeCredentials() const {
  auto check = [](const nlohmann::json* j) -> std::string {
    if (j == nullptr) return "no JSON";
    if (!j->is_object()) return "not a JSON object";
    for (const auto& [key, value] : j->items()) {
      // The first key equal to "servers" in any case decides. An empty object passes, so an
      // account without servers still counts as a good answer; an array or null does not.
      if (EqualsIgnoreCase(key, "servers"))
        return value.is_object() ? "" : "\"servers\" is no object";
    }
    return "no \"servers\"";
  };
  return Request{std::string(kServers), "GET", std::nullopt}.Execute(*this, nullptr, check);
}

nv::Error Client::CreateServer(const ServerCreateRequest& req, CreateResponse* out) const {
  // Lists existing servers that look like the one asked for, so that a create with an unknown
  // outcome can be matched to its result. It holds `req` by reference and must not be used after
  // this call.
  auto find = [&req](const Client& client, std::vector<Candidate>* found) {
    std::vector<Server> list;
    nv::Error e = client.GetServerList(&list);
    for (const Server& s : list) {
      const ServerProperties& p = s.Properties;
      // A name alone could belong to another server, so location, cores, memory and labels must
      // agree as well.
      if (p.Name == req.Name && p.LocationUuid == req.LocationUuid && p.Cores == req.Cores &&
          p.Memory == req.Memory && SameLabels(p.Labels, req.Labels)) {
        found->push_back({p.ObjectUuid, p.CreateTime});
      }
    }
    // The list's error is handed on with whatever was found, so a failed read can be told from an
    // empty result.
    return e;
  };
  return detail::Create(
      *this,
      detail::CreateSpec<CreateResponse>{std::string(kServers), std::string(kServer), "server",
                                         &CreateResponse::ServerUuid, "server_uuid", find,
                                         detail::LooksLike(req.Name, req.Labels)},
      req, out);
}

nv::Error Client::UpdateServer(std::string_view uuid, const ServerUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kServer, uuid), "PATCH", req);
}

nv::Error Client::DeleteServer(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kServer, uuid), "DELETE");
}

nv::Error Client::SetPower(std::string_view uuid, Power power) const {
  Server server;
  if (nv::Error e = GetServer(uuid, &server); !e.ok()) return e;
  // A server already in the wanted state gets no request and no wait, which makes repeated calls
  // harmless.
  if (PowerIf(server.Properties.Power) == power) return {};
  if (nv::Error e =
          detail::SendBody(*this, Sub(uuid, "/power"), "PATCH", PowerBody{power == Power::kOn});
      !e.ok()) {
    return e;
  }
  // An accepted PATCH does not yet show that the state has changed; the result of the wait is what
  // the caller gets.
  return WaitForServerPowerStatus(uuid, power);
}

nv::Error Client::StartServer(std::string_view uuid) const { return SetPower(uuid, Power::kOn); }

nv::Error Client::StopServer(std::string_view uuid) const { return SetPower(uuid, Power::kOff); }

nv::Error Client::ShutdownServer(std::string_view uuid) const {
  return ShutdownServer(uuid, cfg_.timings.power_deadline);
}

// A server that is already off is a success. An error from the first read or from the shutdown
// request is returned without forcing anything; only a failed wait leads to StopServer, which
// reads the state again and so sends nothing if the guest has gone down meanwhile.
nv::Error Client::ShutdownServer(std::string_view uuid,
                                 std::chrono::milliseconds grace_period) const {
  Server server;
  if (nv::Error e = GetServer(uuid, &server); !e.ok()) return e;
  if (!server.Properties.Power) return {};
  Request shutdown{Sub(uuid, "/shutdown"), "PATCH", std::string("null\n")};
  if (nv::Error e = shutdown.Execute(*this); !e.ok()) return e;
  // The guest gets its grace period, but never past the deadline, so that
  // the forced power-off below shares what is left of it.
  auto grace = std::chrono::steady_clock::now() + grace_period;
  // With a 60 s grace period and 20 s left until the deadline, the wait ends after 20 s.
  if (cfg_.deadline) grace = std::min(grace, *cfg_.deadline);
  if (WaitForPowerUntil(uuid, Power::kOff, grace).ok()) return {};
  // The guest did not go down in time (or could not be read): force it off.
  return StopServer(uuid);
}

nv::Error Client::LinkStorage(std::string_view server, std::string_view storage,
                              BootDevice boot) const {
  return detail::SendBody(*this, Sub(server, "/storages"), "POST",
                          AttachWithBoot{boot == BootDevice::kYes, std::string(storage)});
}

// Linking names the storage in the body, unlinking in the path; the network, ISO image and IP
// pairs follow the same pattern.
nv::Error Client::UnlinkStorage(std::string_view server, std::string_view storage) const {
  return detail::Send(*this, detail::Path(Sub(server, "/storages/"), storage), "DELETE");
}

nv::Error Client::LinkNetwork(std::string_view server, std::string_view network,
                              BootDevice boot) const {
  return detail::SendBody(*this, Sub(server, "/networks"), "POST",
                          AttachWithBoot{boot == BootDevice::kYes, std::string(network)});
}

nv::Error Client::UnlinkNetwork(std::string_view server, std::string_view network) const {
  return detail::Send(*this, detail::Path(Sub(server, "/networks/"), network), "DELETE");
}

nv::Error Client::LinkIsoimage(std::string_view server, std::string_view iso) const {
  return detail::SendBody(*this, Sub(server, "/isoimages"), "POST", Attach{std::string(iso)});
}

nv::Error Client::UnlinkIsoimage(std::string_view server, std::string_view iso) const {
  return detail::Send(*this, detail::Path(Sub(server, "/isoimages/"), iso), "DELETE");
}

nv::Error Client::LinkIp(std::string_view server, std::string_view ip) const {
  return detail::SendBody(*this, Sub(server, "/ips"), "POST", Attach{std::string(ip)});
}

nv::Error Client::UnlinkIp(std::string_view server, std::string_view ip) const {
  return detail::Send(*this, detail::Path(Sub(server, "/ips/"), ip), "DELETE");
}

}  // namespace nv::nvclient
