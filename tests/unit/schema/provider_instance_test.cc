// The provider instance that both wire adapters share: finding types and
// their effective schemas, configure once (and its failures), the
// configured check, stop, replacement (destroy, then create; nothing
// created when the destroy fails), and concurrent calls (run under the
// ThreadSanitizer too).
#include "schema/provider_instance.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "schema/resource_data.h"

namespace nv::schema_test {
namespace {

using schema::Diagnostics;
using schema::Meta;
using schema::ProviderInstance;
using schema::TypeKind;

// Joins the summaries, one to a line, for failure messages; the result is empty when there are no
// diagnostics.
std::string Summaries(const Diagnostics& diags) {
  std::string out;
  for (const schema::Diagnostic& d : diags) out += d.summary + "\n";
  return out;
}

// What the callbacks of the test provider did, in order.
struct Log {
  // Guards seen. The counter of configures is atomic and needs no lock.
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> configures{0};

  // Takes the text by value and moves it in, so callers build their string before the lock is
  // held.
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so a test can compare it while other threads may still be
  // adding entries.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
};

// A provider whose configure hands out the configured token as the meta
// (the token "bad" fails, as a refused credential would), with one resource
// type, one data source and one ephemeral resource. The resource's delete
// fails for the identifier "stuck"; its create fails when the name is
// "broken".
schema::Provider TestProvider(std::shared_ptr<Log> log) {
  // The callbacks hold the log by shared pointer, so it lives as long as any copy of the provider
  // does, whatever the test does with its own pointer.
  schema::Provider p;
  p.schema["token"] = String().Required();
  p.configure = [log](schema::ResourceData& d, Meta* meta) {
    // Counts before the token is looked at, so refused attempts count too. A test can then tell a
    // callback that failed from one that was never reached.
    log->configures.fetch_add(1);
    const std::string token = d.GetString("token");
    // Returns before meta is written, so a failed configure leaves no value behind.
    if (token == "bad") return nv::Error::Failure("[Error] statuscode 401 returned: no");
    *meta = token;
    // Stored as a std::string, and any_cast has to name exactly that type; the create callback and
    // the tests all rely on it.
    return nv::Error();
  };
  schema::Resource r;
  // This name opens the error summaries that the replacement tests compare, as in test_thing "a"
  // (stuck): the object is locked.
  r.type_name = "test_thing";
  r.schema["name"] = String().Required();
  r.timeouts[schema::Operation::kDelete] = std::chrono::minutes(3);
  r.create = [log](schema::ResourceData& d, const Meta& meta) {
    // Logged before the failure check, so a create that fails still shows up in the log. The cast
    // throws if the meta holds no string, so this callback needs the value of a successful
    // configure.
    log->Add("create:" + d.GetString("name") + " with " + std::any_cast<std::string>(meta));
    if (d.GetString("name") == "broken") return nv::Error::Failure("the platform refused");
    // The identifier comes from the name: "b" gives "new-b". It is set only on success, so a
    // failed create leaves the object without one.
    d.SetId("new-" + d.GetString("name"));
    return nv::Error();
  };
  r.read = [](schema::ResourceData&, const Meta&) { return nv::Error(); };
  r.del = [log](schema::ResourceData& d, const Meta&) {
    // Logs the identifier, not the name, which shows that the delete was handed the stored object
    // rather than the planned one. Like the create, it logs before it can fail.
    log->Add("delete:" + d.Id());
    if (d.Id() == "stuck") return nv::Error::Failure("the object is locked");
    return nv::Error();
  };
  p.resources["test_thing"] = r;
  schema::Resource ds;
  ds.schema["name"] = String().Required();
  ds.read = [](schema::ResourceData& d, const Meta&) {
    d.SetId("ds");
    return nv::Error();
  };
  p.data_sources["test_lookup"] = ds;
  schema::EphemeralResource e;
  e.schema["value"] = String().Computed();
  p.ephemeral_resources["test_secret"] = e;
  return p;
}

Value ProviderConfig(const char* token) { return Obj({{"token", Str(token)}}); }

// An object as the host has it stored. The timeouts key is present because the effective schema of
// the type has that attribute.
Value Stored(const char* id, const char* name) {
  return Obj({{"id", Str(id)}, {"name", Str(name)}, {"timeouts", Value::Null()}});
}

// An object as planned before a create: the identifier is unknown until the create callback sets
// it.
Value Planned(const char* name) {
  return Obj({{"id", Value::Unknown()}, {"name", Str(name)}, {"timeouts", Value::Null()}});
}

TEST(ProviderInstance, FindsEachTypeOnlyInItsOwnTable) {
  ProviderInstance instance(TestProvider(std::make_shared<Log>()));
  struct Case {
    TypeKind kind;
    const char* type;
    bool found;
  };
  // The names are tried across kinds as well: "test_thing" exists, but not as a data source, and
  // "test_lookup" not as a resource. One shared table would pass the first two rows and fail the
  // next two.
  const Case cases[] = {
      {TypeKind::kResource, "test_thing", true},    {TypeKind::kDataSource, "test_lookup", true},
      {TypeKind::kDataSource, "test_thing", false}, {TypeKind::kResource, "test_lookup", false},
      {TypeKind::kResource, "test_nothing", false}, {TypeKind::kResource, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::optional<schema::TypedResource> t = instance.Find(c.kind, c.type);
    ASSERT_EQ(t.has_value(), c.found);
    // The checks below dereference the result, so the rows that expect nothing end here.
    if (!c.found) continue;
    const auto& table = c.kind == TypeKind::kResource ? instance.provider().resources
                                                      : instance.provider().data_sources;
    // Compares addresses, not contents: the definition has to be the entry in the provider's own
    // table. The pointer is therefore good only as long as the instance that holds the table.
    EXPECT_EQ(t->def, &table.at(c.type));
    // The effective schema, computed once and handed out by reference.
    EXPECT_EQ(t->schema, &instance.Schemas(c.kind).at(c.type));
    // Neither test type declares "id" in its schema, so it can only come from the effective
    // schema.
    EXPECT_EQ(t->schema->count("id"), 1u);
  }
  EXPECT_EQ(instance.Schemas(TypeKind::kResource).at("test_thing").count("timeouts"), 1u);
  EXPECT_EQ(instance.Schemas(TypeKind::kResource).size(), 1u);
  EXPECT_EQ(instance.Schemas(TypeKind::kDataSource).size(), 1u);
  EXPECT_EQ(instance.FindEphemeral("test_secret"),
            &instance.provider().ephemeral_resources.at("test_secret"));
  // The name exists, but as a resource; the ephemeral lookup must answer null rather than search
  // the other tables.
  EXPECT_EQ(instance.FindEphemeral("test_thing"), nullptr);
}

// The calls over a type of the instance hand its callbacks the instance's
// effective schema itself, not a copy made for the call.
TEST(ProviderInstance, CallbacksSeeTheInstancesSchema) {
  // Shared by pointer because the callbacks are copied into the provider and then moved into the
  // instance; every copy must write to the same list.
  auto seen = std::make_shared<std::vector<std::pair<std::string, const schema::SchemaMap*>>>();
  auto note = [seen](const char* what, const schema::ResourceData& d) {
    // Keeps the address of the schema the callback was given. Equal contents would not do, since a
    // copy has those too.
    seen->emplace_back(what, &d.schema());
  };
  schema::Provider p;
  schema::Resource r;
  r.schema["name"] = String().Required();
  r.create = [note](schema::ResourceData& d, const Meta&) {
    note("create", d);
    d.SetId("new");
    return nv::Error();
  };
  r.update = [note](schema::ResourceData& d, const Meta&) {
    note("update", d);
    return nv::Error();
  };
  r.read = [note](schema::ResourceData& d, const Meta&) {
    note("read", d);
    return nv::Error();
  };
  r.del = [note](schema::ResourceData& d, const Meta&) {
    note("delete", d);
    return nv::Error();
  };
  // Planning has no callback for the plain case, so the warnings serve as the way to look inside
  // it. They run for an in-place update only, which is why the plan below has to change the name
  // and nothing that replaces.
  r.plan_warnings = [note](const schema::ResourceData& d) {
    note("plan", d);
    return Diagnostics{};
  };
  p.resources["test_thing"] = r;
  schema::Resource ds;
  ds.schema["name"] = String().Required();
  ds.read = [note](schema::ResourceData& d, const Meta&) {
    note("data", d);
    d.SetId("ds");
    return nv::Error();
  };
  p.data_sources["test_lookup"] = ds;
  // The provider is moved in only after both types are complete, and the pointers below are taken
  // from the instance, not from p.
  ProviderInstance instance(std::move(p));
  const schema::TypedResource t = *instance.Find(TypeKind::kResource, "test_thing");
  const schema::TypedResource d = *instance.Find(TypeKind::kDataSource, "test_lookup");
  // The instance is never configured here; an empty meta is enough, as none of these callbacks
  // reads it.
  const Meta meta;
  // Both objects carry the identifier "new", the one the create callback sets, so the state
  // returned by each call can be compared whole.
  const Value a = Obj({{"id", Str("new")}, {"name", Str("a")}});
  const Value b = Obj({{"id", Str("new")}, {"name", Str("b")}});

  // A null prior makes this a create. The calls that follow build on each other's result: a is
  // planned and updated to b, b is read, then destroyed.
  EXPECT_EQ(schema::Apply(t, Value::Null(), a, meta).state, a);
  EXPECT_EQ(schema::Plan(t, a, Obj({{"name", Str("b")}})).planned, b);
  EXPECT_EQ(schema::Apply(t, a, b, meta).state, b);
  EXPECT_EQ(schema::Read(t, b, meta).state, b);
  EXPECT_TRUE(schema::Apply(t, b, Value::Null(), meta).state.IsNull());
  EXPECT_EQ(schema::ReadDataSource(d, Obj({{"name", Str("x")}}), meta).state.AsMap().at("id"),
            Str("ds"));
  // The one call here that runs two callbacks, delete for b and then create for a. It takes the
  // typed resource, so that the instance's schema can reach both.
  EXPECT_EQ(instance.Replace(t, b, a, meta).state, a);

  // Seven calls give eight entries: the first six in the order above, then delete and create from
  // the replacement.
  const std::vector<std::string> order = {"create", "plan", "update", "read",
                                          "delete", "data", "delete", "create"};
  // Fatal, as the loop indexes both lists by the same position.
  ASSERT_EQ(seen->size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ((*seen)[i].first, order[i]);
    // The data source has an effective schema of its own; all other entries must point to that of
    // the resource.
    EXPECT_EQ((*seen)[i].second, order[i] == "data" ? d.schema : t.schema);
  }
}

// Takes one instance through a refused validation, a failed callback and a success, in that order,
// as each step has to leave it ready for the next.
TEST(ProviderInstance, NotConfiguredUntilAConfigureSucceeds) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  EXPECT_FALSE(instance.ConfiguredMeta().has_value());

  // Validation fails before the callback runs.
  Diagnostics missing = instance.Configure(Obj({{"token", Value::Null()}}));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].summary, "\"token\": required field is not set");
  // Still zero: the missing token was found from the schema alone, and the callback was not asked.
  EXPECT_EQ(log->configures.load(), 0);
  EXPECT_FALSE(instance.ConfiguredMeta().has_value());

