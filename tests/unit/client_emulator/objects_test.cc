// Each object kind through its whole life, client against emulator: the
// create's answer and its completed request, the record read back as it was
// created, the list, changes (labels replaced and emptied, renames), the
// delete, and the 404 that reads get afterwards; with the exact bodies that
// the client sent for the creates and changes that matter.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "fixture.h"

namespace nv::nvtest {
namespace {

using Labels = std::vector<std::string>;

// The create's request was waited for (polled) and is done on the platform.
void ExpectRequestDone(const std::vector<Logged>& journal, const std::string& request_uuid) {
  // Without an id the search below would look for the bare path "/requests/" and report a
  // misleading failure.
  ASSERT_FALSE(request_uuid.empty());
  // One successful poll is enough, however many there were. The journal passed in must have been
  // read after the create and not cleared in between.
  bool polled = std::any_of(journal.begin(), journal.end(), [&](const Logged& e) {
    return e.method == "GET" && e.path == "/requests/" + request_uuid && e.status == 200;
  });
  EXPECT_TRUE(polled) << "no poll of request " << request_uuid;
}

// Adds to the fixture a look at the platform's own record of a request, so a test can compare it
// with what the client believed when its create returned.
class ObjectLifecycleTest : public ClientEmulatorTest {
 protected:
  json RequestStatus(const std::string& request_uuid) {
    // The answer is an object keyed by the request's UUID, and the index picks the record inside
    // it. Returning by value copies that record out before the temporary answer is destroyed.
    return ApiGet("/requests/" + request_uuid)[request_uuid];
  }
};

TEST_F(ObjectLifecycleTest, Server) {
  nvclient::ServerCreateRequest req;
  req.Name = "web <1> & co";  // sent with HTML escapes, stored as typed
  req.Memory = 4;
  req.Cores = 2;
  req.LocationUuid = kLocation;
  req.HardwareProfile = "q35_nested";
  req.AvailablityZone = "b";
  req.Labels = {"role=web", "env=test"};
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateServer(req, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  ASSERT_FALSE(answer.ServerUuid.empty());
  // For a server both fields carry the same id; a storage create leaves ServerUuid empty, as the
  // next test checks.
  EXPECT_EQ(answer.ObjectUuid, answer.ServerUuid);
  // The request has an id of its own, so the poll looked for below cannot be confused with a read
  // of the server.
  EXPECT_NE(answer.RequestUuid, answer.ServerUuid);
  ExpectRequestDone(Journal(), answer.RequestUuid);
  EXPECT_EQ(RequestStatus(answer.RequestUuid).value("status", ""), "done");
  const std::string s = answer.ServerUuid;
  // Compared as text, so key order, the trailing newline and the escapes of <, > and & all count.
  // Relations that were not set still go out, as four empty lists.
  EXPECT_EQ(
      BodyOf("POST", "/objects/servers"),
      "{\"name\":\"web \\u003c1\\u003e \\u0026 co\",\"memory\":4,\"cores\":2,\"location_uuid\":\"" +
          std::string(kLocation) +
          "\",\"hardware_profile\":\"q35_nested\",\"availability_zone\":\"b\","
          "\"labels\":[\"role=web\",\"env=test\"],"
          "\"relations\":{\"isoimages\":[],\"networks\":[],\"public_ips\":[],\"storages\":[]}}\n");

  nvclient::Server got;
  ASSERT_TRUE(client_->GetServer(s, &got).ok());
  const nvclient::ServerProperties& p = got.Properties;
  EXPECT_EQ(p.ObjectUuid, s);
  EXPECT_EQ(p.Name, "web <1> & co");
  EXPECT_EQ(p.Memory, 4);
  EXPECT_EQ(p.Cores, 2);
  EXPECT_EQ(p.LocationUuid, kLocation);
  EXPECT_EQ(p.HardwareProfile, "q35_nested");
  EXPECT_EQ(p.AvailablityZone, "b");
  EXPECT_EQ(p.Labels, (Labels{"role=web", "env=test"}));
  EXPECT_EQ(p.Status, "active");
  // A create leaves the server switched off; power is a separate call.
  EXPECT_FALSE(p.Power);
  EXPECT_FALSE(p.ConsoleToken.empty());
  EXPECT_TRUE(p.Relations.Storages.empty() && p.Relations.Networks.empty() &&
              p.Relations.PublicIps.empty() && p.Relations.IsoImages.empty());

  std::vector<nvclient::Server> list;
  ASSERT_TRUE(client_->GetServerList(&list).ok());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Properties.ObjectUuid, s);
  EXPECT_EQ(list[0].Properties.Name, "web <1> & co");

  nvclient::ServerUpdateRequest change;
  change.Name = "web-2";
  change.Memory = 8;
  change.Cores = 3;
  // Labels are replaced as a whole, not merged: the two labels from the create are gone
  // afterwards.
  change.Labels = {"env=prod"};
  ASSERT_TRUE(client_->UpdateServer(s, change).ok());
  ASSERT_TRUE(client_->GetServer(s, &got).ok());
  EXPECT_EQ(got.Properties.Name, "web-2");
  EXPECT_EQ(got.Properties.Memory, 8);
  EXPECT_EQ(got.Properties.Cores, 3);
  EXPECT_EQ(got.Properties.Labels, Labels{"env=prod"});

  // The change above was a PATCH of the same path, and BodyOf accepts just one, so the journal has
  // to be emptied first.
  ClearJournal();
  ASSERT_TRUE(client_->UpdateServer(s, nvclient::ServerUpdateRequest{}).ok());
  // An update with nothing set still carries its labels, as an empty list, and this is how labels
  // are removed. A caller that wants to keep them must send them again. Empty names and zero sizes
  // are left out instead.
  EXPECT_EQ(BodyOf("PATCH", "/objects/servers/" + s), "{\"labels\":[]}\n");
  ASSERT_TRUE(client_->GetServer(s, &got).ok());
  EXPECT_TRUE(got.Properties.Labels.empty());
  EXPECT_EQ(got.Properties.Name, "web-2");  // an empty name is not sent
  EXPECT_EQ(got.Properties.Cores, 3);

  ASSERT_TRUE(client_->DeleteServer(s).ok());
  ExpectNotFound(client_->GetServer(s, &got), "server", s);
  // `got` still held the record of the earlier read, so an empty id shows that a failed read
  // clears its output.
  EXPECT_TRUE(got.Properties.ObjectUuid.empty());
  // Deleting twice is reported as a 404, not passed over as a success.
  ExpectNotFound(client_->DeleteServer(s), "server", s);
  ASSERT_TRUE(client_->GetServerList(&list).ok());
  EXPECT_TRUE(list.empty());
}

TEST_F(ObjectLifecycleTest, StorageFromATemplate) {
  const std::string key = NewSshkey("deploy");
  nvclient::StorageCreateRequest req;
  req.Capacity = 20;
  req.LocationUuid = kLocation;
  req.Name = "disk-1";
  req.StorageType = "storage_high";
  // The fields are given by position: SSH keys, template, password, password type, host name. The
  // body checked below shows the same order.
  req.Template = nvclient::StorageTemplate{{key}, kUbuntu, "s3cret-Pa55", "plain", "web1"};
  req.Labels = {"tier=db"};
  nvclient::CreateResponse answer;
  // Cleared after the key was made, so the journal starts with the storage create and its polls.
  ClearJournal();
  nv::Error e = client_->CreateStorage(req, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  ASSERT_FALSE(answer.ObjectUuid.empty());
  // Only a server create fills this field.
  EXPECT_TRUE(answer.ServerUuid.empty());
  ExpectRequestDone(Journal(), answer.RequestUuid);
  const std::string st = answer.ObjectUuid;
  // The journal shows the password as its digest, so the real password (not
  // the log mask) is what reached the platform.
  EXPECT_EQ(
      BodyOf("POST", "/objects/storages"),
      "{\"capacity\":20,\"location_uuid\":\"" + std::string(kLocation) +
          "\",\"name\":\"disk-1\",\"storage_type\":\"storage_high\",\"template\":{\"sshkeys\":[\"" +
          key + "\"],\"template_uuid\":\"" + kUbuntu +
          "\",\"password\":\"sha256:" + Sha256Hex("s3cret-Pa55") +
          "\",\"password_type\":\"plain\",\"hostname\":\"web1\"},\"labels\":[\"tier=db\"]}\n");
  // LogLines() reaches back to SetUp, so this covers the key's create as well as the storage's.
  // Neither the template password nor the API token may appear in a line.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("s3cret-Pa55"), std::string::npos) << line;
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
  }

  nvclient::Storage got;
  ASSERT_TRUE(client_->GetStorage(st, &got).ok());
  const nvclient::StorageProperties& p = got.Properties;
  EXPECT_EQ(p.ObjectUuid, st);
  EXPECT_EQ(p.Name, "disk-1");
  EXPECT_EQ(p.Capacity, 20);
  EXPECT_EQ(p.StorageType, "storage_high");
  EXPECT_EQ(p.LocationUuid, kLocation);
  // The request named the template inside its "template" part; finding it here shows that the
  // platform applied it.
  EXPECT_EQ(p.LastUsedTemplate, kUbuntu);
  EXPECT_EQ(p.Labels, Labels{"tier=db"});
  EXPECT_EQ(p.Status, "active");
  EXPECT_TRUE(p.Relations.Servers.empty());

  std::vector<nvclient::Storage> list;
  ASSERT_TRUE(client_->GetStorageList(&list).ok());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Properties.ObjectUuid, st);

