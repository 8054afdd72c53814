/*
 * Turns schema-shaped objects into dotted string keys and back, and derives the hash keys of set
 * elements. Writing recurses between FlattenFields and FlattenAttr, which carry the key built so
 * far and take each set element's key from SetElementHash. Reading mirrors this through
 * ReadFields, ReadAttr and ReadList, but uses set keys as it finds them, without recomputing the
 * hash, and leaves scalars as text until Unflatten passes the result to ConformObject. In both
 * directions a count key separates an empty collection from a null one. HashWriter builds the text
 * that Crc32 reduces to a key, so changing that text changes the keys of stored elements.
 */
#include "schema/flatmap.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <set>

#include "schema/attribute_shape.h"
#include "schema/conform.h"
#include "schema/zero_value.h"
#include "util/strings.h"

namespace nv::schema {

namespace {

// Matched by shape, not by name: a single nested block is skipped by both FlattenAttr and
// ReadAttr, so it reads back as null.
bool IsTimeouts(const Attribute& a) { return a.single && a.elem_block != nullptr; }

// Expects a scalar: whatever is neither bool nor number is read with AsString. Integers have their
// own branch, so they never pass through a double.
std::string ScalarText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::kNumber:
      return v.IsInt() ? std::to_string(v.AsInt()) : fmt::format("{}", v.AsFloat());
    default:
      return v.AsString();
  }
}

void FlattenFields(const SchemaMap& schema, const std::string& prefix, const Value& object,
                   FlatMap* out);

// Null writes no key at all, while an empty list "x" writes "x.#" = "0"; ReadList relies on that
// difference.
void FlattenAttr(const Attribute& a, const std::string& key, const Value& v, FlatMap* out) {
  if (v.IsNull() || IsTimeouts(a)) return;
  const bool collection = a.type == Type::kList || a.type == Type::kSet || a.type == Type::kMap;
  // Tested before the elements are walked: one marker under the count key stands for the whole
  // collection.
  if (v.IsUnknown()) {
    (*out)[collection ? key + (a.type == Type::kMap ? ".%" : ".#") : key] =
        std::string(kUnknownMarker);
    return;
  }
  if (!collection) {
    (*out)[key] = ScalarText(v);
    return;
  }
  if (a.type == Type::kMap) {
    (*out)[key + ".%"] = std::to_string(v.AsMap().size());
    const Attribute elem = ElementAttribute(a);
    // Map keys go in unescaped: "a.b" under "tags" becomes "tags.a.b", which ReadAttr can undo
    // because it takes everything after "tags." as the key.
    for (const auto& [k, e] : v.AsMap()) FlattenAttr(elem, key + "." + k, e, out);
    return;
  }
  const auto& elems = v.AsElements();
  const Attribute elem = ElementAttribute(a);
  // Set elements that hold an unknown stay apart in the engine, but this
  // host keys them by a "~" hash of their configurable values, so those
  // with the same key are one element here, as in helper/schema's sets.
  std::set<std::string> unknown_keys;
  size_t count = 0;
  for (size_t i = 0; i < elems.size(); ++i) {
    std::string code = a.type == Type::kSet ? SetElementHash(a, elems[i]) : std::to_string(i);
    // Two blocks with equal configurable values whose computed attribute is still unknown get the
    // same code, so the second is skipped before it is counted or written.
    if (a.type == Type::kSet && !elems[i].IsWhollyKnown() && !unknown_keys.insert(code).second) {
      continue;
    }
    ++count;
    const std::string ek = key + "." + code;
    if (a.elem_block) {
      FlattenFields(a.elem_block->attributes, ek + ".", elems[i], out);
    } else {
      FlattenAttr(elem, ek, elems[i], out);
    }
  }
  (*out)[key + ".#"] = std::to_string(count);
}

void FlattenFields(const SchemaMap& schema, const std::string& prefix, const Value& object,
                   FlatMap* out) {
  for (const auto& [name, attr] : schema) {
    auto it = object.AsMap().find(name);
    if (it != object.AsMap().end()) FlattenAttr(attr, prefix + name, it->second, out);
  }
}

// ---- reading ----

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The keys under `prefix`, each with the rest after it.
template <typename F>
void ForEachUnder(const FlatMap& flat, const std::string& prefix, F&& f) {
  // The map is sorted, so the matching keys form one run from lower_bound on. Callers end the
  // prefix with a dot, which keeps "tags2.x" out of a walk over "tags.".
  for (auto it = flat.lower_bound(prefix); it != flat.end() && StartsWith(it->first, prefix);
       ++it) {
    f(std::string_view(it->first).substr(prefix.size()), it->second);
  }
}

