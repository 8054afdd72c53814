# A network is imported by its UUID.
terraform import norvane_network.backend 3f2e1d0c-9b8a-4765-a4b3-c2d1e0f9a8b7
