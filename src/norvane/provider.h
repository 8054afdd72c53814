// The norvane provider definition: the configuration schema, the tables of
// resource types, data sources and ephemeral resources (every type that
// registers itself, registry.h), and the configure callback. Each call
// builds fresh definitions; the result may be read from several threads.
#pragma once

#include <string_view>

#include "schema/schema.h"

namespace nv::norvane {

// The API base URL used when neither `api_url` nor NORVANE_URL gives one.
inline constexpr std::string_view kDefaultApiUrl = "https://api.norvane.cloud";

schema::Provider Provider();

}  // namespace nv::norvane
