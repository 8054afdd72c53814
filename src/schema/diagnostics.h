// Diagnostics of the engine's operations: errors and warnings with a summary,
// a detail and the path of the attribute they are about, so that a host can
// point at the offending line. Plain value types; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nv::schema {

// One step of an attribute path: an attribute of an object, an element of a
// list by position, an element of a map by key, or an element of a set
// (which has no address a host could name; adapters end the path there).
struct PathStep {
  enum class Kind { kAttribute, kIndex, kKey, kSetElement };
  Kind kind = Kind::kAttribute;
  std::string name;   // kAttribute, kKey
  int64_t index = 0;  // kIndex; for kSetElement the position in the stable order

  static PathStep Attribute(std::string n) { return {Kind::kAttribute, std::move(n), 0}; }
  static PathStep Index(int64_t i) { return {Kind::kIndex, "", i}; }
  static PathStep Key(std::string k) { return {Kind::kKey, std::move(k), 0}; }
  static PathStep SetElement(int64_t i) { return {Kind::kSetElement, "", i}; }
  bool operator==(const PathStep&) const = default;
};

using AttributePath = std::vector<PathStep>;

// The dotted form users know from state addresses: "storage.0.object_uuid";
// a set element shows as its position in the set's stable order.
std::string PathString(const AttributePath& path);

// `base` with `step` appended.
AttributePath With(const AttributePath& base, PathStep step);

struct Diagnostic {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  AttributePath path;  // empty: about the whole object
};

using Diagnostics = std::vector<Diagnostic>;

bool HasErrors(const Diagnostics& diags);
Diagnostic ErrorDiagnostic(std::string summary, AttributePath path = {}, std::string detail = "");
Diagnostic WarningDiagnostic(std::string summary, AttributePath path = {}, std::string detail = "");

}  // namespace nv::schema