  // Empties the journal so that it holds just the one PATCH that BodyOf looks for; the update
  // further down comes after that check.
  ClearJournal();
  nvclient::StorageUpdateRequest change;
  change.Name = "disk-renamed";
  ASSERT_TRUE(client_->UpdateStorage(st, change).ok());
  EXPECT_EQ(BodyOf("PATCH", "/objects/storages/" + st),
            "{\"name\":\"disk-renamed\",\"labels\":[]}\n");
  ASSERT_TRUE(client_->GetStorage(st, &got).ok());
  EXPECT_EQ(got.Properties.Name, "disk-renamed");
  EXPECT_TRUE(got.Properties.Labels.empty());
  EXPECT_EQ(got.Properties.Capacity, 20);  // capacity 0 is not sent

  // By position: name, labels, capacity. The empty name is not sent, so the storage keeps
  // "disk-renamed" while its capacity goes from 20 to 30.
  change = nvclient::StorageUpdateRequest{"", {"a", "b"}, 30};
  ASSERT_TRUE(client_->UpdateStorage(st, change).ok());
  ASSERT_TRUE(client_->GetStorage(st, &got).ok());
  EXPECT_EQ(got.Properties.Capacity, 30);
  EXPECT_EQ(got.Properties.Labels, (Labels{"a", "b"}));
  EXPECT_EQ(got.Properties.Name, "disk-renamed");
  // 25 is below the 30 set just before, and the refusal quotes the current size. The client passes
  // the platform's message on unchanged.
  ExpectRequestError(client_->UpdateStorage(st, {"", {}, 25}), 400, "Bad Request",
                     "capacity: a storage can only grow (it has 30 GB)");