nv::Error ReadFields(const SchemaMap& schema, const std::string& prefix, const FlatMap& flat,
                     Value* out);

constexpr size_t kCountSlack = 4096;

// The whole text must be one decimal number: "3x" stops short of the end, and "-1" fails because
// the target is unsigned. With the limit ReadList passes, a flat map of 10 keys accepts counts up
// to 4106.
nv::Error ParseCount(const std::string& key, const std::string& text, size_t limit, size_t* n) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty() || *n > limit) {
    return nv::Error::Failure(fmt::format("{}: invalid count {}", key, nv::GoQuote(text)));
  }
  return {};
}

Value Scalar(const std::string& text) {
  return text == kUnknownMarker ? Value::Unknown() : Value::String(text);
}

nv::Error ReadAttr(const Attribute& a, const std::string& key, const FlatMap& flat, Value* out);

nv::Error ReadElement(const Attribute& a, const std::string& key, const FlatMap& flat, Value* out) {
  if (a.elem_block) return ReadFields(a.elem_block->attributes, key + ".", flat, out);
  return ReadAttr(ElementAttribute(a), key, flat, out);
}

// Expects `*out` to be null already, as ReadAttr leaves it, since a missing count key returns
// without writing.
nv::Error ReadList(const Attribute& a, const std::string& key, const FlatMap& flat, Value* out) {
  auto count = flat.find(key + ".#");
  if (count == flat.end()) return {};  // null
  if (count->second == kUnknownMarker) {
    *out = Value::Unknown();
    return {};
  }
  size_t n = 0;
  // Elements whose attributes are all null have no keys of their own, so the
  // count may pass the number of keys; the slack still bounds what a forged
  // count can make us build.
  if (nv::Error e = ParseCount(count->first, count->second, flat.size() + kCountSlack, &n);
      !e.ok()) {
    return e;
  }
  std::vector<Value> elems;
  if (a.type == Type::kList) {
    // The count alone decides the length. With "x.#" = "2" and no key for "x.1", the second
    // element is still built, as null for a scalar or an empty object for a block, so positions
    // are kept.
    for (size_t i = 0; i < n; ++i) {
      Value e;
      if (nv::Error err = ReadElement(a, key + "." + std::to_string(i), flat, &e); !err.ok()) {
        return err;
      }
      elems.push_back(std::move(e));
    }
    *out = Value::List(std::move(elems));
    return {};
  }
  // A set: its elements are wherever their hash keys say.
  std::set<std::string> codes;
  // Several keys can belong to one block: "disk.7.name" and "disk.7.size" both give code "7",
  // which `codes` holds once. The count was range-checked above but does not decide how many
  // elements are read.
  ForEachUnder(flat, key + ".", [&](std::string_view rest, const std::string&) {
    std::string_view code = a.elem_block ? rest.substr(0, rest.find('.')) : rest;
    if (code != "#" && !code.empty()) codes.emplace(code);
  });
  for (const std::string& code : codes) {
    Value e;
    if (nv::Error err = ReadElement(a, key + "." + code, flat, &e); !err.ok()) return err;
    // A key that names no attribute of the block ("disk.7.#") is no element:
    // an element of only null attributes has no keys, so it could not be
    // written back either.
    if (a.elem_block && e.AsMap().empty()) continue;
    elems.push_back(std::move(e));
  }
  *out = Value::List(std::move(elems));  // ConformObject makes it a set
  return {};
}

nv::Error ReadAttr(const Attribute& a, const std::string& key, const FlatMap& flat, Value* out) {
  *out = Value::Null();
  if (IsTimeouts(a)) return {};
  if (a.type == Type::kList || a.type == Type::kSet) return ReadList(a, key, flat, out);
  if (a.type == Type::kMap) {
    // The number itself is not parsed: the key's presence makes the map non-null, and its text
    // matters only when it is the unknown marker.
    auto count = flat.find(key + ".%");
    if (count == flat.end()) count = flat.find(key + ".#");  // older writers
    if (count == flat.end()) return {};
    if (count->second == kUnknownMarker) {
      *out = Value::Unknown();
      return {};
    }
    std::map<std::string, Value> entries;
    ForEachUnder(flat, key + ".", [&](std::string_view rest, const std::string& v) {
      if (rest != "%" && rest != "#") entries[std::string(rest)] = Scalar(v);
    });
    *out = Value::Map(std::move(entries));
    return {};
  }
  if (auto it = flat.find(key); it != flat.end()) *out = Scalar(it->second);
  return {};
}

