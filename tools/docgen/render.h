// Renders the user documentation of a provider definition as Markdown pages:
// docs/index.md, docs/resources/<name>.md and docs/data-sources/<name>.md,
// from the schema itself plus the example files beside it. Pure functions of
// their inputs (the one exception is documented at RenderAll); not meant to be
// called from several threads at once, since it reads the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/schema.h"

namespace nv::docgen {

// One page to write: `path` relative to the docs directory.
struct DocFile {
  std::string path;
  std::string text;
};

// Returns the content of an example file given its path relative to the
// examples directory ("resources/norvane_sshkey/resource.tf"), or nullopt
// when there is none.
using ExampleReader = std::function<std::optional<std::string>(std::string_view path)>;

struct RenderOptions {
  std::string provider_name = "norvane";  // type names start with "<name>_"
  std::string version;                    // the provider version shown on the index
  // Environment variables that may feed defaults; each attribute's default
  // function is probed with them to name the variable it reads.
  std::vector<std::string> env_candidates = {"NORVANE_UUID",         "NORVANE_TOKEN",
                                             "NORVANE_URL",          "NORVANE_REQUEST_TIMEOUT",
                                             "NORVANE_MAX_RETRIES",  "NORVANE_REQUESTS_PER_SECOND",
                                             "NORVANE_POLL_INTERVAL"};
};

// Every page of the provider, sorted by path. A page takes its example from
// `<resources|data-sources>/<type>/resource.tf` (data-source.tf), its import
// line from import.sh, and sections of prose from notes.md (Markdown with
// its own "## " headings, placed after the nested schemas; on an ephemeral
// resource's page, after its summary). docs/index.md is provider/index.md
// with the schema's parts put in (IndexPage in index_text.h). Calls each attribute's default
// function, with the candidate variables unset and then set one at a time to
// a marker, to find its fixed default and the variable it reads; the
// variables are restored afterwards.
std::vector<DocFile> RenderAll(const schema::Provider& provider, const ExampleReader& examples,
                               const RenderOptions& options);

// Every description of the provider word for word, one line each:
// `provider <attr>`, `resource <type>[ <attr>[.<nested>...]]`,
// `data-source ...` and `ephemeral ...`, then the text as Go's %q writes it.
// The pages end every description with a full stop; this list keeps each as
// the host shows it, so the drift check pins the texts exactly.
std::string DescriptionList(const schema::Provider& provider);

// Every block that the host would show without a description, named as in
// DescriptionList: "provider" itself, a type ("resource norvane_ipv4"), or a
// nested block at any depth, the `timeouts` block the engine adds included
// ("resource norvane_server network"). Empty when every one has a text.
std::vector<std::string> UndescribedBlocks(const schema::Provider& provider);

// "Set of String", "Number", "List of Block", ...
std::string TypeName(const schema::Attribute& a);

// "3m", "90s", "1500ms".
std::string DurationText(std::chrono::milliseconds d);

}  // namespace nv::docgen
