data "norvane_template" "ubuntu" {
  name = "Ubuntu 22.04 LTS"
}

resource "norvane_sshkey" "admin" {
  name   = "admin"
  sshkey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N admin@example"
}

# An empty storage.
resource "norvane_storage" "data" {
  name         = "data"
  capacity     = 50
  storage_type = "vol_fast"
  labels       = ["data"]
}

# A storage provisioned from a template, reachable with the SSH key.
resource "norvane_storage" "boot" {
  name     = "boot"
  capacity = 10
  template {
    template_uuid = data.norvane_template.ubuntu.id
    hostname      = "web"
    sshkeys       = [norvane_sshkey.admin.id]
  }
}
