#include "nvclient/client.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace nv::nvclient {

struct Client::Claims {
  std::mutex mu;
  std::set<std::string, std::less<>> uuids;
};

struct Client::ApiClock {
  std::mutex mu;
  std::optional<std::chrono::sys_seconds> date;  // of the latest answer with one
  std::chrono::steady_clock::time_point received;
};

Client::Client(Config cfg)
    : cfg_(std::move(cfg)),
      claims_(std::make_shared<Claims>()),
      api_clock_(std::make_shared<ApiClock>()) {
  // Made here, not taken from some process-wide one: a second provider
  // instance must neither share nor replace this one's connections.
  if (!cfg_.http_client) cfg_.http_client = std::make_shared<HttpClient>();
  if (cfg_.clock == nullptr) cfg_.clock = &nv::SystemClock();
}

Client Client::WithDeadline(std::chrono::steady_clock::time_point deadline) const {
  Client limited = *this;
  limited.cfg_.deadline = deadline;
  return limited;
}

std::chrono::steady_clock::time_point Client::WaitEnd(std::chrono::milliseconds own) const {
  if (cfg_.deadline) return *cfg_.deadline;
  return std::chrono::steady_clock::now() + own;
}

Client Client::ForLookUpAfterStop(std::chrono::milliseconds bound) const {
  Client look = *this;
  look.cfg_.stop = std::stop_token();
  look.cfg_.request_timeout = std::min(look.cfg_.request_timeout, bound);
  look.cfg_.deadline = std::chrono::steady_clock::now() + bound;
  look.cfg_.retry.max_retries = 0;
  return look;
}

void Client::Claim(std::string_view uuid) const {
  if (uuid.empty()) return;
  std::lock_guard<std::mutex> lock(claims_->mu);
  claims_->uuids.emplace(uuid);
}

bool Client::IsClaimed(std::string_view uuid) const {
  std::lock_guard<std::mutex> lock(claims_->mu);
  return claims_->uuids.find(uuid) != claims_->uuids.end();
}

void Client::NoteApiDate(std::string_view date,
                         std::chrono::steady_clock::time_point received) const {
  std::optional<std::chrono::sys_seconds> parsed = ParseHttpDate(date);
  if (!parsed) return;
  std::lock_guard<std::mutex> lock(api_clock_->mu);
  // Answers of threads running at once arrive in any order: the latest
  // reading is the one received last.
  if (api_clock_->date && received < api_clock_->received) return;
  api_clock_->date = parsed;
  api_clock_->received = received;
}

std::optional<std::chrono::system_clock::time_point> Client::ApiTimeAt(
    std::chrono::steady_clock::time_point t) const {
  std::lock_guard<std::mutex> lock(api_clock_->mu);
  if (!api_clock_->date) return std::nullopt;
  // A Date is rounded down to its second and written before the answer
  // left, so the API's clock showed at least that when it arrived.
  return std::chrono::system_clock::time_point(*api_clock_->date) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(t - api_clock_->received);
}

std::shared_ptr<const Client> NewClient(Config config) {
  return std::make_shared<const Client>(std::move(config));
}

}  // namespace nv::nvclient
