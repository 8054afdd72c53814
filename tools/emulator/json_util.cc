/*
 * Turns JSON text into values and back, builds the emulator's HTTP answers, formats times, hashes
 * and compares secrets, and checks request fields. An answer's body passes through DumpJson, and
 * error bodies take their status text from ReasonPhrase. A Fields reader wraps one object: its
 * getters go through Find and record a failure with Fail, so a caller reads the fields it wants
 * and then checks the error once, before using the values. MaskPasswords works on raw text and
 * borrows ParseJson only to decode single string tokens.
 */
#include "json_util.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <ctime>

#include "util/utf8.h"

namespace nv::emulator {

// With exceptions off, the parser reports bad input as a discarded value, which becomes nullopt
// here. The valid document "null" is different: it comes back as a Json holding null.
std::optional<Json> ParseJson(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string DumpJson(const Json& value, int indent) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
  // while an answer is being built.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

// The code is used twice: as the HTTP status and, in words, inside the body. For 404 the body's
// "status" is "Not Found"; a code outside the table, such as 418, gives "Error".
HttpResponse ErrorResponse(int status, std::string_view message) {
  Json body = Json::object();
  body["status"] = ReasonPhrase(status);
  body["message"] = std::string(message);
  return HttpResponse{status, DumpJson(body)};
}

HttpResponse JsonResponse(int status, const Json& body) {
  return HttpResponse{status, DumpJson(body)};
}

HttpResponse NoContent() { return HttpResponse{204, ""}; }

std::string FormatTime(int64_t ms) {
  // Integer division drops the milliseconds, so 1999 gives 1970-01-01T00:00:01Z.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string FormatHttpDate(int64_t ms) {
  // The names are spelled out because strftime would take them from the process locale, while HTTP
  // dates are always English. The order matches tm_wday (0 is Sunday) and tm_mon (0 is January).
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0xAF becomes "af", so the 32 bytes give 64 digits.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool SecretEquals(std::string_view a, std::string_view b) {
  // Digests have one length, so the comparison time tells nothing about
  // either the length or the content of the expected secret.
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

namespace {

// End of the string token that starts at text[start] == '"' (one past the
// closing quote), or text.size() when it is not closed.
size_t StringTokenEnd(std::string_view text, size_t start) {
  size_t i = start + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      // Skips the escaped character too, so \" does not end the token. A backslash at the very end
      // moves i past the text, and the final return brings the result back to text.size().
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

}  // namespace

// Scans the text instead of parsing it as a whole, so spacing, key order and even malformed input
// come through unchanged apart from the masked values. The stack tells objects from arrays, and
// expect_key tells a key from a value. In {"password":"a","n":"b"} the value "a" becomes "sha256:"
// plus its digest, and "b" is copied.
std::string MaskPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<char> stack;  // '{' or '['
  bool expect_key = false;
  std::string last_key;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = StringTokenEnd(text, i);
      std::string_view token = text.substr(i, end - i);
      bool in_object = !stack.empty() && stack.back() == '{';
      // Decoding comes first so that a key written with escapes still matches, and so that the
      // digest covers the real value, not its JSON spelling. A token that does not decode, such as
      // one cut off before its closing quote, counts as an empty string.
      std::optional<Json> decoded = ParseJson(token);
      std::string value =
          decoded && decoded->is_string() ? decoded->get<std::string>() : std::string();
      if (in_object && expect_key) {
        last_key = value;
        out.append(token);
      } else if (in_object && last_key == "password") {
        out += "\"sha256:" + Sha256Hex(value) + "\"";
      } else {
        out.append(token);
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      stack.push_back(c);
      expect_key = (c == '{');
      if (c == '[') last_key.clear();
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
      // A closed container was itself a value, so the next key can come only after a comma.
      expect_key = false;
    } else if (c == ',') {
      // A comma announces a key only inside an object; in an array the next string is an element.
      expect_key = !stack.empty() && stack.back() == '{';
      if (!expect_key) last_key.clear();
    } else if (c == ':') {
      expect_key = false;
    }
    out += c;
    ++i;
  }
  return out;
}

const char* KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number";
    default:
      return "a value";
  }
}

Fields::Fields(const Json& object, std::string prefix)
    : object_(object), prefix_(std::move(prefix)) {}

void Fields::Fail(std::string message) {
  // The first error wins; later ones are dropped.
  if (error_.empty()) error_ = std::move(message);
}

const Json* Fields::Find(const char* key, Need need) {
  // After a failure every getter returns nothing, so an empty result can mean either absent or
  // failed. Only the error tells them apart.
  if (!error_.empty()) return nullptr;
  auto it = object_.find(key);
  // An explicit null counts as a missing field.
  if (it == object_.end() || it->is_null()) {
    if (need == kRequired) Fail(Name(key) + ": is required");
    return nullptr;
  }
  return &*it;
}

std::optional<std::string> Fields::String(const char* key, Need need, size_t max_chars) {
  const Json* v = Find(key, need);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    Fail(Name(key) + ": must be a string, not " + KindName(*v));
    return std::nullopt;
  }
  std::string s = v->get<std::string>();
  // A max_chars of zero means no limit.
  if (max_chars > 0 && nv::RuneCount(s) > max_chars) {
    Fail(Name(key) + ": must be at most " + std::to_string(max_chars) + " characters long");
    return std::nullopt;
  }
  return s;
}

std::optional<int64_t> Fields::Integer(const char* key, Need need, int64_t min, int64_t max) {
  const Json* v = Find(key, need);
  if (!v) return std::nullopt;
  // True for signed and unsigned values alike, but not for 3.0, which is stored as a float.
  if (!v->is_number_integer()) {
    Fail(Name(key) + ": must be an integer, not " + KindName(*v));
    return std::nullopt;
  }
  // Unsigned values above the signed range are out of range as well.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(max)) {
    Fail(Name(key) + ": must be between " + std::to_string(min) + " and " + std::to_string(max));
    return std::nullopt;
  }
  // The check above must come first: 2^63 read as int64_t would turn negative and be compared
  // wrongly.
  int64_t n = v->get<int64_t>();
  if (n < min || n > max) {
    Fail(Name(key) + ": must be between " + std::to_string(min) + " and " + std::to_string(max));
    return std::nullopt;
  }
  return n;
}

std::optional<bool> Fields::Bool(const char* key, Need need) {
  const Json* v = Find(key, need);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    Fail(Name(key) + ": must be a boolean, not " + KindName(*v));
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::vector<std::string>> Fields::Strings(const char* key, Need need) {
  const Json* v = Find(key, need);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    Fail(Name(key) + ": must be an array of strings, not " + KindName(*v));
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& e = (*v)[i];
    if (!e.is_string()) {
      // One wrong element fails the whole list, and the error names its index. An empty array is
      // valid and gives an empty vector, not nullopt.
      Fail(Name(key) + "[" + std::to_string(i) + "]: must be a string, not " + KindName(e));
      return std::nullopt;
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

const Json* Fields::Array(const char* key, Need need) {
  const Json* v = Find(key, need);
  if (!v) return nullptr;
  if (!v->is_array()) {
    Fail(Name(key) + ": must be an array, not " + KindName(*v));
    return nullptr;
  }
  // Points at the array inside the object, not at a copy; its elements are still unchecked.
  return v;
}

}  // namespace nv::emulator
