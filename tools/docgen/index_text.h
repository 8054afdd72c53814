// The written prose of the documentation: the summary line of each page, and
// the provider's index page (setup, authentication, installing a local
// build). The schema-derived parts are passed in. Pure functions; safe from any thread.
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

// docs/index.md. `arguments` is the rendered list of the provider's
// configuration attributes; `resources` and `data_sources` are (type name,
// page path) pairs; `example` is examples/provider/provider.tf when present.
// `ephemeral` lists the ephemeral resources the same way.
std::string IndexPage(const std::string& arguments,
                      const std::vector<std::pair<std::string, std::string>>& resources,
                      const std::vector<std::pair<std::string, std::string>>& data_sources,
                      const std::optional<std::string>& example, const RenderOptions& options,
                      const std::vector<std::pair<std::string, std::string>>& ephemeral = {});

// The prose of an ephemeral resource's page after its summary (Markdown,
// ending in a line break): when to use it; empty when there is none.
std::string EphemeralNotes(const std::string& type);

}  // namespace nv::docgen
