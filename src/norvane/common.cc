/*
 * Adapts callbacks to the configured API client and keeps deletes going while the platform refuses
 * them. WithClient takes the client out of the meta value, and its second form adds the user's
 * time limit. DeleteObject and DeleteHeldObject pass the resource identifier on to RetryDelete and
 * RetryDeleteHeld, which repeat the request through schema::Retry. The held form also consults a
 * process-wide, mutex-guarded list of servers under deletion; a ServerDeletion must be alive
 * during a server's delete for that list to show it.
 */
#include "norvane/common.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <any>
#include <mutex>
#include <set>
#include <utility>

#include "schema/duration.h"
#include "schema/effective_schema.h"
#include "util/log.h"

namespace nv::norvane {

// The pointer form of any_cast gives nullptr on an empty or differently typed meta instead of
// throwing. The type must match exactly: a shared_ptr to a non-const Client would not be found.
const nvclient::Client* ConfiguredClient(const schema::Meta& meta) {
  const auto* client = std::any_cast<ClientPtr>(&meta);
  return client == nullptr ? nullptr : client->get();
}

schema::CrudFunc WithClient(ClientFunc f) {
  if (!f) return {};
  return [f = std::move(f)](schema::ResourceData& d, const schema::Meta& meta) {
    // Looked up on each call, so a callback can be wrapped before the provider is configured.
    const nvclient::Client* client = ConfiguredClient(meta);
    if (client == nullptr) {
      return nv::Error::Failure("the norvane provider has not been configured: no API client");
    }
    return f(d, *client);
  };
}

// Text that ParseDuration cannot read gives nullopt as well, and the caller then runs without an
// overall limit.
std::optional<std::chrono::milliseconds> ConfiguredTimeout(const schema::ResourceData& d,
                                                           schema::Operation op) {
  const schema::Value timeouts = d.Get(schema::kTimeoutsKey);
  if (timeouts.kind() != schema::Value::Kind::kObject) return std::nullopt;
  const auto& ops = timeouts.AsMap();
  auto it = ops.find(std::string(schema::OperationName(op)));
  if (it == ops.end() || it->second.kind() != schema::Value::Kind::kString) return std::nullopt;
  return schema::ParseDuration(it->second.AsString());
}

schema::CrudFunc WithClient(ClientFunc f, schema::Operation op) {
  // Tested here too, because the lambda below is never empty: wrapping an empty f would pass the
  // other overload's test and throw when called.
  if (!f) return {};
  return WithClient(
      [f = std::move(f), op](schema::ResourceData& d, const nvclient::Client& client) {
        const std::optional<std::chrono::milliseconds> limit = ConfiguredTimeout(d, op);
        if (!limit) return f(d, client);
        // Fixed once, before f starts, so all its waits share one budget: with a limit of 60 s, a
        // first wait of 45 s leaves 15 s for the rest. The steady clock ignores changes to the
        // system time.
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        nv::Error err = f(d, client.WithDeadline(deadline));
        // A stop is its own story; any other failure once the time is up is the
        // limit's doing, whichever wait or request noticed it.
        if (err.ok() || err.IsInterrupted() || std::chrono::steady_clock::now() < deadline)
          return err;
        // Built before err is moved from, since it quotes the message.
        std::string text = fmt::format("{} did not finish within {}: {}", schema::OperationName(op),
                                       nvclient::FormatDuration(*limit), err.message());
        return std::move(err).WithMessage(std::move(text));
      });
}

void LogFound(std::string_view noun, std::string_view uuid) {
  nv::Logf("Found {} with key: {}", noun, uuid);
}

schema::Value StringSet(const std::vector<std::string>& values) {
  std::vector<schema::Value> elements;
  elements.reserve(values.size());
  for (const auto& v : values) elements.push_back(schema::Value::String(v));
  return schema::Value::Set(std::move(elements));
}

namespace {
// The result points into the block's own map, so it must not outlive the block. nullptr means the
// key is absent; a member that is present but null still gives a pointer.
const schema::Value* Member(const schema::Value& block, std::string_view key) {
  const auto& members = block.AsMap();
  auto it = members.find(std::string(key));
  return it == members.end() ? nullptr : &it->second;
}
}  // namespace

// A missing member and an empty string look the same to the caller.
std::string BlockString(const schema::Value& block, std::string_view key) {
  const schema::Value* v = Member(block, key);
  return v == nullptr ? std::string() : v->AsString();
}

bool BlockBool(const schema::Value& block, std::string_view key) {
  const schema::Value* v = Member(block, key);
  return v != nullptr && v->AsBool();
}

void SetQuietly(schema::ResourceData& d, std::string_view key, const schema::Value& value) {
  // A scalar that does not fit its schema is a fault of ours, not of the
  // user's object; the read carries on so the rest of the state stays fresh.
  (void)d.Set(key, value);
}

nv::Error SetLabels(schema::ResourceData& d, const std::vector<std::string>& labels) {
  nv::Error err = d.Set("labels", StringSet(labels));
  if (!err.ok()) return nv::Error::Failure("Error setting labels: " + err.message());
  return {};
}

nv::Error CreateError(std::string_view type, nv::Error err) {
  if (err.ok() || !err.IsOutcomeUnknown()) return err;
  // Taken out first because the error is built anew below; attaching them again lets callers still
  // read the candidates.
  const std::vector<std::string> ids = err.object_ids();
  std::string advice;
  if (ids.empty()) {
    advice = fmt::format(
        " Before the next apply, look for it on the platform; if it is there, import it with "
        "\"terraform import {}.<name> <uuid>\" (or delete it), else the next apply creates "
        "another.",
        type);
  } else {
    advice = fmt::format(
        " Import the one this resource made with \"terraform import {}.<name> {}\" (and "
        "delete the others), or delete them all and apply again.",
        type, ids.size() == 1 ? ids[0] : "<uuid>");
  }
  return nv::Error::OutcomeUnknown(err.message() + advice).WithObjectIds(ids);
}

nv::Error RetryDelete(const nvclient::Client& client, std::chrono::milliseconds timeout,
                      const std::function<nv::Error()>& del) {
  return schema::Retry(
      timeout,
      [&del] {
        nv::Error err = del();
        // Counting not found as done also covers an attempt that deleted the object but lost its
        // answer: the next attempt finds nothing and ends in success.
        if (err.ok() || err.IsNotFound()) return schema::RetryResult::Done();
        return schema::RetryResult::Retryable(std::move(err));
      },
      *client.config().clock, client.config().stop);
}

namespace {

struct Deletions {
  std::mutex mu;
  // A multiset, so that two guards of one server count twice and the mark stays until both are
  // gone. std::less<> allows look-ups by string_view without building a string.
  std::multiset<std::string, std::less<>> servers;
};

// One for the process: see ServerDeletion.
Deletions& ServersInDeletion() {
  // Initialisation of a local static is thread-safe, so guards created at once on two threads
  // share one list.
  static Deletions* deletions = new Deletions();  // never destroyed: used until exit
  return *deletions;
}

std::string HolderList(const std::vector<Holder>& holders) {
  std::vector<std::string> names;
  for (const Holder& h : holders) {
    // The debug format quotes and escapes the name: a holder named web with uuid u1 and a nameless
    // u2 read as "web" (u1), u2.
    names.push_back(h.name.empty() ? h.uuid : fmt::format("{:?} ({})", h.name, h.uuid));
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

ServerDeletion::ServerDeletion(std::string uuid) : uuid_(std::move(uuid)) {
  Deletions& d = ServersInDeletion();
  std::lock_guard lock(d.mu);
  // Uses the member, as the parameter has been moved from.
  d.servers.insert(uuid_);
}

ServerDeletion::~ServerDeletion() {
  Deletions& d = ServersInDeletion();
  std::lock_guard lock(d.mu);
  // Erases through the iterator to remove one entry; erasing by key would drop the marks of other
  // guards of the same server too.
  if (auto it = d.servers.find(uuid_); it != d.servers.end()) d.servers.erase(it);
}

// The answer may be out of date once the lock is released, so RetryDeleteHeld asks again after
// each refusal.
bool IsServerBeingDeleted(std::string_view uuid) {
  Deletions& d = ServersInDeletion();
  std::lock_guard lock(d.mu);
  return d.servers.find(uuid) != d.servers.end();
}

nv::Error RetryDeleteHeld(const nvclient::Client& client, std::chrono::milliseconds timeout,
                          std::string_view noun, std::string_view uuid,
                          const std::function<nv::Error()>& del, const HoldersFunc& holders) {
  // The host starts the deletes of one walk together: the delete of the
  // holder may be under way without having marked its server yet. A holder
  // seen staying twice in a row, one pause apart, stays.
  int staying_seen = 0;
  return schema::Retry(
      timeout,
      [&] {
        nv::Error err = del();
        if (err.ok() || err.IsNotFound()) return schema::RetryResult::Done();
        // Such an error says nothing about holders, so they are not read and the count starts
        // over: only refusals in a row may end the delete early.
        if (err.IsInterrupted() || !err.IsRequestError()) {
          staying_seen = 0;
          return schema::RetryResult::Retryable(std::move(err));
        }
        std::vector<Holder> held;
        if (nv::Error read = holders(&held); !read.ok() || held.empty()) {
          staying_seen = 0;
          return schema::RetryResult::Retryable(std::move(err));
        }
        // Holders that are themselves being deleted are left out, so the final error names just
        // the servers that block the delete.
        std::vector<Holder> staying;
        std::copy_if(held.begin(), held.end(), std::back_inserter(staying),
                     [](const Holder& h) { return !IsServerBeingDeleted(h.uuid); });
        // With a staying server, the first refusal raises the count to 1 and retries; the second
        // raises it to 2 and falls through to the final error. If its delete gets marked in
        // between, staying is empty and the count returns to 0. The count does not check that both
        // refusals had the same holder.
        if (staying.empty() || ++staying_seen < 2) {
          if (staying.empty()) staying_seen = 0;
          return schema::RetryResult::Retryable(std::move(err));
        }
        // Copied because err is moved from in the statement that quotes it.
        const std::string refusal = err.message();
        return schema::RetryResult::Final(std::move(err).WithMessage(fmt::format(
            "cannot delete {} {}: it is still attached to server {}, which is not being deleted, "
            "so the platform refuses the delete ({}). Detach it from the server first (remove it "
            "from the server's configuration and apply), or, when it is being replaced, give it "
            "lifecycle {{ create_before_destroy = true }} so that the server moves to the new "
            "one before the old one is deleted",
            noun, uuid, HolderList(staying), refusal)));
      },
      *client.config().clock, client.config().stop);
}

nv::Error DeleteHeldObject(const schema::ResourceData& d, const nvclient::Client& client,
                           nv::Error (nvclient::Client::*del)(std::string_view) const,
                           std::string_view noun, const HoldersFunc& holders) {
  const std::string& id = d.Id();
  // The lambda borrows id and client, which works because the retries finish before this function
  // returns.
  return RetryDeleteHeld(
      client, d.Timeout(schema::Operation::kDelete), noun, id,
      [&client, del, &id] { return (client.*del)(id); }, holders);
}

nv::Error DeleteObject(const schema::ResourceData& d, const nvclient::Client& client,
                       nv::Error (nvclient::Client::*del)(std::string_view) const) {
  const std::string& id = d.Id();
  return RetryDelete(client, d.Timeout(schema::Operation::kDelete),
                     [&client, del, &id] { return (client.*del)(id); });
}

}  // namespace nv::norvane
