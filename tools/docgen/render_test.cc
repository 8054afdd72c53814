#include "docgen/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "docgen/index_text.h"
#include "schema/attribute_builder.h"

namespace nv::docgen {
namespace {

using schema::Attribute;
using schema::AttributeBuilder;
using schema::Bool;
using schema::Float;
using schema::Int;
using schema::SetOf;
using schema::String;
using schema::Type;
using schema::Value;

schema::Provider FakeProvider() {
  schema::Provider p;
  Attribute token = String().Required().Description("API-token.").Sensitive();
  token.default_func = []() -> std::optional<Value> {
    const char* v = std::getenv("DOCGEN_T_TOKEN");
    if (v && *v) return Value::String(v);
    return std::nullopt;
  };
  Attribute url = String().Required().Description("the url");
  url.default_func = []() -> std::optional<Value> {
    const char* v = std::getenv("DOCGEN_T_URL");
    return Value::String(v && *v ? v : "https://api.example.test");
  };
  p.schema = {{"token", token}, {"api_url", url}};

  schema::Resource disk;
  Attribute kind =
      String().Optional().Description("(one of a, b)").ForceNew().Default(Value::String("a"));
  Attribute labels = AttributeBuilder(Type::kSet).Optional().Description("List of labels.");
  labels.elem_type = Type::kString;
  Attribute part = AttributeBuilder(Type::kSet).Optional().MaxItems(8);
  auto inner = std::make_shared<schema::Block>();
  inner->attributes = {{"object_uuid", String().Required()},
                       {"size", Int().Computed().Description("Size in GB")}};
  part.elem_block = inner;
  disk.schema = {{"name", String().Required().Description("The name.")},
                 {"kind", kind},
                 {"labels", labels},
                 {"part", part},
                 {"price", Float().Computed()},
                 {"power", Bool().Optional().Computed()}};
  disk.importable = true;
  disk.timeouts = {{schema::Operation::kDelete, std::chrono::minutes(3)}};
  p.resources["acme_disk"] = disk;

  schema::Resource lookup;
  lookup.schema = {{"resource_id", String().Required()}};
  p.data_sources["acme_disk"] = lookup;
  return p;
}

std::map<std::string, std::string> Render(const ExampleReader& examples = nullptr) {
  RenderOptions o;
  o.provider_name = "acme";
  o.version = "9.8.7";
  o.env_candidates = {"DOCGEN_T_TOKEN", "DOCGEN_T_URL"};
  std::map<std::string, std::string> out;
  for (auto& f : RenderAll(FakeProvider(), examples, o)) out[f.path] = f.text;
  return out;
}

TEST(DocgenNames, TypesAndDurations) {
  struct Case {
    Attribute a;
    std::string want;
  };
  Attribute set_str = SetOf(Type::kString).Optional();
  Attribute list_block = AttributeBuilder(Type::kList).Optional();
  list_block.elem_block = std::make_shared<schema::Block>();
  const Case cases[] = {{String().Required(), "String"}, {Int().Required(), "Number"},
                        {Float().Required(), "Number"},  {Bool().Required(), "Boolean"},
                        {set_str, "Set of String"},      {list_block, "List of Block"}};
  for (const auto& c : cases) EXPECT_EQ(TypeName(c.a), c.want);
  using std::chrono::milliseconds;
  EXPECT_EQ(DurationText(milliseconds(180000)), "3m");
  EXPECT_EQ(DurationText(milliseconds(90000)), "90s");
  EXPECT_EQ(DurationText(milliseconds(7200000)), "2h");
  EXPECT_EQ(DurationText(milliseconds(1500)), "1500ms");
}

TEST(DocgenRender, PagesAndPaths) {
  auto pages = Render();
  std::vector<std::string> paths;
  for (const auto& [p, _] : pages) paths.push_back(p);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"data-sources/disk.md", "index.md", "resources/disk.md"}));
}

TEST(DocgenRender, ResourceArgumentsAttributesBlocksTimeoutsImport) {
  const std::string page = Render()["resources/disk.md"];
  const char* want[] = {
      "# acme_disk (Resource)",
      "- `name` (String, Required) The name.\n",
      "- `kind` (String, Optional, Forces replacement) (one of a, b). Defaults to `\"a\"`.\n",
      "- `labels` (Set of String, Optional) List of labels.\n",
      "- `power` (Boolean, Optional, Computed)\n",
      "- `price` (Number)\n",
      "- `id` (String) The UUID of the object.\n",
      "### Nested Schema for `part`\n\nUp to 8 blocks, a set.\n",
      "- `object_uuid` (String, Required)\n",
      "Read-only:\n\n- `size` (Number) Size in GB.\n",
      "## Timeouts",
      "The limit counts from the start of the operation",
      "- `delete` (String) Defaults to `3m`.\n",
      "terraform import acme_disk.example <uuid>",
      "```terraform\nimport {\n  to = acme_disk.example\n  id = \"<uuid>\"\n}\n```\n",
  };
  for (const char* w : want) EXPECT_NE(page.find(w), std::string::npos) << w << "\n---\n" << page;
  // Computed-only attributes are not arguments.
  auto args = page.substr(page.find("## Argument Reference"),
                          page.find("## Attribute Reference") - page.find("## Argument Reference"));
  EXPECT_EQ(args.find("`price`"), std::string::npos);
  EXPECT_NE(args.find("`timeouts`"), std::string::npos);
}

