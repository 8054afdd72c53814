/*
 * Builds the index page by filling the placeholders of a written template, or of a bare one when
 * none is given. IndexPage first drops a leading comment, then prepares a value for each
 * placeholder name and copies the template once, replacing the names it knows. UnknownPlaceholders
 * then lists what is left in a finished page, so a caller can report a mistyped name.
 */
#include "docgen/index_text.h"

namespace nv::docgen {
namespace {

std::string Links(const std::vector<std::pair<std::string, std::string>>& pages) {
  std::string out;
  for (const auto& [type, path] : pages) out += "- [" + type + "](" + path + ")\n";
  return out;
}

// A page with nothing but what the schema gives, for a provider whose
// examples hold no index.md.
std::string BareTemplate(const RenderOptions& options) {
  // Uses the same placeholders as a written template, so both take the same path through
  // IndexPage.
  return "---\npage_title: \"" + options.provider_name + " Provider\"\n---\n\n# " +
         options.provider_name +
         " Provider\n{{example_usage}}\n## Argument Reference\n\n{{arguments}}\n## Resources\n\n"
         "{{resources}}\n## Data Sources\n\n{{data_sources}}{{ephemeral_resources}}";
}

}  // namespace

std::string Summary(const std::string& type, const schema::Resource& r, bool data_source) {
  if (!r.description.empty()) return r.description;
  return std::string("The ") + type + (data_source ? " data source." : " resource.");
}

std::string IndexPage(const std::optional<std::string>& written, const IndexParts& parts,
                      const RenderOptions& options) {
  std::string text = written ? *written : BareTemplate(options);
  if (text.rfind("<!--", 0) == 0) {
    const size_t end = text.find("-->");
    // A comment that is never closed is left in place, since its end cannot be told.
    if (end != std::string::npos) {
      size_t next = end + 3;
      // Dropping one line break as well puts what follows, such as the "---" of the front matter,
      // at the very start of the page.
      if (next < text.size() && text[next] == '\n') ++next;
      text.erase(0, next);
    }
  }
  std::string example;
  // The heading belongs to the value, so without an example the whole section disappears.
  if (parts.example) {
    std::string ex = *parts.example;
    while (!ex.empty() && ex.back() == '\n') ex.pop_back();
    example = "\n## Example Usage\n\n```terraform\n" + ex + "\n```\n";
  }
  const std::vector<std::pair<std::string, std::string>> values = {
      {"example_usage", example},
      {"arguments", parts.arguments},
      {"resources", Links(parts.resources)},
      {"data_sources", Links(parts.data_sources)},
      {"ephemeral_resources", parts.ephemeral.empty()
                                  ? std::string()
                                  : "\n## Ephemeral Resources\n\n" + Links(parts.ephemeral)},
      {"version", options.version},
  };
  // One pass, left to right: a value is never searched for placeholders.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("{{", at);
    if (open == std::string::npos) break;
    const size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    // The name is compared as written: "{{ version }}" with spaces is unknown. In "v{{version}}!",
    // open is 1 and close is 10, so 7 characters from index 3 are taken and the copy resumes at
    // 12.
    const std::string name = text.substr(open + 2, close - open - 2);
    out.append(text, at, open - at);
    bool known = false;
    for (const auto& [key, value] : values) {
      if (key == name) {
        out += value;
        known = true;
        break;
      }
    }
    if (!known) out.append(text, open, close + 2 - open);
    at = close + 2;
  }
  // Copies the text after the last placeholder, including a "{{" that is never closed.
  out.append(text, at, std::string::npos);
  return out;
}

std::vector<std::string> UnknownPlaceholders(const std::string& page) {
  std::vector<std::string> out;
  // The search goes on just after the opening braces, so an opening inside another is listed too.
  // Repeats are kept.
  for (size_t at = page.find("{{"); at != std::string::npos; at = page.find("{{", at + 2)) {
    const size_t close = page.find("}}", at + 2);
    if (close == std::string::npos) break;
    out.push_back(page.substr(at, close + 2 - at));
  }
  return out;
}

}  // namespace nv::docgen