  ASSERT_TRUE(client_->DeleteStorage(st).ok());
  ExpectNotFound(client_->GetStorage(st, &got), "storage", st);
  ExpectNotFound(client_->DeleteStorage(st), "storage", st);
}

TEST_F(ObjectLifecycleTest, Network) {
  // By position: name, labels, location, l2security.
  nvclient::NetworkCreateRequest req{"backend", {"zone=1"}, kLocation, true};
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateNetwork(req, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  ExpectRequestDone(Journal(), answer.RequestUuid);
  const std::string n = answer.ObjectUuid;
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(BodyOf("POST", "/objects/networks"),
            "{\"name\":\"backend\",\"labels\":[\"zone=1\"],\"location_uuid\":\"" +
                std::string(kLocation) + "\",\"l2security\":true}\n");

  nvclient::Network got;
  ASSERT_TRUE(client_->GetNetwork(n, &got).ok());
  EXPECT_EQ(got.Properties.ObjectUuid, n);
  EXPECT_EQ(got.Properties.Name, "backend");
  EXPECT_EQ(got.Properties.LocationUuid, kLocation);
  EXPECT_TRUE(got.Properties.L2Security);
  EXPECT_FALSE(got.Properties.PublicNet);
  // Neither public nor blocked from deletion, which is what lets the delete at the end succeed;
  // the seeded public network has both flags set.
  EXPECT_FALSE(got.Properties.DeleteBlock);
  EXPECT_EQ(got.Properties.Labels, Labels{"zone=1"});
  EXPECT_EQ(got.Properties.Status, "active");

  std::vector<nvclient::Network> list;
  ASSERT_TRUE(client_->GetNetworkList(&list).ok());
  std::vector<std::string> uuids;
  for (const auto& item : list) uuids.push_back(item.Properties.ObjectUuid);
  // A fresh emulator already has its public network, so the list holds two entries, and their
  // order is left open.
  EXPECT_THAT(uuids, ::testing::UnorderedElementsAre(n, kPublicNetwork));

  ClearJournal();
  // The false here is sent, unlike an empty name or a zero capacity: for a flag it is a real
  // value, and leaving it out would make l2security impossible to switch off.
  ASSERT_TRUE(
      client_->UpdateNetwork(n, nvclient::NetworkUpdateRequest{"frontend", {}, false}).ok());
  EXPECT_EQ(BodyOf("PATCH", "/objects/networks/" + n),
            "{\"name\":\"frontend\",\"labels\":[],\"l2security\":false}\n");
  ASSERT_TRUE(client_->GetNetwork(n, &got).ok());
  EXPECT_EQ(got.Properties.Name, "frontend");
  EXPECT_TRUE(got.Properties.Labels.empty());
  EXPECT_FALSE(got.Properties.L2Security);

  ASSERT_TRUE(client_->DeleteNetwork(n).ok());
  ExpectNotFound(client_->GetNetwork(n, &got), "network", n);
  ExpectNotFound(client_->DeleteNetwork(n), "network", n);
}

// What to expect of one address family. The emulator generates the address, so a test can pin down
// just its start and the end of its prefix.
struct IpCase {
  int64_t family;
  const char* address_start;  // of the generated address
  const char* prefix_end;     // of its prefix
};

TEST_F(ObjectLifecycleTest, IpAddressesOfBothFamilies) {
  // Both ranges are set aside for benchmarks and documentation, so the addresses belong to no real
  // host. A /32 covers a single IPv4 address, a /64 a whole IPv6 subnet.
  const IpCase cases[] = {{4, "198.18.", "/32"}, {6, "2001:db8:", "::/64"}};
  for (const IpCase& c : cases) {
    SCOPED_TRACE(c.family);
    nvclient::IpCreateRequest req;
    req.Name = "addr-v" + std::to_string(c.family);
    req.Family = c.family;
    req.LocationUuid = kLocation;
    req.ReverseDns = "host" + std::to_string(c.family) + ".example.test";
    req.Labels = {"family=" + std::to_string(c.family)};
    nvclient::IpCreateResponse answer;
    // Needed for the second pass: the first one left a POST to the same path, and BodyOf would
    // then find two.
    ClearJournal();
    nv::Error e = client_->CreateIp(req, &answer);
    ASSERT_TRUE(e.ok()) << e.message();
    ExpectRequestDone(Journal(), answer.RequestUuid);
    const std::string ip = answer.ObjectUuid;
    ASSERT_FALSE(ip.empty());
    EXPECT_EQ(answer.Ip.rfind(c.address_start, 0), 0u) << answer.Ip;
    ASSERT_GE(answer.Prefix.size(), std::string(c.prefix_end).size());
    EXPECT_TRUE(answer.Prefix.ends_with(c.prefix_end)) << answer.Prefix;
    // For family 4 the body begins {"name":"addr-v4","family":4, with the family as a number, not
    // as text.
    EXPECT_EQ(BodyOf("POST", "/objects/ips"),
              "{\"name\":\"" + req.Name + "\",\"family\":" + std::to_string(c.family) +
                  ",\"location_uuid\":\"" + kLocation + "\",\"reverse_dns\":\"" + req.ReverseDns +
                  "\",\"labels\":[\"" + req.Labels[0] + "\"]}\n");

    nvclient::Ip got;
    ASSERT_TRUE(client_->GetIp(ip, &got).ok());
    const nvclient::IpProperties& p = got.Properties;
    EXPECT_EQ(p.ObjectUuid, ip);
    EXPECT_EQ(p.Name, req.Name);
    EXPECT_EQ(p.Family, c.family);
    EXPECT_EQ(p.Ip, answer.Ip);
    EXPECT_EQ(p.Prefix, answer.Prefix);
    EXPECT_EQ(p.ReverseDns, req.ReverseDns);
    EXPECT_EQ(p.LocationUuid, kLocation);
    EXPECT_FALSE(p.Failover);
    EXPECT_EQ(p.Labels, req.Labels);
    // Looks up the family from the id alone, for callers that have no record at hand.
    EXPECT_EQ(client_->GetIpVersion(ip), c.family);

    nvclient::Ips list;
    ASSERT_TRUE(client_->GetIpList(&list).ok());
    // Checked before the lookup below, because indexing the map with an unknown id would insert an
    // empty entry instead of failing.
    ASSERT_EQ(list.List.count(ip), 1u);
    EXPECT_EQ(list.List[ip].Ip, answer.Ip);

    ClearJournal();
    // By position: name, failover, reverse DNS, labels.
    ASSERT_TRUE(client_->UpdateIp(ip, nvclient::IpUpdateRequest{"", true, "", {}}).ok());
    // The two empty texts are left out, so name and reverse DNS survive, as the read below
    // confirms. The labels go out empty and are removed.
    EXPECT_EQ(BodyOf("PATCH", "/objects/ips/" + ip), "{\"failover\":true,\"labels\":[]}\n");
    ASSERT_TRUE(client_->GetIp(ip, &got).ok());
    EXPECT_TRUE(got.Properties.Failover);
    EXPECT_TRUE(got.Properties.Labels.empty());
    EXPECT_EQ(got.Properties.Name, req.Name);
    EXPECT_EQ(got.Properties.ReverseDns, req.ReverseDns);
    // Switches failover back off, which shows that false reaches the platform as a change, just
    // like l2security on a network.
    ASSERT_TRUE(client_->UpdateIp(ip, nvclient::IpUpdateRequest{"renamed", false, "", {"x"}}).ok());
    ASSERT_TRUE(client_->GetIp(ip, &got).ok());
    EXPECT_EQ(got.Properties.Name, "renamed");
    EXPECT_FALSE(got.Properties.Failover);
    EXPECT_EQ(got.Properties.Labels, Labels{"x"});

    ASSERT_TRUE(client_->DeleteIp(ip).ok());
    ExpectNotFound(client_->GetIp(ip, &got), "IP address", ip);
    // This call has no error to return, so an address that does not exist is reported as version
    // 0.
    EXPECT_EQ(client_->GetIpVersion(ip), 0);
    ExpectNotFound(client_->DeleteIp(ip), "IP address", ip);
  }
}

TEST_F(ObjectLifecycleTest, Sshkey) {
  nvclient::SshkeyCreateRequest req{"laptop", kSshPublicKey, {"owner=dev"}};
  nvclient::CreateResponse answer;
  nv::Error e = client_->CreateSshkey(req, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  // The journal still reaches back to SetUp, which does no harm here: the poll is searched for by
  // the id of this one request.
  ExpectRequestDone(Journal(), answer.RequestUuid);
  const std::string k = answer.ObjectUuid;
  ASSERT_FALSE(k.empty());

  nvclient::Sshkey got;
  ASSERT_TRUE(client_->GetSshkey(k, &got).ok());
  EXPECT_EQ(got.Properties.ObjectUuid, k);
  EXPECT_EQ(got.Properties.Name, "laptop");
  EXPECT_EQ(got.Properties.Sshkey, kSshPublicKey);
  EXPECT_EQ(got.Properties.Labels, Labels{"owner=dev"});
  EXPECT_EQ(got.Properties.Status, "active");

  nvclient::Sshkeys list;
  ASSERT_TRUE(client_->GetSshkeyList(&list).ok());
  ASSERT_EQ(list.List.size(), 1u);
  // The list is a map from id to properties, unlike the vectors of servers, storages and networks,
  // so the key must be the id itself.
  EXPECT_EQ(list.List.begin()->first, k);
  EXPECT_EQ(list.List.begin()->second.Name, "laptop");

  ClearJournal();
  // By position: name, key text, labels. The empty label list removes "owner=dev".
  ASSERT_TRUE(client_->UpdateSshkey(k, nvclient::SshkeyUpdateRequest{"desktop", "", {}}).ok());
  EXPECT_EQ(BodyOf("PATCH", "/objects/sshkeys/" + k), "{\"name\":\"desktop\",\"labels\":[]}\n");
  ASSERT_TRUE(client_->GetSshkey(k, &got).ok());
  EXPECT_EQ(got.Properties.Name, "desktop");
  EXPECT_EQ(got.Properties.Sshkey, kSshPublicKey);  // an empty key text is not sent
  EXPECT_TRUE(got.Properties.Labels.empty());
  // The reverse case: the name is empty and therefore kept, while the labels are set.
  ASSERT_TRUE(
      client_->UpdateSshkey(k, nvclient::SshkeyUpdateRequest{"", "", {"owner=ops", "rotated"}})
          .ok());
  ASSERT_TRUE(client_->GetSshkey(k, &got).ok());
  EXPECT_EQ(got.Properties.Labels, (Labels{"owner=ops", "rotated"}));
  EXPECT_EQ(got.Properties.Name, "desktop");
  // A key text that is not empty is sent and checked by the platform; the client does not judge it
  // first, hence a request error with status 400.
  ExpectRequestError(client_->UpdateSshkey(k, nvclient::SshkeyUpdateRequest{"", "not a key", {}}),
                     400, "Bad Request",
                     "sshkey: not an OpenSSH public key (\"<type> <base64> [comment]\")");

  ASSERT_TRUE(client_->DeleteSshkey(k).ok());
  ExpectNotFound(client_->GetSshkey(k, &got), "SSH key", k);
  ExpectNotFound(client_->DeleteSshkey(k), "SSH key", k);
}

TEST_F(ClientEmulatorTest, TemplatesAreListedAndFoundByTheirExactName) {
  std::vector<nvclient::Template> list;
  ASSERT_TRUE(client_->GetTemplateList(&list).ok());
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.Properties.Name);
  // These four are part of each fresh emulator, so a template added to its seed data has to be
  // added here as well.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Ubuntu 22.04 LTS", "Debian 12",
                                                     "Rocky Linux 9", "Windows Server 2022"));

