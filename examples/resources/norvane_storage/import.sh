# A storage is imported by its UUID. The template block is not read back: an
# imported storage has none.
terraform import norvane_storage.data 0c7d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f
