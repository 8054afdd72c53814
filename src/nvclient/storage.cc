/*
 * Carries the storage calls of Client to the shared helpers in detail, with one path for the
 * collection and one prefix for a single storage. Creating a storage also supplies a search that
 * goes through the current list for storages matching the request.
 */
#include "nvclient/storage.h"

#include "nvclient/client.h"
#include "nvclient/ops.h"

namespace nv::nvclient {
namespace {
constexpr std::string_view kStorages = "/objects/storages";
constexpr std::string_view kStorage = "/objects/storages/";
}  // namespace

nv::Error Client::GetStorage(std::string_view uuid, Storage* out) const {
  return detail::ReadOne(*this, kStorage, uuid, out);
}

nv::Error Client::GetStorageList(std::vector<Storage>* out) const {
  return detail::ReadList<Storage, Storages>(*this, std::string(kStorages), out);
}

nv::Error Client::CreateStorage(const StorageCreateRequest& req, CreateResponse* out) const {
  auto find = [&req](const Client& client, std::vector<Candidate>* found) {
    std::vector<Storage> list;
    nv::Error e = client.GetStorageList(&list);
    for (const Storage& s : list) {
      const StorageProperties& p = s.Properties;
      // Name, location, capacity and labels must all agree: for a request of capacity 20, a
      // storage of the same name with capacity 10 is passed over.
      if (p.Name == req.Name && p.LocationUuid == req.LocationUuid && p.Capacity == req.Capacity &&
          SameLabels(p.Labels, req.Labels)) {
        // The list is a vector here, with no map key to fall back on, so the UUID comes from the
        // record.
        found->push_back({p.ObjectUuid, p.CreateTime});
      }
    }
    return e;
  };
  return detail::Create(
      *this,
      detail::CreateSpec<CreateResponse>{std::string(kStorages), std::string(kStorage), "storage",
                                         &CreateResponse::ObjectUuid, "object_uuid", find,
                                         detail::LooksLike(req.Name, req.Labels)},
      req, out);
}

nv::Error Client::UpdateStorage(std::string_view uuid, const StorageUpdateRequest& req) const {
  return detail::SendBody(*this, detail::Path(kStorage, uuid), "PATCH", req);
}

nv::Error Client::DeleteStorage(std::string_view uuid) const {
  return detail::Send(*this, detail::Path(kStorage, uuid), "DELETE");
}

}  // namespace nv::nvclient