  nvclient::Template found;
  ClearJournal();
  ASSERT_TRUE(client_->GetTemplateByName("Debian 12", &found).ok());
  EXPECT_EQ(found.Properties.ObjectUuid, kDebian);
  EXPECT_EQ(found.Properties.Name, "Debian 12");
  // A lookup by name takes two requests, in this order: the list to find the id, then a read of
  // that one template.
  EXPECT_THAT(Calls(), ::testing::ElementsAre("GET /objects/templates",
                                              std::string("GET /objects/templates/") + kDebian));

  // Each name is a near miss: wrong case, a space at either end, a mere prefix, nothing at all. No
  // trimming, case folding or prefix match may find "Debian 12".
  for (const char* name : {"debian 12", "DEBIAN 12", "Debian 12 ", " Debian 12", "Debian", ""}) {
    SCOPED_TRACE(name);
    nv::Error e = client_->GetTemplateByName(name, &found);
    // The list itself was read without trouble; the client is the one that finds no match, so the
    // error carries no HTTP status.
    EXPECT_FALSE(e.IsRequestError());
    // For the empty name this leaves two spaces in a row: "Template  not found".
    EXPECT_EQ(e.message(), std::string("Template ") + name + " not found");
    // In the first round `found` still holds Debian 12 from the lookup above, so this also checks
    // that a miss clears the output.
    EXPECT_TRUE(found.Properties.ObjectUuid.empty());
  }
  const std::string unknown = RandomUuid();
  ExpectNotFound(client_->GetTemplate(unknown, &found), "template", unknown);
}

