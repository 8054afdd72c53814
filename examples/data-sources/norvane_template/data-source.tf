# Finds a template by its exact name (letter case matters).
data "norvane_template" "ubuntu" {
  name = "Ubuntu 22.04 LTS"
}

resource "norvane_storage" "boot" {
  name     = "boot"
  capacity = 10
  template {
    template_uuid = data.norvane_template.ubuntu.id
  }
}

# The rest of the template's record is there too.
output "ubuntu_status" {
  value = data.norvane_template.ubuntu.status
}
