// JSON helpers of the emulator: parsing outside input without exceptions,
// writing any value (invalid UTF-8 included) without throwing, the error body,
// timestamps, and the field reader that validates request bodies with messages
// naming the offending field. Stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace nv::emulator {

// Parses `text`; nullopt when it is not valid JSON. Never throws.
std::optional<Json> ParseJson(std::string_view text);

// Serialises without throwing; invalid UTF-8 in strings is replaced.
std::string DumpJson(const Json& value, int indent = -1);

// The reason phrase of an HTTP status ("Not Found"); "Error" when unknown.
const char* ReasonPhrase(int status);

// {"status": "<reason phrase>", "message": message} as an answer.
HttpResponse ErrorResponse(int status, std::string_view message);
HttpResponse JsonResponse(int status, const Json& body);
HttpResponse NoContent();

// "2026-12-20T21:42:06Z" for milliseconds since the epoch (UTC).
std::string FormatTime(int64_t ms);

// "Mon, 21 Dec 2026 13:24:43 GMT", the HTTP date of milliseconds since the
// epoch, written the same in every locale.
std::string FormatHttpDate(int64_t ms);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// Compares two secrets in time that does not depend on where they differ.
bool SecretEquals(std::string_view a, std::string_view b);

// The text with the string value of every member named "password" replaced
// by "sha256:<hex of the value>", all other bytes unchanged; best effort on
// text that is not JSON. Used so the request journal never holds a secret.
std::string MaskPasswords(std::string_view text);

// Reads the members of one JSON object, checking their kinds. The first
// failure is kept (message names the field, with `prefix` before it, e.g.
// "relations.storages[0].storage_uuid") and later reads return nullopt.
// A member whose value is null counts as absent.
class Fields {
 public:
  Fields(const Json& object, std::string prefix = "");

  enum Need { kOptional, kRequired };

  std::optional<std::string> String(const char* key, Need need, size_t max_chars = 0);
  std::optional<int64_t> Integer(const char* key, Need need, int64_t min, int64_t max);
  std::optional<bool> Bool(const char* key, Need need);
  // An array of strings; "labels" of every kind.
  std::optional<std::vector<std::string>> Strings(const char* key, Need need);
  // An array member; nullptr when absent or on error.
  const Json* Array(const char* key, Need need);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string Name(const char* key) const { return prefix_ + key; }
  void Fail(std::string message);

 private:
  const Json* Find(const char* key, Need need);

  const Json& object_;
  std::string prefix_;
  std::string error_;
};

// A kind name for messages: "string", "number", "object", ...
const char* KindName(const Json& value);

}  // namespace nv::emulator