TEST_F(ClientEmulatorTest, ThePublicNetworkIsFoundUntilItIsGone) {
  NewNetwork("private");  // a network that is not public comes first or last, never chosen
  nvclient::Network pub;
  ASSERT_TRUE(client_->GetNetworkPublic(&pub).ok());
  EXPECT_EQ(pub.Properties.ObjectUuid, kPublicNetwork);
  EXPECT_EQ(pub.Properties.Name, "Public Network");
  EXPECT_TRUE(pub.Properties.PublicNet);
  EXPECT_TRUE(pub.Properties.DeleteBlock);

  // The two refusals differ: deletion is a conflict with the object's delete_block flag (409),
  // while any change, even an empty one, is forbidden (403).
  ExpectRequestError(
      client_->DeleteNetwork(kPublicNetwork), 409, "Conflict",
      std::string("network ") + kPublicNetwork + " is blocked from deletion (delete_block)");
  ExpectRequestError(client_->UpdateNetwork(kPublicNetwork, {}), 403, "Forbidden",
                     "the public network cannot be changed");

  // The control path is not bound by delete_block, which makes it the way to reach a platform
  // without a public network.
  ASSERT_EQ(Control("DELETE", std::string("/_emulator/objects/networks/") + kPublicNetwork).status,
            204);
  nv::Error e = client_->GetNetworkPublic(&pub);
  EXPECT_EQ(e.message(), "Public Network not found");
  // As with templates, the miss is the client's own finding after a list that was read
  // successfully, not a 404.
  EXPECT_FALSE(e.IsRequestError());
  EXPECT_TRUE(pub.Properties.ObjectUuid.empty());
}

