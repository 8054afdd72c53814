// The pure rules of the plug-in's start-up: the host's handshake constants,
// the reading of PLUGIN_PROTOCOL_VERSIONS and the port range, the choice of
// protocol and the handshake line. No I/O here; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace nv::plugin {

// The host's handshake cookie (name and value are the host's, not ours).
inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// What a person who starts the program by hand sees on standard error.
inline constexpr std::string_view kNotStartedByHostMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

inline constexpr int kCoreProtocolVersion = 1;

// The application protocols this plug-in speaks: 4 (net/rpc over yamux, the
// older hosts) and 5 (gRPC, every host since Terraform 0.12 and OpenTofu).
enum class Protocol { kNetRpc = 4, kGrpc = 5 };

struct ProtocolVersions {
  std::vector<int64_t> versions;     // the entries that are integers, in list order
  std::vector<std::string> invalid;  // the entries that are not, as given
};

// Splits the value of PLUGIN_PROTOCOL_VERSIONS at commas. An unset or empty
// variable yields no entries at all; "4," yields 4 and one invalid "" entry.
// Entries are read like Go's strconv.Atoi: optional sign, decimal digits,
// 64-bit range, no spaces.
ProtocolVersions ParseProtocolVersions(std::optional<std::string_view> value);

// The report of one invalid entry on standard error, line break included.
std::string InvalidVersionMessage(std::string_view entry);

// 5 when the host lists 5; otherwise 4, whatever else the list holds.
Protocol ChooseProtocol(const std::vector<int64_t>& versions);

// Reads a decimal integer as Go's strconv.ParseInt(s, 10, bits). On failure
// returns Go's own error text, e.g. `strconv.ParseInt: parsing "x": invalid
// syntax` or `... value out of range`.
nv::Error ParseGoInt(std::string_view s, int bits, int64_t* out);

struct PortRange {
  int64_t min = 0;
  int64_t max = 0;
};

// Reads PLUGIN_MIN_PORT and PLUGIN_MAX_PORT (32-bit decimal). A missing
// variable reads as the empty string and fails like any other non-number.
nv::Error ParsePortRange(std::optional<std::string_view> min_port,
                         std::optional<std::string_view> max_port, PortRange* out);

// The ports of `range` worth trying, in ascending order: the range clipped to
// 0..65535 (no other port can be bound). Empty when min > max.
std::vector<uint16_t> CandidatePorts(const PortRange& range);

// "1|4|tcp|127.0.0.1:PORT|netrpc|\n" or "1|5|tcp|127.0.0.1:PORT|grpc|CERT\n".
std::string HandshakeLine(Protocol protocol, std::string_view address,
                          std::string_view server_cert);

// "127.0.0.1:PORT".
std::string LoopbackAddress(uint16_t port);

}  // namespace nv::plugin
