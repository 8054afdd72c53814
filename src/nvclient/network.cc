/*
 * Turns Client's network operations into API calls through the shared helpers in detail. Reads go
 * through ReadOne or ReadList, changes through SendBody or Send, and a create through Create,
 * which also waits for its request to finish. The public network is found by listing first, then
 * read by its UUID.
 */
#include "nvclient/network.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {
constexpr std::string_view kNetworks = "/objects/networks";
// Path() adds no separator, so the closing slash has to be here.
constexpr std::string_view kNetwork = "/objects/networks/";
}  // namespace

nv::Error Client::GetNetwork(std::string_view uuid, Network* out) const {
  return detail::ReadOne(*this, kNetwork, uuid, out);
}

nv::Error Client::GetNetworkList(std::vector<Network>* out) const {
  return detail::ReadList<Network, Networks>(*this, std::string(kNetworks), out);
}

nv::Error Client::CreateNetwork(const NetworkCreateRequest& req, CreateResponse* out) const {
  auto find = [&req](const Client& client, std::vector<Candidate>* found) {
    std::vector<Network> list;
    nv::Error e = client.GetNetworkList(&list);
    for (const Network& n : list) {
      const NetworkProperties& p = n.Properties;
      // A public network is never taken for the new one; labels match in any order, duplicates
      // ignored.
      if (p.Name == req.Name && p.LocationUuid == req.LocationUuid && !p.PublicNet &&
          SameLabels(p.Labels, req.Labels)) {
        found->push_back({p.ObjectUuid, p.CreateTime});
      }
    }
    // RecoverCreate must see a failed listing: taken for an empty one, it could let the POST go
    // out twice.
    return e;
  };
  return detail::Create(
      *this,
      detail::CreateSpec<CreateResponse>{std::string(kNetworks), std::string(kNetwork), "network",
                                         &CreateResponse::ObjectUuid, "object_uuid", find,
                                         detail::LooksLike(req.Name, req.Labels)},
      req, out);
}

nv::Error Client::UpdateNetwork(std::string_view uuid, const NetworkUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kNetwork, uuid), "PATCH", req);
}

nv::Error Client::DeleteNetwork(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kNetwork, uuid), "DELETE");
}

nv::Error Client::GetNetworkPublic(Network* out) const {
  if (out) *out = Network{};
  std::vector<Network> list;
  if (nv::Error e = GetNetworkList(&list); !e.ok()) return e;
  for (const Network& n : list) {
    // With several public networks, the first in the answer map's key order wins.
    if (n.Properties.PublicNet) return GetNetwork(n.Properties.ObjectUuid, out);
  }
  return nv::Error::Failure("Public Network not found");
}

}  // namespace nv::nvclient