// Every operation that names an object the platform does not know gets the
// platform's 404, whatever its verb.
struct UnknownCase {
  // Names the case in the failure output, since all cases run through the same lines.
  const char* what;
  // With two ids in a call this is the one reported first: UnlinkStorage gets an unknown server
  // and an unknown storage, and the server is the one named.
  const char* noun;  // of the object that is missing
  // Takes the client and the unknown id, so calls with different arguments and request types fit
  // into one table.
  std::function<nv::Error(const nvclient::Client&, const std::string&)> call;
};

TEST_F(ClientEmulatorTest, UnknownUuidsAreNotFoundOnEveryVerb) {
  using C = const nvclient::Client&;
  using S = const std::string&;
  // Reads pass no output record, since the error alone matters here. LinkIsoimage is given an
  // image that exists, so the server is the one thing missing.
  const UnknownCase cases[] = {
      {"GetServer", "server", [](C c, S u) { return c.GetServer(u, nullptr); }},
      {"UpdateServer", "server", [](C c, S u) { return c.UpdateServer(u, {}); }},
      {"DeleteServer", "server", [](C c, S u) { return c.DeleteServer(u); }},
      {"StartServer", "server", [](C c, S u) { return c.StartServer(u); }},
      {"StopServer", "server", [](C c, S u) { return c.StopServer(u); }},
      {"ShutdownServer", "server", [](C c, S u) { return c.ShutdownServer(u); }},
      {"LinkIsoimage", "server", [](C c, S u) { return c.LinkIsoimage(u, kIso); }},
      {"UnlinkStorage", "server", [](C c, S u) { return c.UnlinkStorage(u, u); }},
      {"GetStorage", "storage", [](C c, S u) { return c.GetStorage(u, nullptr); }},
      {"UpdateStorage", "storage", [](C c, S u) { return c.UpdateStorage(u, {}); }},
      {"DeleteStorage", "storage", [](C c, S u) { return c.DeleteStorage(u); }},
      {"GetNetwork", "network", [](C c, S u) { return c.GetNetwork(u, nullptr); }},
      {"UpdateNetwork", "network", [](C c, S u) { return c.UpdateNetwork(u, {}); }},
      {"DeleteNetwork", "network", [](C c, S u) { return c.DeleteNetwork(u); }},
      {"GetIp", "IP address", [](C c, S u) { return c.GetIp(u, nullptr); }},
      {"UpdateIp", "IP address", [](C c, S u) { return c.UpdateIp(u, {}); }},
      {"DeleteIp", "IP address", [](C c, S u) { return c.DeleteIp(u); }},
      {"GetSshkey", "SSH key", [](C c, S u) { return c.GetSshkey(u, nullptr); }},
      {"UpdateSshkey", "SSH key", [](C c, S u) { return c.UpdateSshkey(u, {}); }},
      {"DeleteSshkey", "SSH key", [](C c, S u) { return c.DeleteSshkey(u); }},
      {"GetTemplate", "template", [](C c, S u) { return c.GetTemplate(u, nullptr); }},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id for each case, so the message checked can only come from the call just made.
    const std::string uuid = RandomUuid();
    ExpectNotFound(c.call(*client_, uuid), c.noun, uuid);
  }
  // A server that exists with an object that does not: the object's 404.
  const std::string s = NewServer("known");
  const std::string missing = RandomUuid();
  // The server is real this time, so the lookup gets past it and the error names the network.
  ExpectNotFound(client_->UnlinkNetwork(s, missing), "network", missing);
  ExpectNotFound(client_->UnlinkIp(s, missing), "IP address", missing);
}

