# Every server that carries both labels, sorted by name and then UUID. No
# match is an empty list, not an error.
data "norvane_servers" "web" {
  labels = ["web", "production"]
}

# With a name as well, only the servers of exactly that name.
data "norvane_servers" "named" {
  name = "web-1"
}

output "web_server_ids" {
  value = data.norvane_servers.web.servers[*].resource_id
}

output "running_web_servers" {
  value = [for s in data.norvane_servers.web.servers : s.name if s.power]
}
