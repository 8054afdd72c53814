// Helpers shared by the resources and data sources of the norvane provider:
// the adapter that hands callbacks the configured client, label and block
// conversions between schema::Value and the client's records, the create,
// read and delete that the object kinds share, and the look-ups of the data
// sources. Stateless functions; safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvclient/client.h"
#include "schema/attribute_builder.h"
#include "schema/resource_data.h"
#include "schema/retry.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::norvane {

using schema::ResourceData;

// The kinds' schemas are tables written with the framework's builder:
// String().Required().Description("...").
using schema::Bool;
using schema::Float;
using schema::Int;
using schema::ListOf;
using schema::SetOf;
using schema::String;

// The labels set that every object kind carries.
inline schema::AttributeBuilder Labels() {
  return std::move(SetOf(schema::Type::kString).Optional().Description("List of labels."));
}

// The data centre every object is created in unless the user names another.
inline constexpr std::string_view kDefaultLocationUuid = "45ed677b-3702-4b36-be2a-a2eab9827950";

// How long the retried deletes of storages, networks and addresses keep
// trying unless the user sets a delete timeout of their own.
inline constexpr std::chrono::minutes kDefaultDeleteTimeout{3};

// The declared defaults of the other timeouts: what the client's own waits
// add up to in an operation (60 s for a create request to finish, 120 s for
// each power change), so that the documented default is what an operation
// takes at most without a `timeouts` block.
inline constexpr std::chrono::seconds kRequestWait{60};
inline constexpr std::chrono::seconds kPowerWait{120};

// The configured value that providerConfigure stores in the framework's meta.
using ClientPtr = std::shared_ptr<const nvclient::Client>;

// The client of a configured provider, which lives as long as `meta`;
// nullptr when the provider was not configured, which only a framework fault
// can cause.
const nvclient::Client* ConfiguredClient(const schema::Meta& meta);

// A callback of a resource, data source or ephemeral resource as this
// provider writes it: against the configured client instead of the
// framework's meta value.
using ClientFunc =
    std::function<nv::Error(schema::ResourceData& d, const nvclient::Client& client)>;

// The framework's callback for `f`: calls it with the configured client of
// the meta value. Without one it fails with "the norvane provider has not
// been configured: no API client" and `f` does not run. An empty `f` gives
// an empty callback.
schema::CrudFunc WithClient(ClientFunc f);

// The same for the callback of operation `op`, which the user may limit
// with the `timeouts` block: when they set `op`'s timeout, `f` gets a
// client whose waits end when that time has passed since the callback
// began, and an error that ends it after then reads "<op> did not finish
// within <limit>: <cause>" (the engine names the object in front). Without
// the user's timeout `f` runs with the client as it is, each wait keeping
// its own limit.
schema::CrudFunc WithClient(ClientFunc f, schema::Operation op);

// The timeout the user set for `op` in the `timeouts` block of `d`'s
// configuration (or, for a delete, of the stored state); nullopt when they
// set none.
std::optional<std::chrono::milliseconds> ConfiguredTimeout(const schema::ResourceData& d,
                                                           schema::Operation op);

// A set of strings as the engine stores it (labels).
schema::Value StringSet(const std::vector<std::string>& values);

// The string, integer or boolean member `key` of a nested block element; the
// kind's zero value when the member is missing or null.
std::string BlockString(const schema::Value& block, std::string_view key);
bool BlockBool(const schema::Value& block, std::string_view key);

// Sets an attribute whose failure the read deliberately does not report (the
// scalar attributes of every read).
void SetQuietly(schema::ResourceData& d, std::string_view key, const schema::Value& value);

// Sets `labels`, reporting a failure as "Error setting labels: %v".
nv::Error SetLabels(schema::ResourceData& d, const std::vector<std::string>& labels);

// The read that every resource type shares: fetches the object named by the
// resource identifier with `get` and hands its properties record to `map`,
// which writes them into the state and reports what it cannot set. An
// object the platform no longer knows (404) is no error: the identifier is
// cleared, so the host drops the resource. Any other failure of `get` is
// returned unchanged and leaves the state as it was.
template <typename Record, typename Properties>
nv::Error ReadObject(schema::ResourceData& d, const nvclient::Client& client,
                     nv::Error (nvclient::Client::*get)(std::string_view, Record*) const,
                     nv::Error (*map)(schema::ResourceData&, const Properties&)) {
  Record record;
  nv::Error err = (client.*get)(d.Id(), &record);
  if (err.IsNotFound()) {
    d.SetId("");
    return {};
  }
  if (!err.ok()) return err;
  // The object is this resource's: a create whose answer was lost must not
  // take it over.
  client.Claim(d.Id());
  return map(d, record.Properties);
}

// The error of a failed create as the user reads it. When the create's
// outcome is unknown (its answer lost after it was sent), the text adds how
// to bring the object it may have made under this resource of `type`:
// "terraform import <type>.<name> <uuid>". Other errors come back unchanged.
nv::Error CreateError(std::string_view type, nv::Error err);

// Words the error of a failed create before CreateError adds its advice.
using CreateFailureText = std::function<nv::Error(nv::Error err)>;

