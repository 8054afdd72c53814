// The JSON codec of the client records: each record describes its members
// once, in a field table (Record<T>::kFields), and one generic encoder and
// one generic best-effort decoder work from those tables. Pure functions;
// safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
concept IsRecord = requires {
  Record<T>::kFields;
};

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
bool IsEmpty(const std::map<std::string, V>& v) {
  return v.empty();
}
template <typename E>
bool IsEmpty(const std::vector<E>& v) {
  return v.empty();
}
template <typename E>
bool IsEmpty(const std::optional<E>& v) {
  return !v.has_value();
}
template <IsRecord T>
bool IsEmpty(const T&) {
  return false;
}  // a nested record is always written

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

// ---- decoding straight from the text -----------------------------------
// The decoder above reads a parsed tree. DecodeEvents reaches the same value
// from the parser's events without building the tree: strings move into the
// record and members no field names are skipped. It decides only where one
// pass surely decides as the tree road does; it gives up on text that is not
// JSON or needs repair, on a record member named twice (the tree keeps the
// last) and on a member that names a field only without regard to case.

namespace events {

struct Ops;

// One place that takes one JSON value: the value decoded, a record's field,
// a list's element or a map's entry. Without ops the value is skipped.
struct Slot {
  void* target = nullptr;
  const Ops* ops = nullptr;
};

// An object or array being decoded into `target`.
struct Frame {
  void* target = nullptr;
  const Ops* ops = nullptr;
  bool array = false;
  uint64_t seen = 0;  // a record's fields that a member has named
  Slot next;          // where the value of the object's last key goes
};

// What one C++ type does with the parser's events. A missing entry means
// that the type does not take that kind of value: it stays as it was, as
// DecodeValue leaves a member of the wrong kind.
struct Ops {
  void (*null)(void*) = nullptr;
  void (*boolean)(void*, bool) = nullptr;
  void (*integer)(void*, int64_t) = nullptr;
  void (*unsigned_integer)(void*, uint64_t) = nullptr;
  void (*floating)(void*, double) = nullptr;
  void (*string)(void*, std::string&) = nullptr;  // may move the text
  // Objects: sets frame.next for the member `key`; false gives up.
  bool (*key)(Frame& frame, std::string& key) = nullptr;
  // Arrays: begin_array empties the list, element appends one and returns it.
  void (*begin_array)(void*) = nullptr;
  Slot (*element)(void*) = nullptr;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V>
struct IsStringMap<std::map<std::string, V>> : std::true_type {};

template <typename T>
const Ops* OpsOf();

template <IsRecord T>
struct RecordEvents {
  static constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(Record<T>::kFields)>>;
  static_assert(kCount <= 64, "the seen mask has one bit per field");

  template <size_t I>
  static Slot FieldSlot(void* record) {
    auto& member = static_cast<T*>(record)->*(std::get<I>(Record<T>::kFields).member);
    return {&member, OpsOf<std::remove_reference_t<decltype(member)>>()};
  }
  template <size_t... I>
  static constexpr std::array<std::string_view, kCount> Keys(std::index_sequence<I...>) {
    return {std::string_view(std::get<I>(Record<T>::kFields).key)...};
  }
  template <size_t... I>
  static constexpr std::array<Slot (*)(void*), kCount> Slots(std::index_sequence<I...>) {
    return {&FieldSlot<I>...};
  }
  static constexpr std::array<std::string_view, kCount> kKeys =
      Keys(std::make_index_sequence<kCount>());
  static constexpr std::array<Slot (*)(void*), kCount> kSlots =
      Slots(std::make_index_sequence<kCount>());

  static bool Key(Frame& frame, std::string& key) {
    for (size_t i = 0; i < kCount; ++i) {
      if (kKeys[i] != key) continue;
      const uint64_t bit = uint64_t{1} << i;
      if ((frame.seen & bit) != 0) return false;
      frame.seen |= bit;
      frame.next = kSlots[i](frame.target);
      return true;
    }
    for (std::string_view k : kKeys) {
      if (EqualFold(k, key)) return false;
    }
    frame.next = Slot{};
    return true;
  }
};

template <typename T>
const Ops* OpsOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    static constexpr Ops kOps{
        .string = [](void* t, std::string& v) { *static_cast<std::string*>(t) = std::move(v); }};
    return &kOps;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    static constexpr Ops kOps{
        .integer = [](void* t, int64_t v) { *static_cast<int64_t*>(t) = v; },
        .unsigned_integer =
            [](void* t, uint64_t v) {
              if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                *static_cast<int64_t*>(t) = static_cast<int64_t>(v);
              }
            }};
    return &kOps;
  } else if constexpr (std::is_same_v<T, bool>) {
    static constexpr Ops kOps{.boolean = [](void* t, bool v) { *static_cast<bool*>(t) = v; }};
    return &kOps;
  } else if constexpr (std::is_same_v<T, double>) {
    static constexpr Ops kOps{
        .integer = [](void* t, int64_t v) { *static_cast<double*>(t) = static_cast<double>(v); },
        .unsigned_integer = [](void* t,
                               uint64_t v) { *static_cast<double*>(t) = static_cast<double>(v); },
        .floating = [](void* t, double v) { *static_cast<double*>(t) = v; }};
    return &kOps;
  } else if constexpr (IsVector<T>::value) {
    static constexpr Ops kOps{.null = [](void* t) { static_cast<T*>(t)->clear(); },
                              .begin_array = [](void* t) { static_cast<T*>(t)->clear(); },
                              .element = [](void* t) -> Slot {
                                T* list = static_cast<T*>(t);
                                list->emplace_back();
                                return {&list->back(), OpsOf<typename T::value_type>()};
                              }};
    return &kOps;
  } else if constexpr (IsStringMap<T>::value) {
    // As DecodeValue: each member's entry starts from an empty value.
    static constexpr Ops kOps{.null = [](void* t) { static_cast<T*>(t)->clear(); },
                              .key =
                                  [](Frame& frame, std::string& key) {
                                    auto& entry = (*static_cast<T*>(frame.target))[std::move(key)];
                                    entry = typename T::mapped_type{};
                                    frame.next = {&entry, OpsOf<typename T::mapped_type>()};
                                    return true;
                                  }};
    return &kOps;
  } else {
    static_assert(IsRecord<T>, "no decoder for this member type");
    static constexpr Ops kOps{.key = &RecordEvents<T>::Key};
    return &kOps;
  }
}

// Runs the parser over `text` into `root`; false when it gave up.
bool Decode(std::string_view text, Slot root);

}  // namespace events

// Decodes `text` into *out from the parser's events. True when the result
// is the one DecodeValue(Parse(text), out) gives; false when it gave up,
// with *out partly written.
template <typename T>
bool DecodeEvents(std::string_view text, T* out) {
  return events::Decode(text, events::Slot{out, events::OpsOf<T>()});
}

// Decodes `text` into *out best effort: text that is not JSON leaves *out
// as it was. The events road first; where it gives up, the tree road.
template <typename T>
void DecodeText(std::string_view text, T* out) {
  T decoded = *out;
  if (DecodeEvents(text, &decoded)) {
    *out = std::move(decoded);
    return;
  }
  nlohmann::json j = Parse(text);
  if (!j.is_discarded()) DecodeValue(j, out);
}

}  // namespace nv::nvclient::json
