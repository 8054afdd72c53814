# Looks up an existing object by its UUID; its id can then be used
# elsewhere in the configuration.
data "norvane_network" "existing" {
  resource_id = "4d3c2b1a-0f9e-4d8c-b7a6-958473625140"
}
