# A storage is imported by its UUID. The platform does not tell which template
# a storage was provisioned from, so an imported storage has no template block.
# If its configuration has one, the next plan replaces the storage, and its
# data with it. Keep it with a lifecycle rule in the resource block:
#
#   lifecycle {
#     ignore_changes = [template]
#   }
terraform import norvane_storage.data 0c7d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f
