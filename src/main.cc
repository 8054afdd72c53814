// terraform-provider-norvane: the program that Terraform and OpenTofu start.
#include "norvane/provider.h"
#include "plugin/provider_serve.h"

int main() { return nv::plugin::Serve(nv::norvane::Provider); }
