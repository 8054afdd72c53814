# Every SSH key of the team, to install on a storage provisioned from a
# template.
data "norvane_sshkeys" "admins" {
  labels = ["admins"]
}

output "admin_key_ids" {
  value = data.norvane_sshkeys.admins.sshkeys[*].resource_id
}
