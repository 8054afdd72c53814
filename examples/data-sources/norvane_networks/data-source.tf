# Every network named exactly "backend" (several may share a name).
data "norvane_networks" "backend" {
  name = "backend"
}

output "backend_network_ids" {
  value = data.norvane_networks.backend.networks[*].resource_id
}
