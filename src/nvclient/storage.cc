#include "nvclient/storage.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nvclient {
namespace {
constexpr std::string_view kStorages = "/objects/storages";
constexpr std::string_view kStorage = "/objects/storages/";
}  // namespace

nv::Error Client::GetStorage(std::string_view uuid, Storage* out) const {
  return detail::Read(*this, detail::Path(kStorage, uuid), out);
}

nv::Error Client::GetStorageList(std::vector<Storage>* out) const {
  return detail::ReadList<Storage, Storages>(*this, std::string(kStorages), out);
}

nv::Error Client::CreateStorage(const StorageCreateRequest& req, CreateResponse* out) const {
  return detail::Create(*this, std::string(kStorages), req, out);
}

nv::Error Client::UpdateStorage(std::string_view uuid, const StorageUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kStorage, uuid), "PATCH", req);
}

nv::Error Client::DeleteStorage(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kStorage, uuid), "DELETE");
}

}  // namespace nvclient
