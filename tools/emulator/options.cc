/*
 * Turns the argument list into a CommandLine, asking the passed-in `getenv` for defaults. Options
 * are read left to right and written straight into `out`, except the user and token, which are
 * held back until the loop ends so that the environment can fill a gap. Checks that span several
 * options come after the loop, so --help returns before them. After an error `out` may already
 * hold the values of earlier options.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace nv::emulator {

namespace {

// The whole text must be a number: "1.5" gives 1500 ms, while "1.5s" stops at the "s" and is
// refused. Fractions of a millisecond are rounded. `out` is written only on success.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds* out) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod accepts "nan" and "inf", and a NaN would pass both range comparisons, so isfinite is
  // needed. An empty text leaves `end` on the terminator and needs its own test.
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v) || v < 0 || v > 3600)
    return false;
  *out = std::chrono::milliseconds(static_cast<int64_t>(std::llround(v * 1000)));
  return true;
}

bool ParsePort(const std::string& text, int* out) {
  // Five digits at most, checked before std::stoi, which would throw on a value beyond int;
  // "99999" still converts and then fails the range test.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int v = std::stoi(text);
  if (v > 65535) return false;
  *out = v;
  return true;
}

}  // namespace

std::string Usage() {
  return "usage: norvane-emulator [--port PORT] [--user UUID] [--token TOKEN]\n"
         "                        [--cert FILE --key FILE] [--state FILE]\n"
         "                        [--request-delay SECONDS] [--power-delay SECONDS] [--verbose]\n"
         "\n"
         "Serves the norvane API on 127.0.0.1 and prints its base URL as the first line.\n"
         "  --port PORT             port to listen on; 0 or none: a free port\n"
         "  --user UUID             the API user (default: $NORVANE_UUID)\n"
         "  --token TOKEN           the API token (default: $NORVANE_TOKEN)\n"
         "  --cert FILE, --key FILE serve HTTPS with this certificate and key (PEM)\n"
         "  --state FILE            keep the objects in FILE across restarts\n"
         "  --request-delay SECONDS creates report \"done\" this late (default 0)\n"
         "  --power-delay SECONDS   power changes take effect this late (default 0)\n"
         "  --verbose               one line per request on stderr\n";
}

Error ParseCommandLine(const std::vector<std::string>& args,
                       const std::function<std::optional<std::string>(const char*)>& getenv,
                       CommandLine* out) {
  std::optional<std::string> user;
  std::optional<std::string> token;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out->help = true;
      return Error();
    }
    if (a == "--verbose") {
      out->server.verbose = true;
      continue;
    }
    static const char* kValued[] = {"--port", "--user",  "--token",         "--cert",
                                    "--key",  "--state", "--request-delay", "--power-delay"};
    bool known = false;
    for (const char* k : kValued) known = known || a == k;
    if (!known) return Error::Failure("unknown option " + a + " (see --help)");
    if (i + 1 >= args.size()) return Error::Failure("option " + a + " needs a value");
    // The value is taken as it stands, even with leading dashes: "--token --verbose" makes
    // "--verbose" the token.
    const std::string& v = args[++i];
    if (a == "--port") {
      if (!ParsePort(v, &out->server.port))
        return Error::Failure("--port: \"" + v + "\" is not a port number");
    } else if (a == "--user") {
      user = v;
    } else if (a == "--token") {
      token = v;
    } else if (a == "--cert") {
      out->server.cert_file = v;
    } else if (a == "--key") {
      out->server.key_file = v;
    } else if (a == "--state") {
      out->emulator.state_file = v;
    } else if (a == "--request-delay") {
      // The last branch below names no option, because only --power-delay is left of kValued; a
      // new name there needs its own branch before it.
      if (!ParseSeconds(v, &out->emulator.request_delay)) {
        return Error::Failure("--request-delay: \"" + v +
                              "\" is not a number of seconds between 0 and 3600");
      }
    } else if (!ParseSeconds(v, &out->emulator.power_delay)) {
      return Error::Failure("--power-delay: \"" + v +
                            "\" is not a number of seconds between 0 and 3600");
    }
  }
  // The environment is asked only when the option was not given, so --user "" is refused below
  // even with NORVANE_UUID set.
  if (!user) user = getenv("NORVANE_UUID");
  if (!token) token = getenv("NORVANE_TOKEN");
  if (!user || user->empty() || !token || token->empty()) {
    return Error::Failure(
        "the API user and token are needed: pass --user and --token, or set NORVANE_UUID and "
        "NORVANE_TOKEN");
  }
  if (out->server.cert_file.empty() != out->server.key_file.empty()) {
    return Error::Failure("HTTPS needs both --cert and --key");
  }
  out->emulator.user_uuid = *user;
  out->emulator.token = *token;
  return Error();
}

}  // namespace nv::emulator
