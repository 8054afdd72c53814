# An SSH key is imported by its UUID.
terraform import norvane_sshkey.admin 7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3928
