# Every IPv6 address that carries the label "frontend"; IPv4 addresses are
# never listed here (see norvane_ipv4s).
data "norvane_ipv6s" "frontend" {
  labels = ["frontend"]
}

output "frontend_addresses" {
  value = data.norvane_ipv6s.frontend.ipv6s[*].ip
}
