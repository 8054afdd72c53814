# Finds an existing SSH key by its exact name (letter case matters) ...
data "norvane_sshkey" "admin" {
  name = "admin"
}

# ... or by its UUID. Give one of the two.
data "norvane_sshkey" "existing" {
  resource_id = "4d3c2b1a-0f9e-4d8c-b7a6-958473625140"
}

# Install the key found on a storage provisioned from a template.
output "admin_key" {
  value = data.norvane_sshkey.admin.sshkey
}
