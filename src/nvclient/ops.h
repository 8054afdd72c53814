// Building blocks the operations share: requests with and without a body,
// decoding into a record, reads that hand back nothing on failure, and the
// creates that wait for their request. Internal to nvclient; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvclient/client.h"
#include "nvclient/json_records.h"
#include "nvclient/path.h"
#include "nvclient/recover.h"
#include "nvclient/request.h"

namespace nv::nvclient::detail {

// `base` followed by `id` as one escaped path segment.
inline std::string Path(std::string_view base, std::string_view id) {
  return std::string(base) + EscapePathSegment(id);
}

inline nv::Error Send(const Client& c, std::string uri, std::string method) {
  return Request{std::move(uri), std::move(method), std::nullopt}.Execute(c);
}

template <typename B>
nv::Error SendBody(const Client& c, std::string uri, std::string method, const B& body) {
  return Request{std::move(uri), std::move(method), json::EncodeBody(body)}.Execute(c);
}

// GET `uri` into *out; on failure *out is left empty.
template <typename T>
nv::Error Read(const Client& c, std::string uri, T* out) {
  T record{};
  nv::Error e = Request{std::move(uri), "GET", std::nullopt}.ExecuteText(
      c, [&](std::string_view body) { json::DecodeText(body, &record); });
  if (out) *out = e.ok() ? std::move(record) : T{};
  return e;
}

// GET a list answer and turn its map into wrapper records (W{props}).
template <typename W, typename L>
nv::Error ReadList(const Client& c, std::string uri, std::vector<W>* out) {
  L list;
  nv::Error e = Read(c, std::move(uri), &list);
  if (out) {
    out->clear();
    for (auto& entry : list.List) out->push_back(W{std::move(entry.second)});
  }
  return e;
}

// How one kind's create is sent and, when its outcome is unknown, found.
template <typename Resp>
struct CreateSpec {
  std::string uri;          // "/objects/storages"
  std::string object_base;  // "/objects/storages/"
  std::string_view noun;    // "storage", for messages
  std::string Resp::*id;    // the answer's member naming the new object
  const char* id_key;       // its JSON key
  CandidateFinder find;     // lists the kind for objects like the create's
};

// POST a create, then wait for its request. *out holds the answer whenever
// the POST succeeded, even when the wait then fails. A success answer
// without the new object's and the request's UUIDs is refused at once. When
// the POST's outcome is unknown (its answer lost or unreadable), the object
// it may have made is looked for (RecoverCreate): one found is taken over
// and *out names it; else the error says the create may have happened.
template <typename Req, typename Resp>
nv::Error Create(const Client& c, const CreateSpec<Resp>& spec, const Req& req, Resp* out) {
  Resp response{};
  auto check = [&spec](const nlohmann::json* j) -> std::string {
    if (j == nullptr) return "no JSON";
    if (!j->is_object()) return "not a JSON object";
    Resp probe{};
    json::DecodeValue(*j, &probe);
    if (probe.RequestUuid.empty()) return "no request_uuid";
    if ((probe.*spec.id).empty()) return std::string("no ") + spec.id_key;
    return "";
  };
  const auto sent = std::chrono::system_clock::now();
  nv::Error e = Request{spec.uri, "POST", json::EncodeBody(req)}.Execute(
      c, [&](const nlohmann::json& j) { json::DecodeValue(j, &response); }, check);
  if (!e.ok()) {
    if (out) *out = Resp{};
    if (!e.IsOutcomeUnknown()) return e;
    std::string uuid;
    nv::Error found = RecoverCreate(c, spec.noun, spec.object_base, spec.find, sent, e, &uuid);
    if (out && !uuid.empty()) {
      out->ObjectUuid = uuid;
      out->*spec.id = uuid;
    }
    return found;
  }
  c.Claim(response.*spec.id);
  if (out) *out = response;
  return c.WaitForRequestCompletion(response.RequestUuid);
}

}  // namespace nv::nvclient::detail