  // The callback fails: its error, and still not configured.
  Diagnostics refused = instance.Configure(ProviderConfig("bad"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].summary, "[Error] statuscode 401 returned: no");
  // One call in all, as the attempt that failed validation does not count.
  EXPECT_EQ(log->configures.load(), 1);
  EXPECT_FALSE(instance.ConfiguredMeta().has_value());

  // A failed configure may be tried again.
  EXPECT_TRUE(instance.Configure(ProviderConfig("good")).empty());
  std::optional<Meta> meta = instance.ConfiguredMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(std::any_cast<std::string>(*meta), "good");
}

// Once configured, an instance refuses any further configure with an error instead of replacing
// the value or ignoring the call.
TEST(ProviderInstance, ConfiguresOnceAndKeepsTheFirstValue) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  ASSERT_TRUE(instance.Configure(ProviderConfig("first")).empty());
  Diagnostics again = instance.Configure(ProviderConfig("second"));
  ASSERT_EQ(again.size(), 1u) << Summaries(again);
  EXPECT_EQ(again[0].severity, schema::Diagnostic::Severity::kError);
  EXPECT_EQ(again[0].summary, "The provider is already configured");
  // The second token is valid, so only the instance itself can have stopped it, and it did so
  // before the callback ran.
  EXPECT_EQ(log->configures.load(), 1);
  EXPECT_EQ(std::any_cast<std::string>(*instance.ConfiguredMeta()), "first");
}

