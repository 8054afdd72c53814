// The start-up parsers read the host's environment: arbitrary bytes must
// give a value or a clear error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/grpc/tls.h"
#include "plugin/serve/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  nv::plugin::ProtocolVersions v = nv::plugin::ParseProtocolVersions(in);
  (void)nv::plugin::ChooseProtocol(v.versions);
  for (const auto& e : v.invalid) (void)nv::plugin::InvalidVersionMessage(e);
  size_t cut = in.find('\n');
  nv::plugin::PortRange range;
  if (nv::plugin::ParsePortRange(
          in.substr(0, cut),
          cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1), &range)
          .ok() &&
      range.max - range.min < 100000) {
    (void)nv::plugin::CandidatePorts(range);
  }
  (void)nv::plugin::tls::CheckCertificatePem(in);
  return 0;
}
