// Fuzz target: the best-effort decoder of every answer record and the log
// masker must take any bytes without crashing, and decoding the same text
// twice must give the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nvclient/json_records.h"
#include "nvclient/mask.h"

namespace {

template <typename T>
void DecodeAs(const nlohmann::json& j) {
  T a{};
  T b{};
  nv::nvclient::json::DecodeValue(j, &a);
  nv::nvclient::json::DecodeValue(j, &b);
  std::string ea;
  std::string eb;
  // Encoding both gives a cheap equality check over every field kind.
  if constexpr (nv::nvclient::json::IsRecord<T>) {
    nv::nvclient::json::EncodeValue(ea, a);
    nv::nvclient::json::EncodeValue(eb, b);
    if (ea != eb) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json j = nv::nvclient::json::Parse(text);
  if (!j.is_discarded()) {
    using namespace nv::nvclient;
    DecodeAs<Server>(j);
    DecodeAs<Servers>(j);
    DecodeAs<Storage>(j);
    DecodeAs<Storages>(j);
    DecodeAs<Template>(j);
    DecodeAs<Templates>(j);
    DecodeAs<Network>(j);
    DecodeAs<Networks>(j);
    DecodeAs<Ip>(j);
    DecodeAs<Ips>(j);
    DecodeAs<Sshkey>(j);
    DecodeAs<Sshkeys>(j);
    DecodeAs<CreateResponse>(j);
    DecodeAs<IpCreateResponse>(j);
    DecodeAs<RequestError>(j);
    RequestStatus status;
    json::DecodeValue(j, &status);
  }
  (void)nv::nvclient::MaskJsonMembers(text, "console_token");
  (void)nv::nvclient::MaskJsonMembers(text, "password");
  return 0;
}
