/*
 * Carries the SSH-key calls of Client to the shared helpers in detail, which get the client, a
 * path and the record to fill or send. Creating a key also supplies a search that reads the key
 * list back and collects the keys that match the request.
 */
#include "nvclient/sshkey.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {
constexpr std::string_view kSshkeys = "/objects/sshkeys";
constexpr std::string_view kSshkey = "/objects/sshkeys/";
}  // namespace

nv::Error Client::GetSshkey(std::string_view uuid, Sshkey* out) const {
  return detail::ReadOne(*this, kSshkey, uuid, out);
}

nv::Error Client::GetSshkeyList(Sshkeys* out) const {
  return detail::ReadAll(*this, std::string(kSshkeys), out);
}

nv::Error Client::CreateSshkey(const SshkeyCreateRequest& req, CreateResponse* out) const {
  auto find = [&req](const Client& client, std::vector<Candidate>* found) {
    Sshkeys list;
    nv::Error e = client.GetSshkeyList(&list);
    for (const auto& [uuid, p] : list.List) {
      // A name alone is not enough: a key of the same name with other key text or other labels is
      // no candidate.
      if (p.Name == req.Name && p.Sshkey == req.Sshkey && SameLabels(p.Labels, req.Labels)) {
        // The map key of the list stands in when the record itself carries no UUID.
        found->push_back({p.ObjectUuid.empty() ? uuid : p.ObjectUuid, p.CreateTime});
      }
    }
    return e;
  };
  return detail::Create(
      *this,
      detail::CreateSpec<CreateResponse>{std::string(kSshkeys), std::string(kSshkey), "SSH key",
                                         &CreateResponse::ObjectUuid, "object_uuid", find,
                                         detail::LooksLike(req.Name, req.Labels)},
      req, out);
}

nv::Error Client::UpdateSshkey(std::string_view uuid, const SshkeyUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kSshkey, uuid), "PATCH", req);
}

nv::Error Client::DeleteSshkey(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kSshkey, uuid), "DELETE");
}

}  // namespace nv::nvclient
