// Helpers shared by the resources and data sources of the norvane provider:
// the configured client out of the framework's meta value, label and block
// conversions between schema::Value and the client's records, and the
// retried delete. Stateless functions; safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvclient/client.h"
#include "schema/resource_data.h"
#include "schema/retry.h"
#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace norvane {

// The data centre every object is created in unless the user names another.
inline constexpr std::string_view kDefaultLocationUuid = "45ed677b-3702-4b36-be2a-a2eab9827950";

// How long the retried deletes of storages, networks and addresses keep
// trying unless the user sets a delete timeout of their own.
inline constexpr std::chrono::minutes kDefaultDeleteTimeout{3};

// The configured value that providerConfigure stores in the framework's meta.
using ClientPtr = std::shared_ptr<const nvclient::Client>;

// The client of a configured provider. On success *out points at the client,
// which lives as long as `meta`. Fails when the provider was not configured,
// which only a framework fault can cause.
nv::Error ClientFromMeta(const schema::Meta& meta, const nvclient::Client** out);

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
nv::Error ReadObject(schema::ResourceData& d, const schema::Meta& meta,
                     nv::Error (nvclient::Client::*get)(std::string_view, Record*) const,
                     nv::Error (*map)(schema::ResourceData&, const Properties&)) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  Record record;
  nv::Error err = (client->*get)(d.Id(), &record);
  if (err.IsNotFound()) {
    d.SetId("");
    return {};
  }
  if (!err.ok()) return err;
  // The object is this resource's: a create whose answer was lost must not
  // take it over.
  client->Claim(d.Id());
  return map(d, record.Properties);
}

// The error of a failed create as the user reads it. When the create's
// outcome is unknown (its answer lost after it was sent), the text adds how
// to bring the object it may have made under this resource of `type`:
// "terraform import <type>.<name> <uuid>". Other errors come back unchanged.
nv::Error CreateError(std::string_view type, nv::Error err);

// The retried delete of storages, networks and addresses: runs `del` until
// it succeeds or `timeout` has passed, and then returns the last attempt's
// error. Every refusal is tried again, except "not found": an object that
// is already gone is what the delete wanted, so a 404 ends the delete with
// success at once. A stop ends a pause between attempts at once.
nv::Error RetryDelete(std::chrono::milliseconds timeout, const std::function<nv::Error()>& del,
                      schema::RetryClock& clock = schema::SystemRetryClock(),
                      const std::stop_token& stop = {});

// The delete callback of a kind whose delete is retried: calls `del` with
// the resource identifier through RetryDelete, within the delete timeout of
// `d` (3 minutes unless the user set another), stopping with the client.
nv::Error DeleteObject(const schema::ResourceData& d, const schema::Meta& meta,
                       nv::Error (nvclient::Client::*del)(std::string_view) const);

}  // namespace norvane
