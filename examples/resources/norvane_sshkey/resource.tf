resource "norvane_sshkey" "admin" {
  name   = "admin"
  sshkey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N admin@example"
  labels = ["admin"]
}
