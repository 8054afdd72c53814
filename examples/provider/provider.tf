terraform {
  required_providers {
    norvane = {
      source = "norvane/norvane"
    }
  }
}

# Every setting may come from the environment instead:
# NORVANE_UUID, NORVANE_TOKEN, NORVANE_URL and NORVANE_REQUEST_TIMEOUT.
provider "norvane" {
  uuid    = var.norvane_uuid
  token   = var.norvane_token
  api_url = "https://api.norvane.cloud"
}

variable "norvane_uuid" {
  type = string
}

variable "norvane_token" {
  type      = string
  sensitive = true
}
