# An IPv4 address is imported by its UUID. Its name is not read back from the
# platform: set it in the configuration.
terraform import norvane_ipv4.web 9a8b7c6d-5e4f-4321-8fed-cba987654321
