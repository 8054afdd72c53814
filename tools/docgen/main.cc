// norvane-docgen: writes the provider's documentation from its schema and
// examples, or checks that the committed documentation still matches.
//
//   norvane-docgen --examples DIR --out DIR     write the pages
//   norvane-docgen --examples DIR --check DIR   exit 1 when any page differs
//
// With --descriptions FILE, the list of every description word for word
// (DescriptionList) is written to or checked against FILE as well.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "docgen/index_text.h"
#include "docgen/render.h"
#include "norvane/provider.h"
#include "util/version.h"

namespace fs = std::filesystem;

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. Binary
// mode keeps line endings as they are, which the comparison under --check needs.
std::optional<std::string> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const fs::path& p, const std::string& text) {
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, opening the file fails and the
  // result says so.
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Pages in the generated folders that the code no longer produces.
std::set<std::string> StalePages(const fs::path& docs,
                                 const std::vector<nv::docgen::DocFile>& files) {
  std::set<std::string> wanted;
  for (const auto& f : files) wanted.insert(f.path);
  std::set<std::string> stale;
  for (const char* sub : {"resources", "data-sources", "ephemeral-resources"}) {
    std::error_code ec;
    // With the error code given, a folder that does not exist yields no entries instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(docs / sub, ec)) {
      std::string rel = std::string(sub) + "/" + e.path().filename().string();
      // Only Markdown files count, so other files in these folders are neither reported nor
      // removed. The path is built with "/" to match the form of DocFile paths, such as
      // "resources/server.md".
      if (e.path().extension() == ".md" && !wanted.count(rel)) stale.insert(rel);
    }
  }
  return stale;
}

int Usage() {
  std::fprintf(stderr,
               "usage: norvane-docgen [--examples DIR] [--descriptions FILE] "
               "(--out DIR | --check DIR)\n");
  // Differs from the 1 returned for failed checks and writes, so a script can tell a wrong call
  // apart.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path examples_dir, out_dir, check_dir, descriptions_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so an argument in last place is an error whatever its name. The
    // branches below step over the value with ++i.
    if (i + 1 >= argc) return Usage();
    if (arg == "--examples") {
      examples_dir = argv[++i];
    } else if (arg == "--out") {
      out_dir = argv[++i];
    } else if (arg == "--check") {
      check_dir = argv[++i];
    } else if (arg == "--descriptions") {
      descriptions_file = argv[++i];
    } else {
      return Usage();
    }
  }
  // Equal means that both or neither were given; exactly one is needed.
  if (out_dir.empty() == check_dir.empty()) return Usage();

  nv::docgen::ExampleReader examples;
  // Without a folder the reader stays an empty function, which the rendering tests for before each
  // use; the pages then carry no examples.
  if (!examples_dir.empty()) {
    examples = [examples_dir](std::string_view rel) {
      return ReadFile(examples_dir / std::string(rel));
    };
  }
  nv::docgen::RenderOptions options;
  options.version = nv::kProviderVersion;
  const nv::schema::Provider provider = nv::norvane::Provider();
  // Editors and `terraform providers schema -json` show these texts; a
  // block without one is a gap in the documentation like a missing page.
  if (const auto undescribed = nv::docgen::UndescribedBlocks(provider); !undescribed.empty()) {
    for (const auto& what : undescribed) {
      std::fprintf(stderr, "no description: %s\n", what.c_str());
    }
    std::fprintf(stderr, "%zu block(s) without a description; give each one\n", undescribed.size());
    return 1;
  }
  // All pages are rendered in memory and checked before the first write, so a bad placeholder
  // leaves the output folder untouched.
  const auto files = nv::docgen::RenderAll(provider, examples, options);
  for (const auto& f : files) {
    const auto unknown = nv::docgen::UnknownPlaceholders(f.text);
    // Only the index page is filled from a template; braces in other pages are ordinary text.
    if (f.path != "index.md" || unknown.empty()) continue;
    for (const auto& u : unknown)
      std::fprintf(stderr, "index.md: unknown placeholder %s\n", u.c_str());
    std::fprintf(stderr, "examples/provider/index.md names placeholders that do not exist\n");
    return 1;
  }
  const std::string descriptions = nv::docgen::DescriptionList(provider);

  if (!out_dir.empty()) {
    for (const auto& f : files) {
      if (!WriteFile(out_dir / f.path, f.text)) {
        std::fprintf(stderr, "norvane-docgen: cannot write %s\n", (out_dir / f.path).c_str());
        return 1;
      }
    }
    // The set of stale pages is complete before the first removal, so no folder is being listed
    // while files vanish from it.
    for (const auto& rel : StalePages(out_dir, files)) fs::remove(out_dir / rel);
    if (!descriptions_file.empty() && !WriteFile(descriptions_file, descriptions)) {
      std::fprintf(stderr, "norvane-docgen: cannot write %s\n", descriptions_file.c_str());
      return 1;
    }
    std::printf("wrote %zu pages into %s\n", files.size(), out_dir.c_str());
    return 0;
  }

  // Counts every difference instead of stopping at the first, so one run names all pages to
  // regenerate.
  int differing = 0;
  for (const auto& f : files) {
    auto have = ReadFile(check_dir / f.path);
    if (!have) {
      std::fprintf(stderr, "missing: %s\n", (check_dir / f.path).c_str());
      ++differing;
    } else if (*have != f.text) {
      std::fprintf(stderr, "differs from the code: %s\n", (check_dir / f.path).c_str());
      ++differing;
    }
  }
  // A missing file reads as nullopt, which is unequal to any text, so it is reported as differing
  // too.
  if (!descriptions_file.empty() && ReadFile(descriptions_file) != descriptions) {
    std::fprintf(stderr, "differs from the code: %s\n", descriptions_file.c_str());
    ++differing;
  }
  // A leftover page counts as a difference as well, because writing the pages would remove it.
  for (const auto& rel : StalePages(check_dir, files)) {
    std::fprintf(stderr, "no longer generated: %s\n", (check_dir / rel).c_str());
    ++differing;
  }
  if (differing) {
    std::fprintf(stderr,
                 "%d documentation page(s) out of date; regenerate them with\n"
                 "  cmake --build build --target docs\n",
                 differing);
    return 1;
  }
  std::printf("%zu documentation pages match the code\n", files.size());
  return 0;
}
