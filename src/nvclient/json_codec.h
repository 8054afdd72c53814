// The JSON codec of the client records: each record describes its members
// once, in a field table (Record<T>::kFields), and one generic encoder and
// one generic best-effort decoder work from those tables. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace nv::nvclient::json {

// Whether the encoder leaves a member out: never, or when it holds its
// kind's empty value (empty text or list, 0, false, an absent optional).
enum class Omit { kNever, kEmpty };

template <typename T, typename M>
struct Field {
  const char* key;
  M T::*member;
  Omit omit;
};

template <typename T, typename M>
constexpr Field<T, M> F(const char* key, M T::*member, Omit omit = Omit::kNever) {
  return Field<T, M>{key, member, omit};
}

// Specialised for every record with `static constexpr auto kFields`, a tuple
// of Field in the record's member order.
template <typename T>
struct Record;

template <typename T>
concept IsRecord = requires { Record<T>::kFields; };

// ---- encoding ----------------------------------------------------------

// A JSON string with HTML-sensitive characters (< > &) and U+2028/U+2029
// written as \u escapes, control bytes escaped, invalid UTF-8 as \ufffd.
void WriteString(std::string& out, std::string_view s);

inline void EncodeValue(std::string& out, const std::string& v) { WriteString(out, v); }
inline void EncodeValue(std::string& out, int64_t v) { out += std::to_string(v); }
inline void EncodeValue(std::string& out, bool v) { out += v ? "true" : "false"; }
// Shortest text that reads back as the same double; no request carries one,
// but answer records can be written back (e.g. to compare two of them).
void EncodeValue(std::string& out, double v);

template <IsRecord T>
void EncodeValue(std::string& out, const T& v);

template <typename E>
void EncodeValue(std::string& out, const std::vector<E>& v) {
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(',');
    EncodeValue(out, v[i]);
  }
  out.push_back(']');
}

template <typename V>
void EncodeValue(std::string& out, const std::map<std::string, V>& v) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out.push_back(',');
    first = false;
    WriteString(out, key);
    out.push_back(':');
    EncodeValue(out, value);
  }
  out.push_back('}');
}

template <typename E>
void EncodeValue(std::string& out, const std::optional<E>& v) {
  if (v) {
    EncodeValue(out, *v);
  } else {
    out += "null";
  }
}

inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(double v) { return v == 0; }
template <typename V>
bool IsEmpty(const std::map<std::string, V>& v) { return v.empty(); }
template <typename E>
bool IsEmpty(const std::vector<E>& v) { return v.empty(); }
template <typename E>
bool IsEmpty(const std::optional<E>& v) { return !v.has_value(); }
template <IsRecord T>
bool IsEmpty(const T&) { return false; }  // a nested record is always written

template <IsRecord T>
void EncodeValue(std::string& out, const T& v) {
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          const auto& value = v.*(f.member);
          if (f.omit == Omit::kEmpty && IsEmpty(value)) return;
          if (!first) out.push_back(',');
          first = false;
          WriteString(out, f.key);
          out.push_back(':');
          EncodeValue(out, value);
        };
        (one(field), ...);
      },
      Record<T>::kFields);
  out.push_back('}');
}

// The request body of a record: its JSON text and a closing line break.
template <typename T>
std::string EncodeBody(const T& v) {
  std::string out;
  EncodeValue(out, v);
  out.push_back('\n');
  return out;
}

// ---- best-effort decoding ----------------------------------------------
// A member of the wrong kind leaves its field as it was; nothing fails.

inline void DecodeValue(const nlohmann::json& j, std::string* out) {
  if (j.is_string()) *out = j.get_ref<const std::string&>();
}

inline void DecodeValue(const nlohmann::json& j, int64_t* out) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(u);
    }
  } else if (j.is_number_integer()) {
    *out = j.get<int64_t>();
  }
}

inline void DecodeValue(const nlohmann::json& j, bool* out) {
  if (j.is_boolean()) *out = j.get<bool>();
}

inline void DecodeValue(const nlohmann::json& j, double* out) {
  if (j.is_number()) *out = j.get<double>();
}

template <IsRecord T>
void DecodeValue(const nlohmann::json& j, T* out);

// A list is replaced by the answer's list; an element of the wrong kind
// stays empty. `null` empties the list.
template <typename E>
void DecodeValue(const nlohmann::json& j, std::vector<E>* out) {
  if (j.is_null()) {
    out->clear();
    return;
  }
  if (!j.is_array()) return;
  std::vector<E> items(j.size());
  size_t i = 0;
  for (const auto& element : j) DecodeValue(element, &items[i++]);
  *out = std::move(items);
}

// Map members are added (an existing entry replaced); `null` empties it.
template <typename V>
void DecodeValue(const nlohmann::json& j, std::map<std::string, V>* out) {
  if (j.is_null()) {
    out->clear();
    return;
  }
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    V v{};
    DecodeValue(value, &v);
    (*out)[key] = std::move(v);
  }
}

// ASCII letters compared without regard to case; other bytes exactly.
bool EqualFold(std::string_view a, std::string_view b);

// The member named `key`, matched exactly or else without regard to case.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

template <IsRecord T>
void DecodeValue(const nlohmann::json& j, T* out) {
  if (!j.is_object()) return;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (const nlohmann::json* member = FindMember(j, f.key)) {
            DecodeValue(*member, &(out->*(f.member)));
          }
        };
        (one(field), ...);
      },
      Record<T>::kFields);
}

// Parses `text` without exceptions; a value that is discarded when the text
// is not JSON. Strings with bytes that are not UTF-8 or with unpaired
// surrogate escapes read with U+FFFD in their place, and a number beyond the
// range of a double reads as null, so such a value costs only its own field.
nlohmann::json Parse(std::string_view text);

// Decodes `text` into *out best effort: text that is not JSON leaves *out
// as it was.
template <typename T>
void DecodeText(std::string_view text, T* out) {
  nlohmann::json j = Parse(text);
  if (!j.is_discarded()) DecodeValue(j, out);
}

}  // namespace nv::nvclient::json