TEST(ProviderInstance, StopAndAGoneHostReachTheConfigureCallback) {
  for (const bool by_host_gone : {false, true}) {
    SCOPED_TRACE(by_host_gone ? "host gone" : "Stop");
    std::stop_source host_gone;
    schema::Provider p;
    // Hands the stop token out as the meta, so the test can watch the very token the callback was
    // given after the configure has returned.
    p.configure = [](schema::ResourceData& d, Meta* meta) {
      *meta = d.StopToken();
      return nv::Error();
    };
    ProviderInstance instance(std::move(p), host_gone.get_token());
    ASSERT_TRUE(instance.Configure(Obj({})).empty());
    const auto token = std::any_cast<std::stop_token>(*instance.ConfiguredMeta());
    // Checked before the request, so that the result further down is known to come from it.
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(instance.stop_token().stop_requested());
    if (by_host_gone) {
      host_gone.request_stop();
    } else {
      instance.Stop();
    }
    // Both the callback's token and the instance's own must report the stop, whichever of the two
    // ways it came.
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(instance.stop_token().stop_requested());
  }
}

TEST(ProviderInstance, ReplaceDestroysAndThenCreates) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  ASSERT_TRUE(instance.Configure(ProviderConfig("tok")).empty());
  // Dereferenced without a check, as the provider of this test has the type; the later tests do
  // the same.
  const schema::TypedResource t = *instance.Find(TypeKind::kResource, "test_thing");
  schema::StateResult r =
      instance.Replace(*t.def, Stored("old-1", "a"), Planned("b"), *instance.ConfiguredMeta());
  EXPECT_TRUE(r.diags.empty()) << Summaries(r.diags);
  // The delete gets the stored identifier and the create the planned name, in that order. The text
  // "with tok" shows that the configured value reached the create.
  EXPECT_EQ(log->Seen(), (std::vector<std::string>{"delete:old-1", "create:b with tok"}));
  // The new identifier, "new-" and the name "b", has replaced both the stored "old-1" and the
  // planned unknown.
  EXPECT_EQ(r.state.AsMap().at("id"), Str("new-b"));
  EXPECT_EQ(r.state.AsMap().at("name"), Str("b"));
}

