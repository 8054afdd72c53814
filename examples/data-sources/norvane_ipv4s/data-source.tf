# Every IPv4 address that carries the label "frontend"; IPv6 addresses are
# never listed here (see norvane_ipv6s).
data "norvane_ipv4s" "frontend" {
  labels = ["frontend"]
}

output "frontend_addresses" {
  value = data.norvane_ipv4s.frontend.ipv4s[*].ip
}
