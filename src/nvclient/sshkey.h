// The SSH-key records of the norvane API: what a read returns and what a
// create or a change sends. Plain values; safe to copy between threads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nv::nvclient {

struct SshkeyProperties {
  std::string Name;
  std::string ObjectUuid;
  std::string Status;
  std::string CreateTime;
  std::string ChangeTime;
  std::string Sshkey;
  std::vector<std::string> Labels;
};

// One key, under the key "sshkey".
struct Sshkey {
  SshkeyProperties Properties;
};

// The key list, under the key "sshkeys": object UUID -> properties.
struct Sshkeys {
  std::map<std::string, SshkeyProperties> List;
};

struct SshkeyCreateRequest {
  std::string Name;
  std::string Sshkey;
  std::vector<std::string> Labels;  // left out when empty
};

struct SshkeyUpdateRequest {
  std::string Name;                 // left out when empty
  std::string Sshkey;               // left out when empty
  std::vector<std::string> Labels;  // always sent, [] when empty
};

}  // namespace nv::nvclient
