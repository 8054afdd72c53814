// Building blocks the operations share: requests with and without a body,
// decoding into a record, reads that hand back nothing on failure, and the
// creates that wait for their request. Internal to nvclient; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvclient/client.h"
#include "nvclient/json_records.h"

namespace nvclient::detail {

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
  nv::Error e = Request{std::move(uri), "GET", std::nullopt}.Execute(
      c, [&](const nlohmann::json& j) { json::DecodeValue(j, &record); });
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

// POST a create, then wait for its request. *out holds the answer whenever
// the POST succeeded, even when the wait then fails.
template <typename Req, typename Resp>
nv::Error Create(const Client& c, std::string uri, const Req& req, Resp* out) {
  Resp response{};
  nv::Error e = Request{std::move(uri), "POST", json::EncodeBody(req)}.Execute(
      c, [&](const nlohmann::json& j) { json::DecodeValue(j, &response); });
  if (!e.ok()) {
    if (out) *out = Resp{};
    return e;
  }
  if (out) *out = response;
  return c.WaitForRequestCompletion(response.RequestUuid);
}

}  // namespace nvclient::detail
