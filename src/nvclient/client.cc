#include "nvclient/client.h"

#include <mutex>
#include <set>
#include <utility>

namespace nv::nvclient {

struct Client::Claims {
  std::mutex mu;
  std::set<std::string, std::less<>> uuids;
};

Client::Client(Config cfg) : cfg_(std::move(cfg)), claims_(std::make_shared<Claims>()) {
  if (!cfg_.HTTPClient) cfg_.HTTPClient = HttpClient::Default();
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

void Client::Claim(std::string_view uuid) const {
  if (uuid.empty()) return;
  std::lock_guard<std::mutex> lock(claims_->mu);
  claims_->uuids.emplace(uuid);
}

bool Client::IsClaimed(std::string_view uuid) const {
  std::lock_guard<std::mutex> lock(claims_->mu);
  return claims_->uuids.find(uuid) != claims_->uuids.end();
}

std::shared_ptr<const Client> NewClient(Config config) {
  return std::make_shared<const Client>(std::move(config));
}

}  // namespace nv::nvclient