// The create that every kind shares: `create` sends `req` and waits for the
// platform to finish it (taking over the object of a create whose answer was
// lost, when it finds exactly one). On success the identifier is the new
// object's UUID, the member `id` of the answer. On failure the error, worded
// by `text` when given, goes through CreateError for `type`; and when the
// answer names an object all the same (the POST succeeded and only the wait
// failed, or a taken-over object never became ready) the identifier is set
// to it, so that the host keeps an object that exists, tainted, instead of
// leaving an orphan that costs money.
template <typename Req, typename Resp>
nv::Error CreateObject(schema::ResourceData& d, std::string_view type,
                       const nvclient::Client& client,
                       nv::Error (nvclient::Client::*create)(const Req&, Resp*) const,
                       const Req& req, std::string Resp::*id = &Resp::ObjectUuid,
                       const CreateFailureText& text = {}) {
  Resp resp;
  nv::Error err = (client.*create)(req, &resp);
  if (!(resp.*id).empty()) d.SetId(resp.*id);
  if (err.ok()) return {};
  return CreateError(type, text ? text(std::move(err)) : std::move(err));
}

// The retried delete of storages, networks and addresses: runs `del` until
// it succeeds or `timeout` has passed, and then returns the last attempt's
// error. Every refusal is tried again, except "not found": an object that
// is already gone is what the delete wanted, so a 404 ends the delete with
// success at once. The pauses run on the clock of `client`'s configuration,
// and its stop ends a pause between attempts at once.
nv::Error RetryDelete(const nvclient::Client& client, std::chrono::milliseconds timeout,
                      const std::function<nv::Error()>& del);

// The delete callback of a kind whose delete is retried: calls `del` with
// the resource identifier through RetryDelete, within the delete timeout of
// `d` (3 minutes unless the user set another), stopping with the client.
nv::Error DeleteObject(const schema::ResourceData& d, const nvclient::Client& client,
                       nv::Error (nvclient::Client::*del)(std::string_view) const);

// A server that holds an object (a storage, network or address), as the
// object's record names it.
struct Holder {
  std::string uuid;
  std::string name;
};

// Lists the servers that hold the object being deleted, from a fresh read
// of it; an error when the read fails.
using HoldersFunc = std::function<nv::Error(std::vector<Holder>* out)>;

// While one lives, the server `uuid` counts as being deleted by this
// process (IsServerBeingDeleted), so that the delete of something it holds
// keeps waiting for it. Thread-safe; guards of one server may nest.
//
// For the process, not for a provider instance: a server's UUID names the
// same platform object whichever instance deletes it, and a server going
// away lets go of what it holds for every instance. Terraform 0.11 serves
// all the aliases of a provider from one process, each a dispense of its
// own, and a server of one alias may hold a storage of another: that
// storage's delete is right to wait. A mark lives only while its delete
// runs, so nothing of it outlasts the walk.
class ServerDeletion {
 public:
  explicit ServerDeletion(std::string uuid);
  ~ServerDeletion();
  ServerDeletion(const ServerDeletion&) = delete;
  ServerDeletion& operator=(const ServerDeletion&) = delete;

 private:
  std::string uuid_;
};
bool IsServerBeingDeleted(std::string_view uuid);

// RetryDelete for an object that servers may hold (`noun`: "storage",
// "network", "IP address"): after a refused attempt `holders` says who holds
// it. While a holder stays (no delete of it runs in this process, on two
// refusals in a row) waiting is pointless, since nothing will let go of the
// object: the delete ends with an error naming the holders and how to
// proceed. A holder being deleted at the same time is waited for, as is a
// refusal with no holder or one whose holders cannot be read. The pauses run
// on the clock of `client`'s configuration and end at its stop.
nv::Error RetryDeleteHeld(const nvclient::Client& client, std::chrono::milliseconds timeout,
                          std::string_view noun, std::string_view uuid,
                          const std::function<nv::Error()>& del, const HoldersFunc& holders);

// DeleteObject for an object that servers may hold: RetryDeleteHeld with the
// resource identifier within the delete timeout of `d`.
nv::Error DeleteHeldObject(const schema::ResourceData& d, const nvclient::Client& client,
                           nv::Error (nvclient::Client::*del)(std::string_view) const,
                           std::string_view noun, const HoldersFunc& holders);

// Logs "Found <noun> with key: <uuid>".
void LogFound(std::string_view noun, std::string_view uuid);

// The read of a data source that finds an object of one kind by the exact
// name in its attribute `name`: `find` looks it up, the identifier becomes
// its UUID, and "Found <noun> with key: <uuid>" is logged. Failures of
// `find` are returned unchanged.
template <typename Record>
ClientFunc FindByName(std::string noun,
                      nv::Error (nvclient::Client::*find)(std::string_view, Record*) const) {
  return [noun = std::move(noun), find](schema::ResourceData& d, const nvclient::Client& client) {
    Record record;
    if (nv::Error err = (client.*find)(d.GetString("name"), &record); !err.ok()) return err;
    d.SetId(record.Properties.ObjectUuid);
    LogFound(noun, record.Properties.ObjectUuid);
    return nv::Error();
  };
}

}  // namespace nv::norvane
