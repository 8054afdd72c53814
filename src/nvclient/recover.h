// Finding the object of a create whose outcome is unknown: the answer was
// lost after the request went out, the time ran out while the API went on,
// or the answer was unreadable. The create then lists its kind and looks for
// the one object it made. Functions of a const Client; thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace nv::nvclient {

class Client;

// An object of a kind's list that has the name, labels and other settings
// that the create asked for.
struct Candidate {
  std::string uuid;
  std::string create_time;  // as the API formats it
};

// Lists the kind through `client` and returns its objects that look like
// the create's.
using CandidateFinder = std::function<nv::Error(const Client& client, std::vector<Candidate>* out)>;

// Seconds since the Unix epoch of an API time: "2026-12-21T02:10:00Z", with
// optional fractions of a second and a "Z", "+hh:mm" or "+hhmm" offset (a
// space may stand for the "T"). nullopt for anything else.
std::optional<int64_t> ParseApiTime(std::string_view text);

// True when the labels hold the same strings, in any order.
bool SameLabels(std::vector<std::string> a, std::vector<std::string> b);

// The recovery itself, for a create of `noun` ("storage") whose first POST
// was sent at `sent` and failed with `cause`, whose outcome is unknown.
// Candidates are the objects `find` returns that were made at `sent` or
// later by the API's own clock (Client::ApiTimeAt, read after the listing;
// this machine's clock, less a second, only when no answer carried a Date),
// allowing for the API's rounding to the second, and that no resource of this provider
// claims (Client::IsClaimed). Exactly one: it is logged at WARN, waited for
// until the API has it ready (its own record read at `object_base` + uuid
// no longer "in-provisioning"), claimed, and *uuid set; success, unless
// that wait fails. Otherwise an error, IsOutcomeUnknown(), that says the
// create may have happened and names the candidates (also in object_ids());
// *nothing_found (when given) tells whether the listing worked and showed
// no candidate at all.
nv::Error RecoverCreate(const Client& client, std::string_view noun, std::string_view object_base,
                        const CandidateFinder& find, std::chrono::steady_clock::time_point sent,
                        const nv::Error& cause, std::string* uuid, bool* nothing_found = nullptr);

}  // namespace nv::nvclient
