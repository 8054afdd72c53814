# Finds an existing server by its exact name (letter case matters) ...
data "norvane_server" "web" {
  name = "web-1"
}

# ... or by its UUID. Give one of the two.
data "norvane_server" "existing" {
  resource_id = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
}

# Everything the norvane_server resource reads is there to use, but the
# console token (use the ephemeral resource norvane_server_console).
output "web_cores" {
  value = data.norvane_server.web.cores
}

output "web_boot_storage" {
  value = [for s in data.norvane_server.web.storage : s.object_uuid if s.bootdevice]
}
