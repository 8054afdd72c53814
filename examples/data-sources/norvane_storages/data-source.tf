# Every storage that carries the label "backup", sorted by name and then UUID.
data "norvane_storages" "backup" {
  labels = ["backup"]
}

output "backup_capacity_total" {
  value = sum(concat([0], data.norvane_storages.backup.storages[*].capacity))
}
