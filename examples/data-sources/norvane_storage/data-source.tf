# Finds an existing storage by its exact name (letter case matters) ...
data "norvane_storage" "database" {
  name = "database"
}

# ... or by its UUID. Give one of the two.
data "norvane_storage" "existing" {
  resource_id = "4d3c2b1a-0f9e-4d8c-b7a6-958473625140"
}

# Everything the norvane_storage resource reads is there to use.
output "database_capacity" {
  value = data.norvane_storage.database.capacity
}