TEST(ProviderInstance, ReplaceCreatesNothingWhenTheDestroyFails) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  ASSERT_TRUE(instance.Configure(ProviderConfig("tok")).empty());
  const schema::TypedResource t = *instance.Find(TypeKind::kResource, "test_thing");
  // The delete callback refuses this identifier, which makes the first half of the replacement
  // fail.
  const Value prior = Stored("stuck", "a");
  schema::StateResult r = instance.Replace(*t.def, prior, Planned("b"), *instance.ConfiguredMeta());
  // The delete alone is logged. A create after it would leave two objects, with only one of them
  // in the state.
  EXPECT_EQ(log->Seen(), (std::vector<std::string>{"delete:stuck"}));
  // The object is still there: the host keeps it.
  EXPECT_EQ(r.state, prior);
  ASSERT_EQ(r.diags.size(), 1u);
  // The summary names the type, the stored name and the identifier ahead of the callback's own
  // text, so the user can tell which object is meant.
  EXPECT_EQ(r.diags[0].summary, "test_thing \"a\" (stuck): the object is locked");
}

TEST(ProviderInstance, ReplaceWithoutAStoredObjectOnlyCreates) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  ASSERT_TRUE(instance.Configure(ProviderConfig("tok")).empty());
  const schema::TypedResource t = *instance.Find(TypeKind::kResource, "test_thing");
  // With a null prior there is nothing to destroy, so the delete must be skipped, not called with
  // an empty identifier.
  schema::StateResult r =
      instance.Replace(*t.def, Value::Null(), Planned("b"), *instance.ConfiguredMeta());
  EXPECT_TRUE(r.diags.empty()) << Summaries(r.diags);
  EXPECT_EQ(log->Seen(), (std::vector<std::string>{"create:b with tok"}));
  EXPECT_EQ(r.state.AsMap().at("id"), Str("new-b"));
}

