#include "docgen/render.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "docgen/index_text.h"
#include "schema/effective_schema.h"
#include "util/strings.h"

namespace nv::docgen {
namespace {

// What the default function of one attribute yields.
struct DefaultInfo {
  std::optional<schema::Value> fixed;  // with every candidate variable unset
  std::string env;                     // the variable it reads, if any
};

// Restores the candidate variables however the probe ends.
class EnvGuard {
 public:
  explicit EnvGuard(const std::vector<std::string>& names) {
    for (const auto& n : names) {
      const char* v = std::getenv(n.c_str());
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n.c_str());
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

DefaultInfo ProbeDefault(const schema::Attribute& a, const RenderOptions& options) {
  DefaultInfo info;
  if (a.default_value) info.fixed = a.default_value;
  if (!a.default_func) return info;
  EnvGuard guard(options.env_candidates);
  if (auto v = a.default_func()) info.fixed = *v;
  static constexpr const char kMarker[] = "docgen-probe-value";
  for (const auto& name : options.env_candidates) {
    setenv(name.c_str(), kMarker, 1);
    auto v = a.default_func();
    unsetenv(name.c_str());
    if (v && v->kind() == schema::Value::Kind::kString && v->AsString() == kMarker) {
      info.env = name;
      break;
    }
  }
  return info;
}

std::string ValueText(const schema::Value& v) {
  switch (v.kind()) {
    case schema::Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case schema::Value::Kind::kNumber: {
      double d = v.AsFloat();
      if (d == static_cast<double>(v.AsInt())) return std::to_string(v.AsInt());
      std::string s = std::to_string(d);
      while (!s.empty() && s.back() == '0') s.pop_back();
      return s;
    }
    case schema::Value::Kind::kString:
      return "\"" + v.AsString() + "\"";
    default:
      return "";
  }
}

std::string ScalarName(schema::Type t) {
  switch (t) {
    case schema::Type::kString:
      return "String";
    case schema::Type::kInt:
    case schema::Type::kFloat:
      return "Number";
    case schema::Type::kBool:
      return "Boolean";
    case schema::Type::kList:
      return "List";
    case schema::Type::kSet:
      return "Set";
    case schema::Type::kMap:
      return "Map";
  }
  return "String";
}

bool IsBlock(const schema::Attribute& a) { return a.elem_block != nullptr; }
bool IsArgument(const schema::Attribute& a) { return a.required || a.optional; }

// One bullet: "- `name` (String, Optional, Forces replacement) Text. Defaults to `x`."
std::string AttributeLine(const std::string& name, const schema::Attribute& a,
                          const RenderOptions& options) {
  const DefaultInfo d = ProbeDefault(a, options);
  // A required setting that a default can fill is optional to the user, and
  // the host is told so too.
  const bool defaulted = a.default_value.has_value() || static_cast<bool>(a.default_func);
  const bool required = a.required && !defaulted;
  std::vector<std::string> flags = {TypeName(a)};
  if (required) flags.push_back("Required");
  if (a.optional || (a.required && defaulted)) flags.push_back("Optional");
  if (a.computed && IsArgument(a)) flags.push_back("Computed");
  if (a.force_new) flags.push_back("Forces replacement");
  if (a.sensitive) flags.push_back("Sensitive");
  if (a.write_only) flags.push_back("Write-only");
  std::string line = "- `" + name + "` (";
  for (size_t i = 0; i < flags.size(); ++i) line += (i ? ", " : "") + flags[i];
  line += ")";
  std::string desc = a.description;
  if (!desc.empty()) {
    line += " " + desc;
    if (desc.back() != '.') line += ".";
  }
  if (!d.env.empty()) line += " Read from the environment variable `" + d.env + "` when not set.";
  if (d.fixed) line += " Defaults to `" + ValueText(*d.fixed) + "`.";
  if (a.required && defaulted && !d.fixed) {
    line += d.env.empty() ? " A value must be given." : " One of the two must give a value.";
  }
  if (a.max_items > 0 && !IsBlock(a)) line += " At most " + std::to_string(a.max_items) + " items.";
  return line + "\n";
}

void AttributeList(std::string* out, const schema::SchemaMap& attrs, bool arguments,
                   const RenderOptions& options) {
  for (const auto& [name, a] : attrs) {
    if (name == "id" || IsArgument(a) != arguments) continue;
    *out += AttributeLine(name, a, options);
  }
}

bool HasAny(const schema::SchemaMap& attrs, bool arguments) {
  for (const auto& [name, a] : attrs) {
    if (name != "id" && IsArgument(a) == arguments) return true;
  }
  return false;
}

std::string BlockCount(const schema::Attribute& a) {
  std::string kind = a.type == schema::Type::kSet ? "a set" : "a list";
  if (a.max_items == 1) return "At most one block.";
  if (a.max_items > 0) return "Up to " + std::to_string(a.max_items) + " blocks, " + kind + ".";
  return "Any number of blocks, " + kind + ".";
}

void NestedBlocks(std::string* out, const schema::SchemaMap& attrs, const RenderOptions& options) {
  for (const auto& [name, a] : attrs) {
    if (!IsBlock(a)) continue;
    *out += "\n### Nested Schema for `" + name + "`\n\n" + BlockCount(a);
    if (!a.description.empty()) *out += " " + a.description;
    *out += "\n";
    const auto& inner = a.elem_block->attributes;
    if (HasAny(inner, true)) {
      *out += "\nArguments:\n\n";
      AttributeList(out, inner, true, options);
    }
    if (HasAny(inner, false)) {
      *out += "\nRead-only:\n\n";
      AttributeList(out, inner, false, options);
    }
    NestedBlocks(out, inner, options);
  }
}

std::string Fenced(const std::string& lang, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "```" + lang + "\n" + text + "\n```\n";
}

std::string ShortName(const std::string& type, const RenderOptions& options) {
  std::string prefix = options.provider_name + "_";
  return type.rfind(prefix, 0) == 0 ? type.substr(prefix.size()) : type;
}

// An example under `<kind_dir>/<type>/<file>`, or under the short name.
std::optional<std::string> FindExample(const ExampleReader& examples, const std::string& kind_dir,
                                       const std::string& type, const std::string& file,
                                       const RenderOptions& options) {
  if (!examples) return std::nullopt;
  for (const auto& dir : {type, ShortName(type, options)}) {
    if (auto text = examples(kind_dir + "/" + dir + "/" + file)) return text;
  }
  return std::nullopt;
}

// The written prose of a page (`<kind_dir>/<type>/notes.md`, Markdown with its
// own "## " headings), after a blank line; empty without one.
std::string Notes(const ExampleReader& examples, const std::string& kind_dir,
                  const std::string& type, const RenderOptions& options) {
  auto notes = FindExample(examples, kind_dir, type, "notes.md", options);
  if (!notes) return "";
  std::string text = *notes;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "" : "\n" + text + "\n";
}

// The address and identifier of an import command.
struct ImportExample {
  std::string address;
  std::string id;
};

// The first `terraform import ADDRESS ID` line of an example script.
std::optional<ImportExample> ImportExampleOf(std::string_view script) {
  for (std::string_view rest = script; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) words.emplace_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (words.size() == 4 && words[0] == "terraform" && words[1] == "import") {
      return ImportExample{words[2], words[3]};
    }
  }
  return std::nullopt;
}

std::string Page(const std::string& type, const schema::Resource& r, bool data_source,
                 const ExampleReader& examples, const RenderOptions& options) {
  const std::string kind = data_source ? "Data Source" : "Resource";
  std::string out = "---\npage_title: \"" + type + " " + kind + " - " + options.provider_name +
                    "\"\nsubcategory: \"\"\ndescription: |-\n  " + Summary(type, r, data_source) +
                    "\n---\n\n# " + type + " (" + kind + ")\n\n" + Summary(type, r, data_source) +
                    "\n";
  const std::string dir = data_source ? "data-sources" : "resources";
  const std::string file = data_source ? "data-source.tf" : "resource.tf";
  if (auto ex = FindExample(examples, dir, type, file, options)) {
    out += "\n## Example Usage\n\n" + Fenced("terraform", *ex);
  }
  out += "\n## Argument Reference\n\n";
  if (HasAny(r.schema, true) || !r.timeouts.empty()) {
    AttributeList(&out, r.schema, true, options);
    if (!r.timeouts.empty())
      out += "- `timeouts` (Block, Optional) See [Timeouts](#timeouts) below.\n";
  } else {
    out +=
        "This " + std::string(data_source ? "data source" : "resource") + " takes no arguments.\n";
  }
  out += "\n## Attribute Reference\n\nIn addition to the arguments above:\n\n";
  // A data source that finds no single object (a list) has no UUID to give.
  const char* id_text = !data_source                    ? "The UUID of the object."
                        : r.schema.count("resource_id") ? "The UUID of the object found."
                                                        : "The same for the same arguments; "
                                                          "nothing else to use.";
  out += std::string("- `id` (String) ") + id_text + "\n";
  AttributeList(&out, r.schema, false, options);
  NestedBlocks(&out, r.schema, options);
  // Prose the schema cannot carry (what some changes do beyond what the plan
  // shows): a Markdown fragment with its own "## " headings.
  out += Notes(examples, dir, type, options);
  if (!r.timeouts.empty()) {
    out +=
        "\n## Timeouts\n\nThe `timeouts` block sets how long an operation may take, as a duration "
        "such as `90s` or `5m`. The limit counts from the start of the operation: the waits "
        "for the platform, and the retries of a delete, end when it has passed, with an error "
        "that names the operation and the limit. Without a `timeouts` block each wait keeps "
        "its own limit, and the default shown is what those limits add up to:\n\n";
    for (const auto& [op, d] : r.timeouts) {
      out += "- `" + std::string(schema::OperationName(op)) + "` (String) Defaults to `" +
             DurationText(d) + "`.\n";
    }
  }
  if (!data_source && r.importable) {
    out += "\n## Import\n\nAn existing object is imported by its UUID:\n\n";
    ImportExample import{type + ".example", "<uuid>"};
    if (auto ex = FindExample(examples, dir, type, "import.sh", options)) {
      out += Fenced("shell", *ex);
      import = ImportExampleOf(*ex).value_or(import);
    } else {
      out += Fenced("shell", "terraform import " + import.address + " " + import.id);
    }
    out +=
        "\nWith Terraform 1.5 or later, an `import` block in the configuration does the same as "
        "part of a plan, which shows what the import will bring in before `terraform apply` "
        "carries it out:\n\n" +
        Fenced("terraform",
               "import {\n  to = " + import.address + "\n  id = \"" + import.id + "\"\n}");
  }
  return out;
}

// An ephemeral resource's page: no identifier, no import, no timeouts; the
// prose of when to use it follows the summary.
std::string EphemeralPage(const std::string& type, const schema::EphemeralResource& e,
                          const ExampleReader& examples, const RenderOptions& options) {
  std::string out = "---\npage_title: \"" + type + " Ephemeral Resource - " +
                    options.provider_name + "\"\nsubcategory: \"\"\ndescription: |-\n  " +
                    e.description + "\n---\n\n# " + type + " (Ephemeral Resource)\n\n" +
                    e.description + "\n";
  out += Notes(examples, "ephemeral-resources", type, options);
  if (auto ex =
          FindExample(examples, "ephemeral-resources", type, "ephemeral-resource.tf", options)) {
    out += "\n## Example Usage\n\n" + Fenced("terraform", *ex);
  }
  out += "\n## Argument Reference\n\n";
  if (HasAny(e.schema, true)) {
    AttributeList(&out, e.schema, true, options);
  } else {
    out += "This ephemeral resource takes no arguments.\n";
  }
  if (HasAny(e.schema, false)) {
    out += "\n## Attribute Reference\n\nIn addition to the arguments above:\n\n";
    AttributeList(&out, e.schema, false, options);
  }
  NestedBlocks(&out, e.schema, options);
  return out;
}

void DescribeAttributes(std::string* out, const std::string& prefix,
                        const schema::SchemaMap& attrs) {
  for (const auto& [name, a] : attrs) {
    if (!a.description.empty()) *out += prefix + name + " " + nv::GoQuote(a.description) + "\n";
    if (a.elem_block) DescribeAttributes(out, prefix + name + ".", a.elem_block->attributes);
  }
}

// The nested blocks of `attrs` (at any depth) that have no description.
void UndescribedIn(const std::string& prefix, const schema::SchemaMap& attrs,
                   std::vector<std::string>* out) {
  for (const auto& [name, a] : attrs) {
    if (!a.elem_block) continue;
    if (a.description.empty()) out->push_back(prefix + name);
    UndescribedIn(prefix + name + ".", a.elem_block->attributes, out);
  }
}

}  // namespace

std::vector<std::string> UndescribedBlocks(const schema::Provider& provider) {
  std::vector<std::string> out;
  if (provider.description.empty()) out.push_back("provider");
  UndescribedIn("provider ", provider.schema, &out);
  auto kind = [&out](const char* what, const auto& types) {
    for (const auto& [type, r] : types) {
      const std::string head = std::string(what) + " " + type;
      if (r.description.empty()) out.push_back(head);
      UndescribedIn(head + " ", schema::EffectiveSchema(r), &out);
    }
  };
  kind("resource", provider.resources);
  kind("data-source", provider.data_sources);
  for (const auto& [type, e] : provider.ephemeral_resources) {
    const std::string head = "ephemeral " + type;
    if (e.description.empty()) out.push_back(head);
    UndescribedIn(head + " ", e.schema, &out);
  }
  return out;
}

std::string DescriptionList(const schema::Provider& provider) {
  std::string out =
      "# Every description of the provider, word for word as the host shows it.\n"
      "# Written by norvane-docgen (cmake --build build --target docs); do not edit.\n";
  if (!provider.description.empty()) out += "provider " + nv::GoQuote(provider.description) + "\n";
  DescribeAttributes(&out, "provider ", provider.schema);
  auto kind = [&out](const char* what, const auto& types) {
    for (const auto& [type, r] : types) {
      const std::string head = std::string(what) + " " + type;
      if (!r.description.empty()) out += head + " " + nv::GoQuote(r.description) + "\n";
      DescribeAttributes(&out, head + " ", r.schema);
    }
  };
  kind("resource", provider.resources);
  kind("data-source", provider.data_sources);
  kind("ephemeral", provider.ephemeral_resources);
  return out;
}

std::string TypeName(const schema::Attribute& a) {
  if (a.type != schema::Type::kList && a.type != schema::Type::kSet &&
      a.type != schema::Type::kMap) {
    return ScalarName(a.type);
  }
  std::string elem =
      a.elem_block ? "Block" : ScalarName(a.elem_type.value_or(schema::Type::kString));
  return ScalarName(a.type) + " of " + elem;
}

std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms != 0 && ms % 3600000 == 0) return std::to_string(ms / 3600000) + "h";
  if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::vector<DocFile> RenderAll(const schema::Provider& provider, const ExampleReader& examples,
                               const RenderOptions& options) {
  std::vector<DocFile> files;
  std::string args;
  AttributeList(&args, provider.schema, true, options);
  std::vector<std::pair<std::string, std::string>> resources, data_sources;
  for (const auto& [type, r] : provider.resources) {
    files.push_back(
        {"resources/" + ShortName(type, options) + ".md", Page(type, r, false, examples, options)});
    resources.emplace_back(type, "resources/" + ShortName(type, options) + ".md");
  }
  for (const auto& [type, r] : provider.data_sources) {
    files.push_back({"data-sources/" + ShortName(type, options) + ".md",
                     Page(type, r, true, examples, options)});
    data_sources.emplace_back(type, "data-sources/" + ShortName(type, options) + ".md");
  }
  std::vector<std::pair<std::string, std::string>> ephemeral;
  for (const auto& [type, e] : provider.ephemeral_resources) {
    const std::string path = "ephemeral-resources/" + ShortName(type, options) + ".md";
    files.push_back({path, EphemeralPage(type, e, examples, options)});
    ephemeral.emplace_back(type, path);
  }
  IndexParts parts{args, resources, data_sources, ephemeral, std::nullopt};
  std::optional<std::string> written;
  if (examples) {
    parts.example = examples("provider/provider.tf");
    written = examples("provider/index.md");
  }
  files.push_back({"index.md", IndexPage(written, parts, options)});
  std::sort(files.begin(), files.end(),
            [](const DocFile& a, const DocFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace nv::docgen
