# A server is imported by its UUID; the storage and network blocks are filled
# from the platform.
terraform import norvane_server.web 5e1f6c4a-1b0d-4a4e-9a37-2f6f0e0d8c11
