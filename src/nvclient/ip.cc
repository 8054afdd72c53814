#include "nvclient/ip.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nvclient {
namespace {
constexpr std::string_view kIps = "/objects/ips";
constexpr std::string_view kIp = "/objects/ips/";
}  // namespace

nv::Error Client::GetIp(std::string_view uuid, Ip* out) const {
  return detail::Read(*this, detail::Path(kIp, uuid), out);
}

nv::Error Client::GetIpList(Ips* out) const {
  return detail::Read(*this, std::string(kIps), out);
}

nv::Error Client::CreateIp(const IpCreateRequest& req, IpCreateResponse* out) const {
  return detail::Create(*this, std::string(kIps), req, out);
}

nv::Error Client::UpdateIp(std::string_view uuid, const IpUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kIp, uuid), "PATCH", req);
}

nv::Error Client::DeleteIp(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kIp, uuid), "DELETE");
}

int64_t Client::GetIpVersion(std::string_view uuid) const {
  Ip ip;
  if (!GetIp(uuid, &ip).ok()) return 0;
  return ip.Properties.Family;
}

}  // namespace nvclient
