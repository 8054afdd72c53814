// terraform-provider-norvane: the program that Terraform and OpenTofu start.
#include "norvane/provider.h"
#include "plugin/loader_pages.h"
#include "plugin/provider_serve.h"

int main() {
  nv::plugin::ReleaseLoaderOnlyPages();
  return nv::plugin::Serve(nv::norvane::Provider);
}
