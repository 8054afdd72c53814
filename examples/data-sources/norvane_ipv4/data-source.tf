# Finds an existing IPv4 address by the address itself ...
data "norvane_ipv4" "by_address" {
  ip = "192.0.2.10"
}

# ... by its exact name (letter case matters; only IPv4 addresses count) ...
data "norvane_ipv4" "public" {
  name = "public"
}

# ... or by its UUID. Give exactly one of the three.
data "norvane_ipv4" "existing" {
  resource_id = "4d3c2b1a-0f9e-4d8c-b7a6-958473625140"
}

# Everything the norvane_ipv4 resource reads is there to use.
output "public_address" {
  value = data.norvane_ipv4.public.ip
}

output "public_reverse_dns" {
  value = data.norvane_ipv4.by_address.reverse_dns
}