// The old object is gone once the create fails; nothing is left to keep.
TEST(ProviderInstance, ReplaceWhoseCreateFailsReportsTheCreateError) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  ASSERT_TRUE(instance.Configure(ProviderConfig("tok")).empty());
  const schema::TypedResource t = *instance.Find(TypeKind::kResource, "test_thing");
  schema::StateResult r =
      instance.Replace(*t.def, Stored("old-1", "a"), Planned("broken"), *instance.ConfiguredMeta());
  EXPECT_EQ(log->Seen(), (std::vector<std::string>{"delete:old-1", "create:broken with tok"}));
  // Null, neither the prior nor the plan: keeping "old-1" would make the host track an object that
  // has been deleted.
  EXPECT_TRUE(r.state.IsNull());
  ASSERT_EQ(r.diags.size(), 1u);
  // No identifier in brackets here, unlike the failed delete: the create returned before setting
  // one.
  EXPECT_EQ(r.diags[0].summary, "test_thing \"broken\": the platform refused");
}

// Many host calls at once on one instance: configures race, resource calls
// check the configured value and replace objects. Exactly one configure
// runs; every call after its own Configure returned sees the configured
// value.
TEST(ProviderInstance, ConcurrentConfigureAndCalls) {
  auto log = std::make_shared<Log>();
  ProviderInstance instance(TestProvider(log));
  constexpr int kThreads = 8;
  constexpr int kCalls = 25;
  std::atomic<int> replaced{0};
  // The threads only count what they see; the expectations are checked after all of them have
  // ended.
  std::atomic<int> unconfigured_after_configure{0};
  std::atomic<int> refused_configures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads use the same token, so the outcome does not depend on which of them wins.
      Diagnostics diags = instance.Configure(ProviderConfig("tok"));
      if (!diags.empty()) refused_configures.fetch_add(1);
      for (int j = 0; j < kCalls; ++j) {
        std::optional<schema::TypedResource> t = instance.Find(TypeKind::kResource, "test_thing");
        std::optional<Meta> meta = instance.ConfiguredMeta();
        // Even a thread whose configure was refused must find the value here, because a refusal
        // means that another configure has already succeeded.
        if (!t || !meta) {
          unconfigured_after_configure.fetch_add(1);
          continue;
        }
        // Unique for each call, such as "o-3-7" for call 7 of thread 3, and never the "stuck" that
        // the delete refuses.
        const std::string id = "o-" + std::to_string(i) + "-" + std::to_string(j);
        schema::StateResult r = instance.Replace(*t->def, Stored(id.c_str(), "a"),
                                                 Planned(("n" + std::to_string(i)).c_str()), *meta);
        if (r.diags.empty() && !r.state.IsNull()) replaced.fetch_add(1);
      }
    });
  }
  // All threads must end before the counters and the log are compared, or the totals would still
  // be moving.
  for (auto& th : threads) th.join();
  EXPECT_EQ(log->configures.load(), 1);
  // One of the eight wins and the other seven are refused.
  EXPECT_EQ(refused_configures.load(), kThreads - 1);
  EXPECT_EQ(unconfigured_after_configure.load(), 0);
  // 8 threads with 25 calls each make 200 replacements, and none may fail.
  EXPECT_EQ(replaced.load(), kThreads * kCalls);
  // Each replacement logs a delete and a create, so 400 entries in all. The order between threads
  // is left open, so only the number is checked.
  EXPECT_EQ(log->Seen().size(), 2u * kThreads * kCalls);
}

}  // namespace
}  // namespace nv::schema_test
