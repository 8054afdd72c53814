// schema::ResourceData: the state handle that the engine hands to every
// callback. It sees the prior state, the planned (or configured) values and
// the new state that the callback writes. One handle per call; not shared
// between threads.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/schema.h"
#include "schema/value.h"
#include "util/error.h"

namespace nv::schema {

class ResourceData {
 public:
  // Handles are built by the engine for each callback; tests of callbacks
  // build them the same way:
  //
  //   // a create: no prior state, the planned values of the attributes
  //   schema::ResourceData d(resource, schema::Value::Null(),
  //                          schema::Value::Object({{"name", schema::Value::String("k")}}));
  //   nv::Error err = resource.create(d, meta);
  //   schema::Value state = d.State();   // what the engine would store
  //
  // `resource` is the resource or data-source definition; it must outlive the
  // handle. `prior` is the stored state (null for a create or a data-source
  // read). `planned` is the planned state for a create or update, the stored
  // state again for a read, the configured values for a data-source read, and
  // null for a delete. Objects may leave attributes out (they are null); the
  // `id` attribute of either supplies the identifier; values are taken as
  // given (use schema::Coerce to fit them first when in doubt).
  ResourceData(const Resource& resource, Value prior, Value planned);
  // The same over `schema`, the resource's effective schema computed
  // beforehand (EffectiveSchema(resource)), which the handle then shares
  // instead of computing its own. It must outlive the handle.
  ResourceData(const Resource& resource, const SchemaMap& schema, Value prior, Value planned);
  // The handle for the provider's configure callback over `config` (defaults
  // already applied by the caller). It has no identifier and no timeouts.
  ResourceData(const Provider& provider, Value config);
  // The handle for an ephemeral resource's open callback over `config`
  // (defaults applied): no identifier, no timeouts; Snapshot is the result.
  ResourceData(const EphemeralResource& resource, Value config);

  // The resource identifier; empty for a resource not yet created. Setting
  // the empty identifier drops the resource from the host's state.
  const std::string& Id() const;
  void SetId(std::string id);

  // The attribute's value, or its kind's zero value ("", 0, false, empty
  // collection) when it has none. `path` is dotted: "name", "labels",
  // "template.0.password", "storage" (a list or set of blocks gives a list of
  // objects, sets in their stable order).
  Value Get(std::string_view path) const;
  std::string GetString(std::string_view path) const;
  int64_t GetInt(std::string_view path) const;
  double GetFloat(std::string_view path) const;
  bool GetBool(std::string_view path) const;
  // The strings of a list or set, in the collection's own order.
  std::vector<std::string> GetStrings(std::string_view path) const;
  // The elements of a list or set (of blocks or scalars). Note that Get
  // returns a value: `for (auto& e : d.Get("x").AsElements())` would walk a
  // destroyed temporary; use GetElements or keep the value in a variable.
  std::vector<Value> GetElements(std::string_view path) const;

  // The value and whether it is set to something other than the zero value.
  std::pair<Value, bool> GetOk(std::string_view path) const;
  // Whether the value holds nothing unknown. Planned values that only the
  // apply will tell are not known: computed ones on a create, and, at plan
  // time, whatever depends on objects not created yet.
  bool IsKnown(std::string_view path) const;

  // Whether the planned value differs from the prior state's, and both
  // (zero-filled). A planned value that holds an unknown (at plan time) has
  // changed.
  bool HasChange(std::string_view path) const;
  std::pair<Value, Value> GetChange(std::string_view path) const;  // (old, new)

  // Writes a top-level attribute of the new state; fails when the value does
  // not fit the attribute's schema (unknown attribute, wrong kind).
  nv::Error Set(std::string_view key, const Value& value);

  // The current operation's timeout: the user's value, else the resource's
  // declared default, else 20 minutes.
  std::chrono::milliseconds Timeout(Operation op) const;

  // Requested when the host asks the provider instance to stop. The engine
  // gives the configure handle the instance's token, so that the configure
  // callback can hand it to what it builds (the API client); by default it
  // is never requested.
  const std::stop_token& StopToken() const { return stop_; }
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

  // --- For the engine and for tests ---

  // The object to store after a successful create, update or read: the
  // planned values (the prior ones for a read) with every attribute the
  // callback set written over them and the identifier in `id`; values that
  // are still unknown become null. Null when the identifier is empty.
  Value State() const;
  // The prior state with only the attributes that the callback set written
  // over it (what a failed update leaves behind); null when the identifier is
  // empty.
  Value PartialState() const;
  // Like State, but an object even when the identifier is empty (what a
  // data-source read or configure leaves behind).
  Value Snapshot() const;
  // Whether the callback called SetId (with any value).
  bool IdWasSet() const { return id_set_; }
  // The schema the handle works with (the definition's attributes with `id`
  // and `timeouts`).
  const SchemaMap& schema() const { return *schema_; }

 private:
  ResourceData(const Resource& resource, std::shared_ptr<const SchemaMap> schema, Value prior,
               Value planned);

  // The value at a dotted path of `root` (null when absent) and the
  // attribute that describes it; false when the path names no attribute.
  bool Resolve(const Value& root, std::string_view path, Value* value, Attribute* attr) const;
  // The object Get reads from: the planned values, else the prior ones,
  // with the callback's writes over them.
  Value Current() const;
  // `base` with the callback's writes over it and the identifier; with
  // `unknowns_to_null`, UnknownsToNull of that.
  Value Overlay(const Value& base, bool unknowns_to_null = false) const;

  std::shared_ptr<const SchemaMap> schema_;
  std::map<Operation, std::chrono::milliseconds> declared_timeouts_;
  bool has_id_ = true;
  Value prior_;
  Value planned_;
  std::map<std::string, Value> written_;
  std::string id_;
  bool id_set_ = false;
  std::stop_token stop_;
};

}  // namespace nv::schema