TEST_F(ClientEmulatorTest, PathValuesStayOneSegmentAndAnEmptyServerIdSendsNothing) {
  ClearJournal();
  // The characters /, ? and # would split the path or start a query or fragment. They are sent as
  // %2F, %3F and %23, so the whole value stays one segment.
  nv::Error e = client_->GetStorage("a/b?c#d", nullptr);
  // A 404 for a storage means the request arrived at the storage route and the odd id was simply
  // unknown there.
  EXPECT_TRUE(e.IsNotFound()) << e.message();
  // "." and ".." would name the collection or its parent: refused unsent.
  e = client_->GetSshkey("..", nullptr);
  EXPECT_FALSE(e.ok());
  // The refusal comes from the client before anything is sent, so there is no HTTP status to
  // carry.
  EXPECT_FALSE(e.IsRequestError()) << e.message();
  EXPECT_NE(e.message().find("the path segment \"..\" would name another resource"),
            std::string::npos)
      << e.message();
  // One entry for two calls: the escaped storage read arrived, the ".." read did not.
  EXPECT_THAT(Calls(), ::testing::ElementsAre("GET /objects/storages/a%2Fb%3Fc%23d"));

  ClearJournal();
  nvclient::Server got;
  // Filled in beforehand to show that the output is cleared even when the call is turned down
  // without a request.
  got.Properties.Name = "stale";
  // An empty id would leave a path that names the server collection instead of one server, so the
  // client stops first.
  e = client_->GetServer("", &got);
  EXPECT_EQ(e.message(), "Can't read without id");
  EXPECT_FALSE(e.IsRequestError());
  EXPECT_TRUE(got.Properties.Name.empty());
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace nv::nvtest
