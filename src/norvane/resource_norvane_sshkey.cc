// norvane_sshkey: an SSH public key kept on the platform. Every attribute
// changes in place.
#include "norvane/attribute.h"
#include "norvane/common.h"
#include "norvane/resources.h"
#include "nvclient/sshkey.h"
#include "util/log.h"

namespace norvane {
namespace {

schema::SchemaMap SshkeySchema() {
  schema::SchemaMap s;
  s["name"] = String().Required().Description(
      "The human-readable name of the object. It supports the full UTF-8 charset, with a maximum "
      "of 64 characters.");
  s["sshkey"] = String().Required().Description(
      "sshkey_string is the OpenSSH public key string (all key types are supported => ed25519, "
      "ecdsa, dsa, rsa, rsa1)");
  s["status"] = String().Computed().Description("status indicates the status of the object.");
  s["create_time"] =
      String().Computed().Description("The date and time the object was initially created");
  s["change_time"] = String().Computed().Description("The date and time of the last object change");
  s["labels"] = Labels();
  return s;
}

// Writes one key record into the state.
nv::Error SetSshkeyState(ResourceData& d, const nvclient::SshkeyProperties& p) {
  SetQuietly(d, "name", schema::Value::String(p.Name));
  SetQuietly(d, "sshkey", schema::Value::String(p.Sshkey));
  SetQuietly(d, "status", schema::Value::String(p.Status));
  SetQuietly(d, "create_time", schema::Value::String(p.CreateTime));
  SetQuietly(d, "change_time", schema::Value::String(p.ChangeTime));
  return SetLabels(d, p.Labels);
}

}  // namespace

schema::Resource resourceNorvaneSshkey() {
  schema::Resource r;
  r.schema = SshkeySchema();
  r.create = resourceNorvaneSshkeyCreate;
  r.read = resourceNorvaneSshkeyRead;
  r.update = resourceNorvaneSshkeyUpdate;
  r.del = resourceNorvaneSshkeyDelete;
  r.importable = true;
  r.description =
      "An SSH public key that can be installed on storages provisioned from a template.";
  return r;
}

nv::Error resourceNorvaneSshkeyCreate(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::SshkeyCreateRequest req;
  req.Name = d.GetString("name");
  req.Sshkey = d.GetString("sshkey");
  req.Labels = d.GetStrings("labels");

  nvclient::CreateResponse resp;
  nv::Error err = client->CreateSshkey(req, &resp);
  if (!err.ok()) {
    // The POST may have succeeded and only the wait failed: the key then
    // exists, so the host must keep track of it rather than lose it.
    if (!resp.ObjectUuid.empty()) d.SetId(resp.ObjectUuid);
    return CreateError("norvane_sshkey", std::move(err));
  }
  d.SetId(resp.ObjectUuid);
  nv::Logf("The id for the new SSH Key has been set to {}", resp.ObjectUuid);
  return resourceNorvaneSshkeyRead(d, meta);
}

nv::Error resourceNorvaneSshkeyRead(ResourceData& d, const Meta& meta) {
  return ReadObject(d, meta, &nvclient::Client::GetSshkey, SetSshkeyState);
}

nv::Error resourceNorvaneSshkeyUpdate(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nvclient::SshkeyUpdateRequest req;
  req.Name = d.GetString("name");
  req.Sshkey = d.GetString("sshkey");
  req.Labels = d.GetStrings("labels");
  if (nv::Error err = client->UpdateSshkey(d.Id(), req); !err.ok()) return err;
  return resourceNorvaneSshkeyRead(d, meta);
}

nv::Error resourceNorvaneSshkeyDelete(ResourceData& d, const Meta& meta) {
  const nvclient::Client* client = nullptr;
  if (nv::Error err = ClientFromMeta(meta, &client); !err.ok()) return err;

  nv::Error err = client->DeleteSshkey(d.Id());
  if (err.IsNotFound()) return {};  // already gone: what the delete wanted
  return err;
}

}  // namespace norvane
