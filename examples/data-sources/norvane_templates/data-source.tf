# Every template, sorted by name; with `name` or `labels`, only those that
# match.
data "norvane_templates" "all" {}

output "template_names" {
  value = data.norvane_templates.all.templates[*].name
}
