data "norvane_template" "ubuntu" {
  name = "Ubuntu 22.04 LTS"
}

resource "norvane_storage" "boot" {
  name     = "web-boot"
  capacity = 10
  template {
    template_uuid = data.norvane_template.ubuntu.id
    hostname      = "web"
  }
}

resource "norvane_storage" "data" {
  name     = "web-data"
  capacity = 50
}

resource "norvane_network" "lan" {
  name = "backend"
}

resource "norvane_ipv4" "web" {
  name = "web"
}

resource "norvane_server" "web" {
  name   = "web"
  cores  = 2
  memory = 4
  power  = true

  storage {
    object_uuid = norvane_storage.boot.id
    bootdevice  = true
  }
  storage {
    object_uuid = norvane_storage.data.id
  }
  network {
    object_uuid = norvane_network.lan.id
  }

  # An address attaches the public network as well.
  ipv4 = norvane_ipv4.web.id

  labels = ["web", "production"]
}
