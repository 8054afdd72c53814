// Building blocks the operations share: requests with and without a body,
// decoding into a record, reads that hand back nothing on failure, and the
// creates that wait for their request. Internal to nvclient; thread-safe.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// GET `uri` into *out, the answer judged by `check` (TextCheck) once
// decoded; on failure *out is left empty.
template <typename T>
nv::Error Read(const Client& c, std::string uri, T* out,
               const std::function<std::string(const T& record, std::string_view body)>& check) {
  T record{};
  nv::Error e = Request{std::move(uri), "GET", std::nullopt}.ExecuteText(
      c, [&](std::string_view body) { json::DecodeText(body, &record); },
      [&](std::string_view body) { return check(record, body); });
  if (out) *out = e.ok() ? std::move(record) : T{};
  return e;
}

// The JSON key under which an answer of type T ({"storage": {...}},
// {"storages": {...}}) holds its record: its only field's.
template <typename T>
constexpr const char* KeyOf() {
  static_assert(std::tuple_size_v<std::decay_t<decltype(json::Record<T>::kFields)>> == 1);
  return std::get<0>(json::Record<T>::kFields).key;
}

// True when `a` and `b` spell the same UUID: letters in either case, with
// or without hyphens and braces.
inline bool SameUuid(std::string_view a, std::string_view b) {
  auto next = [](std::string_view s, size_t* i) -> int {
    while (*i < s.size() && (s[*i] == '-' || s[*i] == '{' || s[*i] == '}')) ++*i;
    if (*i == s.size()) return -1;
    const char c = s[(*i)++];
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c);
  };
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    const int x = next(a, &i);
    if (x != next(b, &j)) return false;
    if (x < 0) return true;
  }
}

// What a single read's answer lacks to be the record of object `uuid`, ""
// when it is that record. Only the object asked for will do: an empty
// record taken for the object would plan its replacement, and another
// object's would put that one's settings in the state. Optional members
// missing inside the record are no matter.
template <typename T>
std::string NotTheObject(const T& record, std::string_view uuid) {
  const std::string& got = record.Properties.ObjectUuid;
  if (got.empty()) {
    return fmt::format("no \"{}\" object with the object_uuid \"{}\"", KeyOf<T>(), uuid);
  }
  if (!SameUuid(got, uuid)) {
    return fmt::format("the \"{}\" object is \"{}\", not \"{}\"", KeyOf<T>(), got, uuid);
  }
  return "";
}

// GET the object `uuid` under `base` into *out (see NotTheObject).
template <typename T>
nv::Error ReadOne(const Client& c, std::string_view base, std::string_view uuid, T* out) {
  return Read<T>(c, Path(base, uuid), out,
                 [uuid](const T& record, std::string_view) { return NotTheObject(record, uuid); });
}

// What a list read's answer lacks to be the kind's list, "" when it is one:
// a JSON object whose member KeyOf<L>() is an object (empty or not). An
// empty list is only believed when the answer says so, since look-ups and
// lost-create recovery act on "there is none".
template <typename L>
std::string NotTheList(const L& list, std::string_view body) {
  // Entries can only have come from an object under the kind's key.
  if (!list.List.empty()) return "";
  nlohmann::json parsed = json::Parse(body);
  const nlohmann::json* member =
      parsed.is_object() ? json::FindMember(parsed, KeyOf<L>()) : nullptr;
  if (member != nullptr && member->is_object()) return "";
  return fmt::format("no \"{}\" object listing them", KeyOf<L>());
}

// GET the kind's list at `uri` into *out (see NotTheList).
template <typename L>
nv::Error ReadAll(const Client& c, std::string uri, L* out) {
  return Read<L>(c, std::move(uri), out, &NotTheList<L>);
}

// GET a list answer and turn its map into wrapper records (W{props}).
template <typename W, typename L>
nv::Error ReadList(const Client& c, std::string uri, std::vector<W>* out) {
  L list;
  nv::Error e = ReadAll(c, std::move(uri), &list);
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
  // What the user looks for when the create's outcome stays unknown:
  // `named "web" with the labels ["a", "b"]` (LooksLike).
  std::string looks_like;
};

