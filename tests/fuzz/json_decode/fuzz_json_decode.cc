// Fuzz target: the best-effort decoder of every answer record and the log
// masker must take any bytes without crashing, decoding the same text twice
// must give the same record, and DecodeText (the parser's events straight
// into the record where they decide) must give what the tree road gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nvclient/json_records.h"
#include "nvclient/mask.h"

namespace {

// Encoding gives a cheap equality check over every field kind.
template <typename T>
std::string Encoded(const T& v) {
  std::string out;
  nv::nvclient::json::EncodeValue(out, v);
  return out;
}

template <typename T>
void DecodeAs(std::string_view text, const nlohmann::json& j) {
  T a{};
  T b{};
  if (!j.is_discarded()) {
    nv::nvclient::json::DecodeValue(j, &a);
    nv::nvclient::json::DecodeValue(j, &b);
    if (Encoded(a) != Encoded(b)) __builtin_trap();
  }
  T c{};
  nv::nvclient::json::DecodeText(text, &c);
  if (Encoded(c) != Encoded(a)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json j = nv::nvclient::json::Parse(text);
  {
    using namespace nv::nvclient;
    DecodeAs<Server>(text, j);
    DecodeAs<Servers>(text, j);
    DecodeAs<Storage>(text, j);
    DecodeAs<Storages>(text, j);
    DecodeAs<Template>(text, j);
    DecodeAs<Templates>(text, j);
    DecodeAs<Network>(text, j);
    DecodeAs<Networks>(text, j);
    DecodeAs<Ip>(text, j);
    DecodeAs<Ips>(text, j);
    DecodeAs<Sshkey>(text, j);
    DecodeAs<Sshkeys>(text, j);
    DecodeAs<CreateResponse>(text, j);
    DecodeAs<IpCreateResponse>(text, j);
    DecodeAs<RequestError>(text, j);
    DecodeAs<RequestStatus>(text, j);
  }
  (void)nv::nvclient::MaskJsonMembers(text, "console_token");
  (void)nv::nvclient::MaskJsonMembers(text, "password");
  return 0;
}
