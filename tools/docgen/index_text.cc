#include "docgen/index_text.h"

namespace nv::docgen {
namespace {

std::string Links(const std::vector<std::pair<std::string, std::string>>& pages) {
  std::string out;
  for (const auto& [type, path] : pages) out += "- [" + type + "](" + path + ")\n";
  return out;
}

}  // namespace

std::string EphemeralNotes(const std::string& type) {
  if (type != "norvane_server_console") return "";
  return "## When to use it instead of `console_token`\n\n"
         "The `norvane_server` resource has a computed `console_token` too. It is marked "
         "sensitive, so Terraform does not print it, but it is written in the clear to the state "
         "(`terraform.tfstate` or the remote backend), and anyone who can read the state can open "
         "the server's console. This ephemeral resource reads the same token while Terraform runs "
         "and hands it to whatever needs it in that run: a provider configuration, a provisioner "
         "or connection block, a write-only argument or an ephemeral output. Terraform never "
         "writes it to the state or to a saved plan.\n\n"
         "Use it whenever the token is passed on rather than kept; keep reading `console_token` of "
         "the server only where a configuration must store it, such as in a regular output. It "
         "needs Terraform 1.10 or later; older hosts do not offer ephemeral resources.\n\n"
         "The platform has no console endpoint of its own: opening this resource reads the server "
         "(one GET of the server, as a refresh does) and returns the `console_token` of its "
         "record, the same value that the resource's attribute holds after a refresh. The token "
         "is read at plan time and again at apply time; nothing is kept open in between, so "
         "there is nothing to renew or close.\n";
}

std::string Summary(const std::string& type, const schema::Resource& r, bool data_source) {
  if (!r.description.empty()) return r.description;
  return std::string("The ") + type + (data_source ? " data source." : " resource.");
}

std::string IndexPage(const std::string& arguments,
                      const std::vector<std::pair<std::string, std::string>>& resources,
                      const std::vector<std::pair<std::string, std::string>>& data_sources,
                      const std::optional<std::string>& example, const RenderOptions& options,
                      const std::vector<std::pair<std::string, std::string>>& ephemeral) {
  const std::string& v = options.version;
  std::string out =
      "---\npage_title: \"norvane Provider\"\ndescription: |-\n"
      "  Manage servers, storages, networks, IP addresses and SSH keys of the norvane cloud.\n---\n\n"
      "# norvane Provider\n\n"
      "The norvane provider manages the objects of the norvane cloud through its REST API: servers "
      "with their storages, networks, addresses, ISO image and power state; storages (empty or from "
      "a template); networks; IPv4 and IPv6 addresses; and SSH keys. Its data sources find existing "
      "objects by UUID or by name (addresses also by the address) and return all of their "
      "attributes, and templates by name; a list data source per kind (`norvane_servers`, "
      "`norvane_storages`, ...) returns every object that carries the given labels. It works with "
      "Terraform (0.12 and later) and OpenTofu.\n";
  if (example) {
    std::string ex = *example;
    while (!ex.empty() && ex.back() == '\n') ex.pop_back();
    out += "\n## Example Usage\n\n```terraform\n" + ex + "\n```\n";
  }
  out +=
      "\n## Authentication\n\n"
      "Every API request is authenticated with the UUID of an API user and one of its API tokens. "
      "Give them in the provider block or, better, keep them out of the configuration and set them "
      "in the environment:\n\n"
      "```shell\n"
      "export NORVANE_UUID=\"<user UUID>\"\n"
      "export NORVANE_TOKEN=\"<API token>\"\n"
      "# only to use another endpoint, such as a local emulator:\n"
      "export NORVANE_URL=\"http://127.0.0.1:8080\"\n"
      "```\n\n"
      "A variable that is unset or empty counts as not given. With both set, the provider block "
      "may stay empty:\n\n"
      "```terraform\nprovider \"norvane\" {}\n```\n\n"
      "When the provider is configured it checks the credentials with one request (the list of "
      "servers); a wrong token fails at once with the API's answer, such as "
      "`[Error] statuscode 401 returned: ...`. The token is marked sensitive and never written to "
      "the plan output or to the provider's log.\n"
      "\n## Keeping secrets out of the state\n\n"
      "Terraform writes every attribute to its state, sensitive ones included. Two forms keep "
      "this provider's secrets out of it:\n\n"
      "- the `password_wo` argument of the `template` block of `norvane_storage` (Terraform 1.11 "
      "or later) sends the template password when the storage is created and never stores it; "
      "raise `password_wo_version` to provision the storage again with a new one. Prefer it to "
      "`password`, which the state and saved plans keep.\n"
      "- the ephemeral resource `norvane_server_console` (Terraform 1.10 or later) reads a "
      "server's console token during a run without storing it. Prefer it to the computed "
      "`console_token` of `norvane_server` wherever the token is passed on.\n"
      "\n## Large applies: retries and request rates\n\n"
      "A busy account answers some requests with 429 (too many requests) or 502, 503 or 504 "
      "while it is under load. By default the provider sends every request once, so one such "
      "answer fails the run. With `max_retries` above 0 it sends a read, a change or a delete "
      "again, after a pause that grows with each attempt (exponential backoff with random "
      "jitter) or lasts as long as the answer's `Retry-After` asks, at most 30 seconds. A create "
      "is sent again only when the API refused it outright (a 429, or a connection refused "
      "before anything was sent), never after an answer that may come after the object was "
      "made. Each retry is logged as a warning; an error after retries says how many attempts "
      "were made. `requests_per_second` keeps the provider below the API's rate limit in the "
      "first place: it counts every request of the provider, of all resources at once, retries "
      "and status polls included.\n\n"
      "For large applies (many resources, or `-parallelism` above its default of 10) this is a "
      "good start:\n\n"
      "```terraform\nprovider \"norvane\" {\n  max_retries         = 5\n"
      "  requests_per_second = 20\n}\n```\n\n"
      "or, without touching the configuration, `NORVANE_MAX_RETRIES=5` and "
      "`NORVANE_REQUESTS_PER_SECOND=20` in the environment. Creates wait for the platform by "
      "polling every `poll_interval` (0.5 s by default); a longer interval, such as `\"2s\"`, "
      "spends fewer requests on waits when many objects are made at once.\n"
      "\n## Argument Reference\n\n" +
      arguments + "\n## Resources\n\n" + Links(resources) + "\n## Data Sources\n\n" +
      Links(data_sources) +
      (ephemeral.empty() ? std::string() : "\n## Ephemeral Resources\n\n" + Links(ephemeral)) +
      "\n## Installing from a local build\n\n"
      "Build the plug-in (`cmake -S . -B build -G Ninja && cmake --build build`); the program is "
      "`build/src/terraform-provider-norvane`. The configuration names the provider as usual:\n\n"
      "```terraform\nterraform {\n  required_providers {\n    norvane = {\n"
      "      source = \"norvane/norvane\"\n    }\n  }\n}\n```\n\n"
      "### For development: dev_overrides\n\n"
      "A CLI configuration file with `dev_overrides` makes the host start the plug-in straight "
      "from the build directory, without `terraform init`:\n\n"
      "```hcl\nprovider_installation {\n  dev_overrides {\n"
      "    \"norvane/norvane\" = \"/path/to/build/src\"\n  }\n  direct {}\n}\n```\n\n"
      "Terraform reads it from `~/.terraformrc` or from the file named by `TF_CLI_CONFIG_FILE`; "
      "OpenTofu from `~/.tofurc` or the file named by `TOFU_CLI_CONFIG_FILE` (it also honours "
      "`TF_CLI_CONFIG_FILE`). The host then warns that development overrides are in effect.\n\n"
      "### For real use: a filesystem mirror\n\n"
      "Copy the program into a mirror directory in the layout that `init` expects, under the "
      "host name of the registry that the host assumes for `norvane/norvane`:\n\n"
      "```shell\n"
      "mirror=/path/to/mirror\n"
      "for host in registry.terraform.io registry.opentofu.org; do\n"
      "  dir=$mirror/$host/norvane/norvane/" +
      v +
      "/linux_amd64\n"
      "  mkdir -p \"$dir\"\n"
      "  cp build/src/terraform-provider-norvane \"$dir/terraform-provider-norvane_v" +
      v +
      "\"\n"
      "done\n"
      "```\n\n"
      "and point the host at it:\n\n"
      "```hcl\nprovider_installation {\n  filesystem_mirror {\n"
      "    path    = \"/path/to/mirror\"\n    include = [\"norvane/norvane\"]\n  }\n"
      "  direct {\n    exclude = [\"norvane/norvane\"]\n  }\n}\n```\n\n"
      "`terraform init` (or `tofu init`) then installs version " +
      v +
      " from the mirror and records "
      "its checksum in `.terraform.lock.hcl`. Both hosts also search `~/.terraform.d/plugins` in "
      "the "
      "same layout without any configuration.\n\n"
      "Set `CHECKPOINT_DISABLE=1` to keep Terraform from contacting its version-check service.\n";
  return out;
}

}  // namespace nv::docgen
