#include "nvclient/sshkey.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nvclient {
namespace {
constexpr std::string_view kSshkeys = "/objects/sshkeys";
constexpr std::string_view kSshkey = "/objects/sshkeys/";
}  // namespace

nv::Error Client::GetSshkey(std::string_view uuid, Sshkey* out) const {
  return detail::Read(*this, detail::Path(kSshkey, uuid), out);
}

nv::Error Client::GetSshkeyList(Sshkeys* out) const {
  return detail::Read(*this, std::string(kSshkeys), out);
}

nv::Error Client::CreateSshkey(const SshkeyCreateRequest& req, CreateResponse* out) const {
  return detail::Create(*this, std::string(kSshkeys), req, out);
}

nv::Error Client::UpdateSshkey(std::string_view uuid, const SshkeyUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kSshkey, uuid), "PATCH", req);
}

nv::Error Client::DeleteSshkey(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kSshkey, uuid), "DELETE");
}

}  // namespace nvclient
