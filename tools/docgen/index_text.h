// The provider's index page: its prose is written in examples/provider/index.md
// (setup, authentication, installing a local build), with placeholders for
// the parts taken from the schema. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docgen/render.h"
#include "schema/schema.h"

namespace nv::docgen {

// The definition's own description when it has one, else "The <type>
// resource." (or "data source.").
std::string Summary(const std::string& type, const schema::Resource& r, bool data_source);

// What the index page takes from the schema and the examples.
struct IndexParts {
  std::string arguments;  // the rendered list of the provider's configuration attributes
  // (type name, page path) pairs.
  std::vector<std::pair<std::string, std::string>> resources, data_sources, ephemeral;
  std::optional<std::string> example;  // examples/provider/provider.tf when present
};

// docs/index.md from its template: `written` is examples/provider/index.md,
// or a bare page (title, example, arguments, links) when there is none. A
// leading HTML comment of the template (notes for its editors) is dropped.
// Placeholders: {{example_usage}} (the "Example Usage" section, or nothing
// without an example), {{arguments}}, {{resources}}, {{data_sources}},
// {{ephemeral_resources}} (the whole section, or nothing without any) and
// {{version}}. Any other "{{...}}" is left as it is; UnknownPlaceholders
// names them.
std::string IndexPage(const std::optional<std::string>& written, const IndexParts& parts,
                      const RenderOptions& options);

// The "{{...}}" of a rendered page that no placeholder matched.
std::vector<std::string> UnknownPlaceholders(const std::string& page);

}  // namespace nv::docgen
