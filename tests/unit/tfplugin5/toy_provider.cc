// A toy provider program for the real-host test: one resource type whose
// objects live in a JSON file named by TOY_STORE (each host command starts a
// fresh plug-in process), one data source, and a token with an environment
// default. Served exactly as the real provider is.
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "plugin/grpc/tfplugin5/provider_service.h"
#include "plugin/serve/serve.h"
#include "schema/attribute_builder.h"
#include "schema/resource_data.h"

using nv::schema::Attribute;
using nv::schema::AttributeBuilder;
using nv::schema::Bool;
using nv::schema::Int;
using nv::schema::SetOf;
using nv::schema::String;
using nv::schema::Type;
using nv::schema::Value;
// The variable is read at each call, so a load and the save after it name the same file as long as
// the environment stays unchanged.
static std::string StorePath() {
  const char* p = std::getenv("TOY_STORE");
  return p ? p : "/dev/null";
}
static nlohmann::json Load() {
  // A file that cannot be opened leaves j null, so the first create needs no prepared store.
  std::ifstream in(StorePath());
  nlohmann::json j;
  if (in) in >> j;
  // Null and any other kind of JSON value become an empty object, because the callers use
  // contains, erase and string keys on the result.
  if (!j.is_object()) j = nlohmann::json::object();
  return j;
}
// The whole file is replaced. The temporary stream closes at the end of the statement, so the text
// is written out before the caller goes on.
static void Save(const nlohmann::json& j) { std::ofstream(StorePath()) << j.dump(); }

// Rebuilds the state from the store using nothing but the id. Create and update end with it too,
// so computed values reach the state right after a write.
static nv::Error ReadKey(nv::schema::ResourceData& d, const nv::schema::Meta&) {
  auto j = Load();
  if (!j.contains(d.Id())) {
    // An object gone from the store is no error: the empty id marks it as absent.
    d.SetId("");
    return {};
  }
  auto& k = j[d.Id()];
  (void)d.Set("name", Value::String(k["name"]));
  std::vector<Value> labels;
  for (auto& l : k["labels"]) labels.push_back(Value::String(l));
  (void)d.Set("labels", Value::List(labels));
  (void)d.Set("status", Value::String("active"));
  (void)d.Set("ipv4", Value::String(k.value("ipv4", "")));
  (void)d.Set("location", Value::String(k["location"]));
  // The size is not kept in the store; each disk reports 10, a value the configuration cannot set.
  std::vector<Value> disks;
  for (auto& x : k["disks"])
    disks.push_back(Value::Object({{"uuid", Value::String(x["uuid"])},
                                   {"boot", Value::Bool(x["boot"])},
                                   {"size", Value::Int(10)}}));
  return d.Set("disk", Value::List(disks));
}
// Files the object under its id, so the id must be set before this is called. The status and the
// disk sizes are left out because ReadKey supplies them.
static nv::Error Write(nv::schema::ResourceData& d) {
  auto j = Load();
  nlohmann::json disks = nlohmann::json::array();
  for (auto& e : d.GetElements("disk"))
    disks.push_back(
        {{"uuid", e.AsMap().at("uuid").AsString()}, {"boot", e.AsMap().at("boot").AsBool()}});
  // The assignment replaces the entry as a whole: a label or disk dropped from the configuration
  // also leaves the store.
  j[d.Id()] = {{"name", d.GetString("name")},
               {"labels", d.GetStrings("labels")},
               {"ipv4", d.GetString("ipv4")},
               {"location", d.GetString("location")},
               {"disks", disks}};
  Save(j);
  return {};
}

static nv::schema::Provider Toy() {
  nv::schema::Provider p;
  Attribute token = String().Required().Sensitive();
  // There is no fallback value, so the token comes from the configuration or from TOY_TOKEN.
  token.default_func = nv::schema::EnvDefaultFunc("TOY_TOKEN", std::nullopt);
  token.description = "token";
  p.schema["token"] = token;
  // Only the token "bad" is refused, which gives a test a failing configure step. Any other token
  // stores "ok", which the handlers below ignore.
  p.configure = [](nv::schema::ResourceData& d, nv::schema::Meta* meta) {
    if (d.GetString("token") == "bad")
      return nv::Error::Failure("[Error] statuscode 401 returned: bad token");
    *meta = std::string("ok");
    return nv::Error();
  };
  nv::schema::Resource key;
  key.schema["name"] = String().Required();
  key.schema["status"] = String().Computed();
  key.schema["ipv4"] = String().Optional();
  Attribute loc = String().Optional().ForceNew().Default(Value::String("loc-1"));
  key.schema["location"] = loc;
  Attribute labels = SetOf(Type::kString).Optional();
  key.schema["labels"] = labels;
  auto b = std::make_shared<nv::schema::Block>();
  b->attributes["uuid"] = String().Required();
  Attribute boot = Bool().Optional().Default(Value::Bool(false));
  b->attributes["boot"] = boot;
  b->attributes["size"] = Int().Computed();
  Attribute disk = AttributeBuilder(Type::kSet).Optional();
  disk.elem_block = b;
  disk.max_items = 2;
  key.schema["disk"] = disk;
  key.timeouts[nv::schema::Operation::kDelete] = std::chrono::minutes(3);
  key.importable = true;
  // The id derives from the name: "web" is stored as "key-web". It is set first because Write uses
  // it as the key.
  key.create = [](nv::schema::ResourceData& d, const nv::schema::Meta& m) {
    d.SetId("key-" + d.GetString("name"));
    (void)Write(d);
    return ReadKey(d, m);
  };
  key.read = ReadKey;
  // The id stays as created: renaming "web" to "db" rewrites the entry "key-web" with the new
  // name.
  key.update = [](nv::schema::ResourceData& d, const nv::schema::Meta& m) {
    (void)Write(d);
    return ReadKey(d, m);
  };
  key.del = [](nv::schema::ResourceData& d, const nv::schema::Meta&) {
    auto j = Load();
    // Erasing a key that is not there does nothing, so deleting an object twice succeeds.
    j.erase(d.Id());
    Save(j);
    return nv::Error();
  };
  p.resources["toy_key"] = key;
  nv::schema::Resource ds;
  ds.schema["resource_id"] = String().Required();
  // Looks up the full id, such as "key-web", not the name. Unlike ReadKey, it fails when there is
  // no entry.
  ds.read = [](nv::schema::ResourceData& d, const nv::schema::Meta&) {
    if (!Load().contains(d.GetString("resource_id")))
      return nv::Error::Failure("[Error] statuscode 404 returned: not found");
    d.SetId(d.GetString("resource_id"));
    return nv::Error();
  };
  p.data_sources["toy_key"] = ds;
  return p;
}

int main() {
  nv::plugin::ServeConfig cfg;
  cfg.grpc_services = [] {
    std::vector<std::unique_ptr<grpc::Service>> v;
    // The service is given the function Toy, not a finished provider.
    v.push_back(nv::plugin::tfplugin5::NewProviderService(Toy));
    return v;
  };
  return nv::plugin::ServeWith(std::move(cfg));
}
