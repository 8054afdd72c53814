#include "nvclient/client.h"

#include <utility>

namespace nvclient {

Client::Client(Config cfg) : cfg_(std::move(cfg)) {
  if (!cfg_.HTTPClient) cfg_.HTTPClient = HttpClient::Default();
}

std::shared_ptr<const Client> NewClient(Config config) {
  return std::make_shared<const Client>(std::move(config));
}

}  // namespace nvclient
