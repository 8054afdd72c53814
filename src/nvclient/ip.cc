/*
 * Maps the client's IP address calls onto the list path and the per-address path, leaving the
 * exchange itself to the shared detail helpers; only create adds logic, a search of the list for
 * addresses that match the request.
 */
#include "nvclient/ip.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {
constexpr std::string_view kIps = "/objects/ips";
constexpr std::string_view kIp = "/objects/ips/";
}  // namespace

nv::Error Client::GetIp(std::string_view uuid, Ip* out) const {
  return detail::ReadOne(*this, kIp, uuid, out);
}

nv::Error Client::GetIpList(Ips* out) const {
  return detail::ReadAll(*this, std::string(kIps), out);
}

nv::Error Client::CreateIp(const IpCreateRequest& req, IpCreateResponse* out) const {
  // Captures req by reference, so it must not outlive this call.
  auto find = [&req](const Client& client, std::vector<Candidate>* found) {
    Ips list;
    nv::Error e = client.GetIpList(&list);
    for (const auto& [uuid, p] : list.List) {
      // Failover and ReverseDns are not compared: addresses differing only in these both match.
      if (p.Name == req.Name && p.Family == req.Family && p.LocationUuid == req.LocationUuid &&
          SameLabels(p.Labels, req.Labels)) {
        found->push_back({p.ObjectUuid.empty() ? uuid : p.ObjectUuid, p.CreateTime});
      }
    }
    // Passed on so that a failed listing differs from one without matches.
    return e;
  };
  return detail::Create(
      *this,
      detail::CreateSpec<IpCreateResponse>{std::string(kIps), std::string(kIp),
                                           req.Family == 6 ? "IPv6 address" : "IPv4 address",
                                           &IpCreateResponse::ObjectUuid, "object_uuid", find,
                                           detail::LooksLike(req.Name, req.Labels)},
      req, out);
}

// Failover and Labels are sent even at their defaults, so a rename must carry their current values
// too.
nv::Error Client::UpdateIp(std::string_view uuid, const IpUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kIp, uuid), "PATCH", req);
}

nv::Error Client::DeleteIp(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kIp, uuid), "DELETE");
}

// 0 means a failed read or an answer without a family.
int64_t Client::GetIpVersion(std::string_view uuid) const {
  Ip ip;
  if (!GetIp(uuid, &ip).ok()) return 0;
  return ip.Properties.Family;
}

}  // namespace nv::nvclient
