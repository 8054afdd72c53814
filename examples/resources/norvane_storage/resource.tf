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

# The same with a write-only password (Terraform 1.11 or later): it is sent
# when the storage is created and never stored in the state or a saved plan.
# An ephemeral variable keeps it out of the plan file too; set it with
# TF_VAR_admin_password for both plan and apply.
variable "admin_password" {
  type      = string
  sensitive = true
  ephemeral = true
}

resource "norvane_storage" "app" {
  name     = "app"
  capacity = 10
  template {
    template_uuid = data.norvane_template.ubuntu.id
    hostname      = "app"
    password_wo   = var.admin_password
    # Terraform cannot see a change of a write-only value: raise this number
    # to provision the storage again with the current password.
    password_wo_version = 1
  }
}
