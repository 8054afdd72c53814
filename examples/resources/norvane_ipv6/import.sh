# An IPv6 address is imported by its UUID. Its name is not read back from the
# platform: set it in the configuration.
terraform import norvane_ipv6.web 1b2c3d4e-5f60-4718-89ab-cdef01234567
