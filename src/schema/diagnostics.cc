/*
 * Builds diagnostics and the attribute paths they carry, and turns paths into text. With extends a
 * path by a step, the two constructors attach a path to a message, and HasErrors tells a caller
 * whether to stop.
 */
#include "schema/diagnostics.h"

#include <algorithm>

namespace nv::schema {

std::string PathString(const AttributePath& path) {
  std::string out;
  for (const PathStep& step : path) {
    if (!out.empty()) out += '.';
    switch (step.kind) {
      case PathStep::Kind::kAttribute:
      case PathStep::Kind::kKey:
        out += step.name;
        break;
      case PathStep::Kind::kIndex:
      case PathStep::Kind::kSetElement:
        out += std::to_string(step.index);
        break;
    }
  }
  return out;
}

// An empty list, or one with warnings only, gives false.
bool HasErrors(const Diagnostics& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) {
    return d.severity == Diagnostic::Severity::kError;
  });
}

Diagnostic ErrorDiagnostic(std::string summary, AttributePath path, std::string detail) {
  // The values follow Diagnostic's field order, detail before path, unlike the parameters.
  return {Diagnostic::Severity::kError, std::move(summary), std::move(detail), std::move(path)};
}

Diagnostic WarningDiagnostic(std::string summary, AttributePath path, std::string detail) {
  return {Diagnostic::Severity::kWarning, std::move(summary), std::move(detail), std::move(path)};
}

AttributePath With(const AttributePath& base, PathStep step) {
  AttributePath p = base;
  p.push_back(std::move(step));
  return p;
}

}  // namespace nv::schema
