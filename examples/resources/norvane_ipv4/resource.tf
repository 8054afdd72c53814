resource "norvane_ipv4" "web" {
  name        = "web"
  reverse_dns = "web.example.com"
  labels      = ["web"]
}