TEST(DocgenRender, ExamplesAreTakenFromTheExamplesTree) {
  std::map<std::string, std::string> files = {
      {"resources/acme_disk/resource.tf", "resource \"acme_disk\" \"d\" {}\n\n"},
      {"resources/acme_disk/import.sh", "terraform import acme_disk.d 1234\n"},
      {"resources/disk/notes.md", "## Changes that stop it\n\nShrinking `size`.\n\n"},
      {"data-sources/disk/data-source.tf", "data \"acme_disk\" \"d\" {}\n"},
      {"provider/provider.tf", "provider \"acme\" {}\n"}};
  auto reader = [&](std::string_view p) -> std::optional<std::string> {
    auto it = files.find(std::string(p));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  auto pages = Render(reader);
  EXPECT_NE(pages["resources/disk.md"].find("```terraform\nresource \"acme_disk\" \"d\" {}\n```\n"),
            std::string::npos);
  EXPECT_NE(pages["resources/disk.md"].find("```shell\nterraform import acme_disk.d 1234\n```"),
            std::string::npos);
  EXPECT_EQ(pages["resources/disk.md"].find("<uuid>"), std::string::npos);
  // The import block names what the example command names.
  EXPECT_NE(pages["resources/disk.md"].find("import {\n  to = acme_disk.d\n  id = \"1234\"\n}"),
            std::string::npos)
      << pages["resources/disk.md"];
  // Notes come after the nested schemas and before the timeouts and import.
  const std::string& disk = pages["resources/disk.md"];
  const size_t notes = disk.find("\n## Changes that stop it\n\nShrinking `size`.\n\n## Timeouts");
  ASSERT_NE(notes, std::string::npos) << disk;
  EXPECT_LT(disk.find("### Nested Schema for `part`"), notes);
  EXPECT_EQ(pages["data-sources/disk.md"].find("Changes that stop it"), std::string::npos);
  EXPECT_NE(pages["data-sources/disk.md"].find("data \"acme_disk\" \"d\" {}"), std::string::npos);
  EXPECT_NE(pages["index.md"].find("provider \"acme\" {}"), std::string::npos);
}

TEST(DocgenRender, EnvironmentDefaultsAreNamedAndTheEnvironmentRestored) {
  setenv("DOCGEN_T_URL", "http://keep.me", 1);
  unsetenv("DOCGEN_T_TOKEN");
  const std::string index = Render()["index.md"];
  // A setting that the environment can give is optional to the user; one
  // without a fixed default still needs a value from one or the other.
  EXPECT_NE(
      index.find("- `token` (String, Optional, Sensitive) API-token. Read from the environment "
                 "variable `DOCGEN_T_TOKEN` when not set. One of the two must give a "
                 "value.\n"),
      std::string::npos)
      << index;
  // The fixed default is the one seen with the variable unset, not the
  // value of the moment.
  EXPECT_NE(
      index.find("- `api_url` (String, Optional) the url. Read from the environment variable "
                 "`DOCGEN_T_URL` when not set. Defaults to `\"https://api.example.test\"`.\n"),
      std::string::npos)
      << index;
  EXPECT_STREQ(std::getenv("DOCGEN_T_URL"), "http://keep.me");
  EXPECT_EQ(std::getenv("DOCGEN_T_TOKEN"), nullptr);
  EXPECT_NE(index.find("- [acme_disk](resources/disk.md)"), std::string::npos);
  EXPECT_NE(index.find("- [acme_disk](data-sources/disk.md)"), std::string::npos);
  unsetenv("DOCGEN_T_URL");
}

TEST(DocgenRender, IndexPageIsItsWrittenTemplateWithTheSchemasParts) {
  const std::string written =
      "<!-- for editors: {{arguments}} -->\n# Acme\n{{example_usage}}\n## Settings\n\n{{arguments}}"
      "\nPages: {{resources}}{{data_sources}}{{ephemeral_resources}}install {{version}}/{{nope}}\n";
  auto reader = [&](std::string_view p) -> std::optional<std::string> {
    if (p == "provider/index.md") return written;
    return std::nullopt;
  };
  const std::string index = Render(reader)["index.md"];
  // The editors' comment is left out; every known placeholder is filled;
  // without provider.tf there is no example section, without ephemeral
  // resources no such section.
  EXPECT_EQ(index.rfind("# Acme\n\n## Settings\n\n- `api_url` (String, Optional)", 0), 0u) << index;
  EXPECT_NE(
      index.find("\nPages: - [acme_disk](resources/disk.md)\n- [acme_disk](data-sources/disk.md)\n"
                 "install 9.8.7/{{nope}}\n"),
      std::string::npos)
      << index;
  EXPECT_EQ(UnknownPlaceholders(index), std::vector<std::string>{"{{nope}}"});
  EXPECT_EQ(index.find("for editors"), std::string::npos);
  // A value that looks like a placeholder is not expanded again.
  RenderOptions o;
  o.version = "{{arguments}}";
  IndexParts parts;
  parts.arguments = "ARGS";
  EXPECT_EQ(IndexPage(std::string("{{version}} {{arguments}}"), parts, o), "{{arguments}} ARGS");
}

TEST(DocgenRender, DataSourcePage) {
  const std::string page = Render()["data-sources/disk.md"];
  EXPECT_NE(page.find("# acme_disk (Data Source)"), std::string::npos);
  EXPECT_NE(page.find("- `resource_id` (String, Required)\n"), std::string::npos);
  EXPECT_NE(page.find("- `id` (String) The UUID of the object found.\n"), std::string::npos);
  EXPECT_EQ(page.find("## Import"), std::string::npos);
}

// The list keeps each text as written, full stop or not, and reaches into
// nested blocks; attributes without a description are left out.
TEST(DocgenRender, DescriptionListKeepsEveryTextWordForWord) {
  EXPECT_EQ(DescriptionList(FakeProvider()),
            "# Every description of the provider, word for word as the host shows it.\n"
            "# Written by norvane-docgen (cmake --build build --target docs); do not edit.\n"
            "provider api_url \"the url\"\n"
            "provider token \"API-token.\"\n"
            "resource acme_disk kind \"(one of a, b)\"\n"
            "resource acme_disk labels \"List of labels.\"\n"
            "resource acme_disk name \"The name.\"\n"
            "resource acme_disk part.size \"Size in GB\"\n");
}

TEST(DocgenRender, OutputIsStable) { EXPECT_EQ(Render(), Render()); }

TEST(DocgenRender, EveryBlockWithoutADescriptionIsNamed) {
  schema::Provider p = FakeProvider();
  auto sub = std::make_shared<schema::Block>();
  sub->attributes = {{"deep", String().Optional()}};
  auto outer = std::make_shared<schema::Block>(*p.resources["acme_disk"].schema["part"].elem_block);
  outer->attributes["sub"] = AttributeBuilder(Type::kList).Optional();
  outer->attributes["sub"].elem_block = sub;
  p.resources["acme_disk"].schema["part"].elem_block = outer;
  schema::EphemeralResource console;
  console.schema = {{"token", String().Computed().Description("The token.")}};
  p.ephemeral_resources["acme_console"] = console;
  // The timeouts block that the engine adds carries a text of its own.
  EXPECT_EQ(UndescribedBlocks(p),
            (std::vector<std::string>{"provider", "resource acme_disk", "resource acme_disk part",
                                      "resource acme_disk part.sub", "data-source acme_disk",
                                      "ephemeral acme_console"}));

  p.description = "Acme.";
  p.resources["acme_disk"].description = "A disk.";
  p.resources["acme_disk"].schema["part"].description = "The parts.";
  outer->attributes["sub"].description = "Sub-parts.";
  p.data_sources["acme_disk"].description = "Finds a disk.";
  p.ephemeral_resources["acme_console"].description = "A console.";
  EXPECT_EQ(UndescribedBlocks(p), std::vector<std::string>{});
  // The provider's own text heads the list of descriptions.
  EXPECT_EQ(DescriptionList(p).find("provider \"Acme.\"\n"),
            DescriptionList(p).find("\nprovider ") + 1);
}

TEST(DocgenRender, EphemeralResourcePageAndWriteOnlyFlag) {
  schema::Provider p = FakeProvider();
  Attribute secret = String().Optional().Description("A secret").Sensitive().WriteOnly();
  p.resources["acme_disk"].schema["secret_wo"] = secret;
  schema::EphemeralResource console;
  console.description = "A console token.";
  console.schema = {{"server", String().Required().Description("The server.")},
                    {"token", String().Computed().Description("The token.")}};
  p.ephemeral_resources["acme_console"] = console;
  RenderOptions o;
  o.provider_name = "acme";
  o.version = "9.8.7";
  o.env_candidates = {};
  std::map<std::string, std::string> pages;
  for (auto& f : RenderAll(p, nullptr, o)) pages[f.path] = f.text;

  EXPECT_NE(pages["resources/disk.md"].find(
                "- `secret_wo` (String, Optional, Sensitive, Write-only) A secret.\n"),
            std::string::npos);
  const std::string& page = pages["ephemeral-resources/console.md"];
  for (const char* want :
       {"# acme_console (Ephemeral Resource)\n\nA console token.\n",
        "- `server` (String, Required) The server.\n", "- `token` (String) The token.\n"}) {
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  }
  // No identifier, no import: nothing of it is stored.
  EXPECT_EQ(page.find("`id`"), std::string::npos);
  EXPECT_EQ(page.find("## Import"), std::string::npos);
  EXPECT_NE(pages["index.md"].find(
                "## Ephemeral Resources\n\n- [acme_console](ephemeral-resources/console.md)\n"),
            std::string::npos);
  // Without ephemeral resources the index has no such section.
  EXPECT_EQ(Render()["index.md"].find("## Ephemeral Resources"), std::string::npos);
}

}  // namespace
}  // namespace nv::docgen
