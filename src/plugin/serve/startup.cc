/*
 * Turns the host's text settings into typed values and formats the line that answers it.
 * ParseProtocolVersions and ParsePortRange both read numbers through ParseGoInt, the first
 * collecting bad entries and carrying on, the second stopping at the first error. Their results
 * feed ChooseProtocol and CandidatePorts, and the chosen protocol and address end up in
 * HandshakeLine. No state is kept between calls.
 */
#include "plugin/serve/startup.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "util/strings.h"

namespace nv::plugin {

ProtocolVersions ParseProtocolVersions(std::optional<std::string_view> value) {
  ProtocolVersions out;
  if (!value || value->empty()) return out;
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma the count is npos, so substr takes all that is left.
    std::string_view entry = rest.substr(0, comma);
    int64_t v = 0;
    if (ParseGoInt(entry, 64, &v).ok()) {
      out.versions.push_back(v);
    } else {
      out.invalid.emplace_back(entry);
    }
    // Tested after the entry is stored, so the last piece counts too: "4,,5" gives versions 4 and
    // 5 and one invalid "".
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string InvalidVersionMessage(std::string_view entry) {
  return fmt::format("server sent invalid plugin version {}\n", nv::GoQuote(entry));
}

Protocol ChooseProtocol(const std::vector<int64_t>& versions) {
  bool has5 = std::find(versions.begin(), versions.end(), 5) != versions.end();
  return has5 ? Protocol::kGrpc : Protocol::kNetRpc;
}

nv::Error ParseGoInt(std::string_view s, int bits, int64_t* out) {
  auto fail = [&](std::string_view why) {
    return nv::Error::Failure(fmt::format("strconv.ParseInt: parsing {}: {}", nv::GoQuote(s), why));
  };
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // Magnitude limit: 2^(bits-1) for negatives, 2^(bits-1)-1 otherwise.
  const uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  // Unsigned, because the magnitude of the lowest 64-bit value, 2^63, does not fit in int64_t.
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Compares before multiplying, so nothing wraps. With 32 bits, 2147483648 reaches d = 8 with
    // magnitude 214748364: the positive bound is 214748363, so it overflows, while the negative
    // bound is 214748364, so it passes.
    if (magnitude > (limit - d) / 10) overflow = true;  // magnitude*10+d > limit
    if (!overflow) magnitude = magnitude * 10 + d;
  }
  if (overflow) return fail("value out of range");
  *out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return {};
}

nv::Error ParsePortRange(std::optional<std::string_view> min_port,
                         std::optional<std::string_view> max_port, PortRange* out) {
  // Filled locally so that *out stays unchanged if either bound fails.
  PortRange r;
  if (nv::Error e = ParseGoInt(min_port.value_or(""), 32, &r.min); !e.ok()) return e;
  if (nv::Error e = ParseGoInt(max_port.value_or(""), 32, &r.max); !e.ok()) return e;
  *out = r;
  return {};
}

std::vector<uint16_t> CandidatePorts(const PortRange& range) {
  std::vector<uint16_t> ports;
  int64_t lo = std::max<int64_t>(range.min, 0);
  int64_t hi = std::min<int64_t>(range.max, std::numeric_limits<uint16_t>::max());
  // The counter is wider than a port: a uint16_t would wrap from 65535 to 0 and never end the
  // loop.
  for (int64_t p = lo; p <= hi; ++p) ports.push_back(static_cast<uint16_t>(p));
  return ports;
}

std::string HandshakeLine(Protocol protocol, std::string_view address,
                          std::string_view server_cert) {
  const bool grpc = protocol == Protocol::kGrpc;
  return fmt::format("{}|{}|tcp|{}|{}|{}\n", kCoreProtocolVersion, grpc ? 5 : 4, address,
                     grpc ? "grpc" : "netrpc", server_cert);
}

std::string LoopbackAddress(uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

}  // namespace nv::plugin
