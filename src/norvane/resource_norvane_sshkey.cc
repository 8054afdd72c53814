// norvane_sshkey: an SSH public key kept on the platform. Every attribute
// changes in place.
#include "norvane/common.h"
#include "norvane/object_state.h"
#include "norvane/registry.h"
#include "norvane/validators.h"
#include "nvclient/sshkey.h"
#include "util/log.h"

namespace nv::norvane {

// Describes the attributes of a key, copies API records into the state and supplies the callbacks
// that the resource definition bundles. Create and update build a request from the handle and
// finish with the read, so the state ends up with what the platform reports and not with what was
// sent. The read hands the fetched record to SetSshkeyState, which does the writing. The builder
// ties schema and callbacks together and is registered at the end.
schema::SchemaMap SshkeySchema() {
  schema::SchemaMap s;
  s["name"] = String()
                  .Required()
                  .Validate(ValidateName)
                  .Description(
                      "The human-readable name of the object. It supports the full UTF-8 charset, "
                      "with a maximum "
                      "of 64 characters.");
  s["sshkey"] = String()
                    .Required()
                    .Validate(ValidateSshPublicKey)
                    .Description(
                        "The OpenSSH public key, as one line of authorized_keys holds it: the type "
                        "(ssh-ed25519, "
                        "ssh-rsa, ssh-dss, ecdsa-sha2-nistp256/384/521 or a security-key type), "
                        "the base64 body "
                        "and an optional comment, such as \"ssh-ed25519 AAAA... user@host\".");
  s["status"] = String().Computed().Description(
      "The status of the object as the API reports it, such as \"active\".");
  s["create_time"] =
      String().Computed().Description("The date and time the object was initially created");
  s["change_time"] = String().Computed().Description("The date and time of the last object change");
  s["labels"] = Labels();
  return s;
}

// Writes one key record into the state.
nv::Error SetSshkeyState(ResourceData& d, const nvclient::SshkeyProperties& p) {
  // The keys written here must match those in SshkeySchema. Only an error from SetLabels reaches
  // the caller; the results of these calls are not looked at.
  SetQuietly(d, "name", schema::Value::String(p.Name));
  SetQuietly(d, "sshkey", schema::Value::String(p.Sshkey));
  SetQuietly(d, "status", schema::Value::String(p.Status));
  SetQuietly(d, "create_time", schema::Value::String(p.CreateTime));
  SetQuietly(d, "change_time", schema::Value::String(p.ChangeTime));
  return SetLabels(d, p.Labels);
}

// Declared ahead because the builder below refers to the callbacks before their bodies appear.
nv::Error resourceNorvaneSshkeyCreate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneSshkeyRead(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneSshkeyUpdate(ResourceData& d, const nvclient::Client& client);
nv::Error resourceNorvaneSshkeyDelete(ResourceData& d, const nvclient::Client& client);

schema::Resource resourceNorvaneSshkey() {
  schema::Resource r;
  r.schema = SshkeySchema();
  // Only the create names its operation, the same key under which the timeout is entered below.
  r.create = WithClient(resourceNorvaneSshkeyCreate, schema::Operation::kCreate);
  r.read = WithClient(resourceNorvaneSshkeyRead);
  r.update = WithClient(resourceNorvaneSshkeyUpdate);
  r.del = WithClient(resourceNorvaneSshkeyDelete);
  // Only the create waits (for its request); the other calls are single
  // requests, bounded by the provider's request_timeout.
  r.timeouts[schema::Operation::kCreate] = kRequestWait;
  r.importable = true;
  r.validate_id = ValidateUuid;
  r.description =
      "An SSH public key that can be installed on storages provisioned from a template.";
  return r;
}

nv::Error resourceNorvaneSshkeyCreate(ResourceData& d, const nvclient::Client& client) {
  nvclient::SshkeyCreateRequest req;
  req.Name = d.GetString("name");
  req.Sshkey = d.GetString("sshkey");
  req.Labels = d.GetStrings("labels");

  // The id is read from d right after this call, so it has to be set by then; the closing read
  // needs it too. On an error neither the log line nor the read is reached.
  if (nv::Error err =
          CreateObject(d, "norvane_sshkey", client, &nvclient::Client::CreateSshkey, req);
      !err.ok()) {
    return err;
  }
  nv::Logf("The id for the new SSH Key has been set to {}", d.Id());
  return resourceNorvaneSshkeyRead(d, client);
}

nv::Error resourceNorvaneSshkeyRead(ResourceData& d, const nvclient::Client& client) {
  return ReadObject(d, client, &nvclient::Client::GetSshkey, SetSshkeyState);
}

// Sends name, key and labels on each update, whether or not they changed, so the request needs no
// comparison with the prior state.
nv::Error resourceNorvaneSshkeyUpdate(ResourceData& d, const nvclient::Client& client) {
  nvclient::SshkeyUpdateRequest req;
  req.Name = d.GetString("name");
  req.Sshkey = d.GetString("sshkey");
  req.Labels = d.GetStrings("labels");
  if (nv::Error err = client.UpdateSshkey(d.Id(), req); !err.ok()) return err;
  return resourceNorvaneSshkeyRead(d, client);
}

// Makes a single request with no retry. An error other than not-found goes back unchanged, while
// deleting a key a second time counts as success.
nv::Error resourceNorvaneSshkeyDelete(ResourceData& d, const nvclient::Client& client) {
  nv::Error err = client.DeleteSshkey(d.Id());
  if (err.IsNotFound()) return {};  // already gone: what the delete wanted
  return err;
}

NV_REGISTER_RESOURCE("norvane_sshkey", resourceNorvaneSshkey);

}  // namespace nv::norvane