// `named "<name>" with the labels [...]`, or `with no name` when unnamed.
inline std::string LooksLike(std::string_view name, const std::vector<std::string>& labels) {
  std::vector<std::string> quoted;
  for (const std::string& l : labels) quoted.push_back(fmt::format("\"{}\"", l));
  return fmt::format("{} with the labels [{}]",
                     name.empty() ? std::string("with no name") : fmt::format("named \"{}\"", name),
                     fmt::join(quoted, ", "));
}

// How long a create cut short by a stop may look for what it made before
// it answers: the host is waiting to end, so a few seconds only.
inline constexpr std::chrono::milliseconds kLookUpAfterStop{std::chrono::seconds(3)};

// POST a create, then wait for its request. *out holds the answer whenever
// the POST succeeded, even when the wait then fails. A success answer
// without the new object's and the request's UUIDs is refused at once. When
// the POST's outcome is unknown (its answer lost or unreadable), the object
// it may have made is looked for (RecoverCreate): one found is taken over
// and *out names it; else the error says the create may have happened.
// With retries on, an attempt answered 502, 503 or 504 or cut after it was
// sent is looked for the same way before it is sent again, so the POST
// goes out again only while the API shows no object it made.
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
  // Any attempt may have made the object: the look-ups go back to the first.
  const auto sent = std::chrono::steady_clock::now();
  std::string uuid;
  Request post{spec.uri, "POST", json::EncodeBody(req)};
  post.unsure = [&](const nv::Error& failed) -> std::optional<nv::Error> {
    bool nothing = false;
    nv::Error found =
        RecoverCreate(c, spec.noun, spec.object_base, spec.find, sent, failed, &uuid, &nothing);
    if (nothing) return std::nullopt;
    return found;
  };
  RequestReport report;
  nv::Error e = post.Execute(
      c, [&](const nlohmann::json& j) { json::DecodeValue(j, &response); }, check, &report);
  bool settled = report.settled;
  if (e.IsInterrupted() && report.cut && !settled) {
    // Cut short by a stop while the API may have been making the object:
    // its name is not to be lost, or the next apply makes another. Looked
    // for briefly, by a client the stop does not end; found, it is handed
    // to the host (which keeps it, tainted), with the stop's error all the
    // same.
    const Client look = c.ForLookUpAfterStop(kLookUpAfterStop);
    nv::Error found = RecoverCreate(look, spec.noun, spec.object_base, spec.find, sent,
                                    nv::Error::Failure("Cut short by a stop"), &uuid);
    if (!uuid.empty()) {
      e = nv::Error::Interrupted(
              fmt::format("{}; the {} was made all the same, as {}", e.message(), spec.noun, uuid))
              .WithObjectIds({uuid});
    } else {
      e = nv::Error::Interrupted(
              fmt::format("{}. Look on the platform for a {} {}; if it is there, "
                          "import it or delete it before the next apply ({})",
                          e.message(), spec.noun, spec.looks_like, found.message()))
              .WithObjectIds(found.object_ids());
    }
    settled = true;
  }
  if (!e.ok() && !settled) {
    // The last attempt may have made it too; unless the API's answer says
    // it may not have (a refusal), look for it.
    const bool open = c.config().retry.max_retries > 0 &&
                      (e.http_status() == 502 || e.http_status() == 503 || e.http_status() == 504);
    if (e.IsOutcomeUnknown() || open) {
      bool nothing = false;
      nv::Error found =
          RecoverCreate(c, spec.noun, spec.object_base, spec.find, sent, e, &uuid, &nothing);
      // A gateway that never let the create through leaves its own error.
      if (!(open && nothing)) {
        e = std::move(found);
        settled = true;
      }
    }
  }
  if (!e.ok() || settled) {
    if (out) *out = Resp{};
    if (out && !uuid.empty()) {
      out->ObjectUuid = uuid;
      out->*spec.id = uuid;
    }
    return e;
  }
  c.Claim(response.*spec.id);
  if (out) *out = response;
  return c.WaitForRequestCompletion(response.RequestUuid);
}

}  // namespace nv::nvclient::detail
