# Finds an existing network by its exact name (letter case matters) ...
data "norvane_network" "backend" {
  name = "backend"
}

# ... or by its UUID. Give one of the two.
data "norvane_network" "existing" {
  resource_id = "4d3c2b1a-0f9e-4d8c-b7a6-958473625140"
}

# Everything the norvane_network resource reads is there to use.
output "backend_location" {
  value = data.norvane_network.backend.location_name
}
