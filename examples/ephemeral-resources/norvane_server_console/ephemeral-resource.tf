resource "norvane_server" "web" {
  name   = "web"
  cores  = 2
  memory = 4
}

# Read while Terraform runs; never written to the state or to a saved plan.
ephemeral "norvane_server_console" "web" {
  server_uuid = norvane_server.web.id
}

# Hand the token to a provisioner through its environment, so that it shows
# neither in the command line nor in Terraform's output.
resource "terraform_data" "console_check" {
  triggers_replace = [norvane_server.web.id]

  provisioner "local-exec" {
    command = "./check-console.sh"
    environment = {
      NORVANE_CONSOLE_TOKEN = ephemeral.norvane_server_console.web.console_token
    }
  }
}
