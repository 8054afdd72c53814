// terraform-provider-norvane: the program that Terraform and OpenTofu start.
#include "norvane/provider.h"
#include "plugin/os/loader_pages.h"
#include "plugin/provider/provider_serve.h"

int main() {
  nv::plugin::ReleaseLoaderOnlyPages();
  return nv::plugin::Serve(nv::norvane::Provider);
}
