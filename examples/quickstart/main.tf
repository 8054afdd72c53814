# A whole norvane setup: a server booting from a storage provisioned from a
# template, a second storage, a private network, public IPv4 and IPv6
# addresses, an SSH key for the template to install, and the data sources
# that look these objects up again.
#
# The provider block is empty: set NORVANE_UUID, NORVANE_TOKEN and (for the
# emulator or another endpoint) NORVANE_URL in the environment.

terraform {
  required_providers {
    norvane = {
      source = "norvane/norvane"
    }
  }
}

provider "norvane" {}

locals {
  location = "45ed677b-3702-4b36-be2a-a2eab9827950"
  labels   = ["quickstart"]
}

variable "ssh_public_key" {
  description = "The OpenSSH public key installed on the server's boot storage."
  type        = string
  default     = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N quickstart@example"
}

data "norvane_template" "ubuntu" {
  name = "Ubuntu 22.04 LTS"
}

resource "norvane_sshkey" "admin" {
  name   = "quickstart-admin"
  sshkey = var.ssh_public_key
  labels = local.labels
}

# Provisioned from the template; the SSH key replaces a password.
resource "norvane_storage" "boot" {
  name          = "quickstart-boot"
  capacity      = 10
  location_uuid = local.location
  labels        = local.labels

  template {
    template_uuid = data.norvane_template.ubuntu.id
    hostname      = "quickstart"
    sshkeys       = [norvane_sshkey.admin.id]
  }
}

resource "norvane_storage" "data" {
  name          = "quickstart-data"
  capacity      = 20
  storage_type  = "vol_fast"
  location_uuid = local.location
  labels        = local.labels
}

resource "norvane_network" "backend" {
  name          = "quickstart-backend"
  location_uuid = local.location
  labels        = local.labels
}

resource "norvane_ipv4" "public" {
  name          = "quickstart-v4"
  location_uuid = local.location
  labels        = local.labels
}

resource "norvane_ipv6" "public" {
  name          = "quickstart-v6"
  location_uuid = local.location
  labels        = local.labels
}

resource "norvane_server" "web" {
  name          = "quickstart-web"
  cores         = 2
  memory        = 4
  location_uuid = local.location
  power         = true
  labels        = local.labels

  storage {
    object_uuid = norvane_storage.boot.id
    bootdevice  = true
  }
  storage {
    object_uuid = norvane_storage.data.id
  }

  network {
    object_uuid = norvane_network.backend.id
  }

  # The addresses bring the public network with them.
  ipv4 = norvane_ipv4.public.id
  ipv6 = norvane_ipv6.public.id
}

# The same objects found again by UUID: what a configuration that does not
# manage them would write.
data "norvane_storage" "boot" {
  resource_id = norvane_storage.boot.id
}

data "norvane_network" "backend" {
  resource_id = norvane_network.backend.id
}

data "norvane_ipv4" "public" {
  resource_id = norvane_ipv4.public.id
}

data "norvane_ipv6" "public" {
  resource_id = norvane_ipv6.public.id
}

data "norvane_sshkey" "admin" {
  resource_id = norvane_sshkey.admin.id
}

# Every object carrying the quickstart label, found through one list
# look-up: here the storages, sorted by name.
data "norvane_storages" "quickstart" {
  labels = local.labels

  depends_on = [norvane_storage.boot, norvane_storage.data]
}

output "server_id" {
  value = norvane_server.web.id
}

output "server_power" {
  value = norvane_server.web.power
}

output "ipv4_address" {
  value = norvane_ipv4.public.ip
}

output "ipv6_address" {
  value = norvane_ipv6.public.ip
}

output "template_id" {
  value = data.norvane_template.ubuntu.id
}

output "looked_up" {
  value = {
    storage = data.norvane_storage.boot.id
    network = data.norvane_network.backend.id
    ipv4    = data.norvane_ipv4.public.id
    ipv6    = data.norvane_ipv6.public.id
    sshkey  = data.norvane_sshkey.admin.id
  }
}

output "quickstart_storages" {
  value = data.norvane_storages.quickstart.storages[*].name
}
