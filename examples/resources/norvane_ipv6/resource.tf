resource "norvane_ipv6" "web" {
  name   = "web"
  labels = ["web"]
}
