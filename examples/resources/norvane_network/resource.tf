resource "norvane_network" "backend" {
  name       = "backend"
  l2security = true
  labels     = ["backend"]
}