nv::Error ReadFields(const SchemaMap& schema, const std::string& prefix, const FlatMap& flat,
                     Value* out) {
  std::map<std::string, Value> fields;
  for (const auto& [name, attr] : schema) {
    Value v;
    if (nv::Error e = ReadAttr(attr, prefix + name, flat, &v); !e.ok()) return e;
    // Leaving nulls out is what lets ReadList recognise a set element without values by its empty
    // map.
    if (!v.IsNull()) fields[name] = std::move(v);
  }
  *out = Value::Map(std::move(fields));
  return {};
}

// ---- set hashes ----

uint32_t Crc32(std::string_view s) {
  // Filled on the first call; the language runs a local static's initializer once even when
  // threads arrive together.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register starts as all ones and is inverted at the end, so empty text gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// helper/schema's serialization of a set element for its hash.
struct HashWriter {
  std::string buf;
  // Once set it stays set, however deep the unknown was found; SetElementHash turns it into the
  // "~" prefix.
  bool unknown = false;

  // Booleans become 1 or 0 here, not the true or false of ScalarText; using that text instead
  // would change the keys of elements with a boolean.
  void Scalar(const Attribute& a, const Value& v) {
    if (a.type == Type::kBool) {
      buf += v.AsBool() ? '1' : '0';
    } else if (a.type == Type::kInt) {
      buf += std::to_string(v.AsInt());
    } else if (a.type == Type::kFloat) {
      buf += fmt::format("{}", v.AsFloat());
    } else {
      buf += ScalarText(v);
    }
  }

  // SerializeValueForHash.
  void Any(const Attribute& a, const Value& v) {
    if (v.IsUnknown()) {
      unknown = true;
      buf += kUnknownMarker;
    } else if (a.type == Type::kList || a.type == Type::kSet) {
      buf += a.type == Type::kList ? '(' : '{';
      const Attribute elem = ElementAttribute(a);
      for (const Value& e : v.AsElements()) {
        if (a.elem_block) {
          buf += '<';
          Block(a.elem_block->attributes, e);
          buf += ">;";
        } else {
          Any(elem, e);
        }
      }
      buf += a.type == Type::kList ? ')' : '}';
    } else if (a.type == Type::kMap) {
      buf += '[';
      for (const auto& [k, e] : v.AsMap()) {
        if (e.IsNull()) continue;
        buf += k;
        buf += ':';
        if (e.IsUnknown()) unknown = true;
        Scalar(ElementAttribute(a), e);
        buf += ';';
      }
      buf += ']';
    } else {
      Scalar(a, v.IsNull() ? ZeroValue(a) : v);  // unset reads as the zero value
    }
    buf += ';';
  }

  // SerializeResourceForHash: configurable attributes only, so that values
  // the provider fills in do not move the element.
  void Block(const SchemaMap& block, const Value& e) {
    // A wholly unknown block adds no text, so as a set element its key is "~0", from the checksum
    // of empty text.
    if (e.IsUnknown()) {
      unknown = true;
      return;
    }
    // Stands in for an attribute the object lacks, so leaving it out and storing null under its
    // name hash alike.
    static const Value kNull;
    for (const auto& [name, attr] : block) {
      if (!attr.required && !attr.optional) continue;
      buf += name;
      buf += ':';
      auto it = e.AsMap().find(name);
      Any(attr, it == e.AsMap().end() ? kNull : it->second);  // a reference, not a copy
    }
  }
};

}  // namespace

FlatMap Flatten(const SchemaMap& schema, const Value& object) {
  FlatMap out;
  FlattenFields(schema, "", object, &out);
  return out;
}

// Reading goes into a local object first, so a bad count returns before `out` is touched.
nv::Error Unflatten(const SchemaMap& schema, const FlatMap& flat, Value* out) {
  Value generic;
  if (nv::Error e = ReadFields(schema, "", flat, &generic); !e.ok()) return e;
  return ConformObject(schema, generic, {.drop_unknown_attributes = true}, out);
}

// A block with a required name "x" and an unset optional int size serializes as "name:x;size:0;",
// in schema order. The element itself gets no angle brackets, unlike blocks in a collection nested
// inside it. The checksum is written in decimal.
std::string SetElementHash(const Attribute& set_attr, const Value& element) {
  HashWriter w;
  if (set_attr.elem_block) {
    w.Block(set_attr.elem_block->attributes, element);
  } else {
    w.Any(ElementAttribute(set_attr), element);
  }
  return (w.unknown ? "~" : "") + std::to_string(Crc32(w.buf));
}

}  // namespace nv::schema
