// Servers beyond their records: the power switches and the orderly shutdown
// with its forced fallback as the reads see them, attaching and detaching
// every kind with the relations visible on both sides, a create that brings
// its relations, and the platform's refusals reaching the caller whole.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "fixture.h"

namespace nv::nvtest {
namespace {

using ::testing::ElementsAre;

class ServerTest : public ClientEmulatorTest {
 protected:
  bool Power(const std::string& s) {
    nvclient::Server got;
    nv::Error e = client_->GetServer(s, &got);
    EXPECT_TRUE(e.ok()) << e.message();
    return got.Properties.Power;
  }
  nvclient::ServerRelations Relations(const std::string& s) {
    nvclient::Server got;
    nv::Error e = client_->GetServer(s, &got);
    EXPECT_TRUE(e.ok()) << e.message();
    return got.Properties.Relations;
  }
  // The journal with the reads of this server folded away: what remains
  // are the requests that change something.
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const Logged& e : Journal()) {
      if (e.method != "GET") out.push_back(e.method + " " + e.path + " " + e.body);
    }
    return out;
  }
  size_t Reads(const std::string& s) {
    std::vector<Logged> j = Journal();
    return static_cast<size_t>(std::count_if(j.begin(), j.end(), [&](const Logged& e) {
      return e.method == "GET" && e.path == "/objects/servers/" + s;
    }));
  }
  json Faults() { return Control("GET", "/_emulator/faults").body["faults"]; }
};

TEST_F(ServerTest, PowerSwitchesAreSeenByTheReadsAndSkippedWhenAlreadyThere) {
  const std::string s = NewServer("power");
  const std::string power = "PATCH /objects/servers/" + s + "/power ";
  ASSERT_FALSE(Power(s));

  ClearJournal();
  ASSERT_TRUE(client_->StartServer(s).ok());
  EXPECT_TRUE(Power(s));
  EXPECT_THAT(Changes(), ElementsAre(power + "{\"power\":true}\n"));
  EXPECT_GE(Reads(s), 2u);  // the read before and at least one poll after

  ClearJournal();
  ASSERT_TRUE(client_->StartServer(s).ok());
  EXPECT_THAT(Calls(), ElementsAre("GET /objects/servers/" + s));

  ClearJournal();
  ASSERT_TRUE(client_->StopServer(s).ok());
  EXPECT_FALSE(Power(s));
  EXPECT_THAT(Changes(), ElementsAre(power + "{\"power\":false}\n"));

  for (auto op : {&nvclient::Client::StopServer, &nvclient::Client::ShutdownServer}) {
    ClearJournal();
    ASSERT_TRUE(((*client_).*op)(s).ok());
    EXPECT_THAT(Calls(), ElementsAre("GET /objects/servers/" + s));
  }
}

TEST_F(ServerTest, ShutdownIsOrderlyAndFallsBackToPowerOffWhenIgnored) {
  const std::string s = NewServer("halt");
  const std::string shutdown = "PATCH /objects/servers/" + s + "/shutdown null\n";
  const std::string off = "PATCH /objects/servers/" + s + "/power {\"power\":false}\n";

  PowerOn(s);
  ClearJournal();
  ASSERT_TRUE(client_->ShutdownServer(s).ok());
  EXPECT_FALSE(Power(s));
  EXPECT_THAT(Changes(), ElementsAre(shutdown));

  PowerOn(s);
  AddFault({{"action", "ignore_shutdown"}, {"path", "/objects/servers/" + s}});
  ClearJournal();
  nv::Error e = client_->ShutdownServer(s);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_FALSE(Power(s));
  EXPECT_THAT(Changes(), ElementsAre(shutdown, off));
  EXPECT_TRUE(Faults().empty()) << Faults().dump();
  // The power wait ran to its deadline before the fallback read the server.
  EXPECT_GE(Reads(s), 4u);
}

TEST_F(ServerTest, APowerChangeSlowerThanTheDeadlineEndsWithTheWaitsTimeout) {
  const std::string s = NewServer("slow");
  // A few polls see the old state before the switch lands.
  ASSERT_EQ(Control("PATCH", "/_emulator/settings", {{"power_delay", 0.03}}).status, 200);
  ClearJournal();
  ASSERT_TRUE(client_->StartServer(s).ok());
  EXPECT_TRUE(Power(s));
  EXPECT_GE(Reads(s), 3u);

  ASSERT_EQ(Control("PATCH", "/_emulator/settings", {{"power_delay", 60}}).status, 200);
  ClearJournal();
  nv::Error e = client_->ShutdownServer(s);
  EXPECT_EQ(e.message(), "Timeout reached when trying to shut down system with id " + s);
  EXPECT_FALSE(e.IsRequestError());
  // The orderly shutdown and then the forced switch were both tried.
  EXPECT_THAT(Changes(), ElementsAre("PATCH /objects/servers/" + s + "/shutdown null\n",
                                     "PATCH /objects/servers/" + s + "/power {\"power\":false}\n"));
  // Waiting for a server to come on says so.
  const std::string other = NewServer("slow-too");
  e = client_->StartServer(other);
  EXPECT_EQ(e.message(), "Timeout reached when trying to start system with id " + other);
}

TEST_F(ServerTest, AttachAndDetachShowOnBothSides) {
  const std::string s = NewServer("app");
  const std::string st = NewStorage("root", 15);
  const std::string net = NewNetwork("lan");
  const nvclient::IpCreateResponse v4 = NewIp(4);
  const nvclient::IpCreateResponse v6 = NewIp(6);
  const std::string base = "POST /objects/servers/" + s;

  ClearJournal();
  ASSERT_TRUE(client_->LinkStorage(s, st, nvclient::BootDevice::kYes).ok());
  ASSERT_TRUE(client_->LinkNetwork(s, net, nvclient::BootDevice::kNo).ok());
  ASSERT_TRUE(client_->LinkNetwork(s, kPublicNetwork, nvclient::BootDevice::kYes).ok());
  ASSERT_TRUE(client_->LinkIp(s, v4.ObjectUuid).ok());
  ASSERT_TRUE(client_->LinkIp(s, v6.ObjectUuid).ok());
  ASSERT_TRUE(client_->LinkIsoimage(s, kIso).ok());
  // Attaching is one request each; nothing reads the server first.
  EXPECT_THAT(
      Changes(),
      ElementsAre(
          base + "/storages {\"bootdevice\":true,\"object_uuid\":\"" + st + "\"}\n",
          base + "/networks {\"bootdevice\":false,\"object_uuid\":\"" + net + "\"}\n",
          base + "/networks {\"bootdevice\":true,\"object_uuid\":\"" + kPublicNetwork + "\"}\n",
          base + "/ips {\"object_uuid\":\"" + v4.ObjectUuid + "\"}\n",
          base + "/ips {\"object_uuid\":\"" + v6.ObjectUuid + "\"}\n",
          base + "/isoimages {\"object_uuid\":\"" + kIso + "\"}\n"));
  EXPECT_EQ(Journal().size(), 6u);

  nvclient::ServerRelations r = Relations(s);
  ASSERT_EQ(r.Storages.size(), 1u);
  EXPECT_EQ(r.Storages[0].ObjectUuid, st);
  EXPECT_EQ(r.Storages[0].ObjectName, "root");
  EXPECT_EQ(r.Storages[0].Capacity, 15);
  EXPECT_TRUE(r.Storages[0].BootDevice);
  EXPECT_EQ(r.Storages[0].ServerUuid, s);
  ASSERT_EQ(r.Networks.size(), 2u);
  EXPECT_EQ(r.Networks[0].ObjectUuid, net);
  EXPECT_EQ(r.Networks[0].ObjectName, "lan");
  EXPECT_FALSE(r.Networks[0].PublicNet);
  EXPECT_FALSE(r.Networks[0].BootDevice);
  EXPECT_FALSE(r.Networks[0].Mac.empty());
  EXPECT_EQ(r.Networks[1].ObjectUuid, kPublicNetwork);
  EXPECT_TRUE(r.Networks[1].PublicNet);
  EXPECT_TRUE(r.Networks[1].BootDevice);
  ASSERT_EQ(r.PublicIps.size(), 2u);
  EXPECT_EQ(r.PublicIps[0].ObjectUuid, v4.ObjectUuid);
  EXPECT_EQ(r.PublicIps[0].Ip, v4.Ip);
  EXPECT_EQ(r.PublicIps[0].Prefix, v4.Prefix);
  EXPECT_EQ(r.PublicIps[0].Family, 4);
  EXPECT_EQ(r.PublicIps[1].Ip, v6.Ip);
  EXPECT_EQ(r.PublicIps[1].Family, 6);
  ASSERT_EQ(r.IsoImages.size(), 1u);
  EXPECT_EQ(r.IsoImages[0].ObjectUuid, kIso);
  EXPECT_EQ(r.IsoImages[0].ObjectName, "Debian 12 netinst");

  nvclient::Storage storage;
  ASSERT_TRUE(client_->GetStorage(st, &storage).ok());
  ASSERT_EQ(storage.Properties.Relations.Servers.size(), 1u);
  EXPECT_EQ(storage.Properties.Relations.Servers[0].ObjectUuid, s);
  EXPECT_EQ(storage.Properties.Relations.Servers[0].ObjectName, "app");
  EXPECT_TRUE(storage.Properties.Relations.Servers[0].Bootdevice);
  nvclient::Network network;
  ASSERT_TRUE(client_->GetNetwork(net, &network).ok());
  ASSERT_EQ(network.Properties.Relations.Servers.size(), 1u);
  EXPECT_EQ(network.Properties.Relations.Servers[0].ObjectUuid, s);
  EXPECT_EQ(network.Properties.Relations.Servers[0].NetworkUuid, net);
  EXPECT_EQ(network.Properties.Relations.Servers[0].Mac, r.Networks[0].Mac);
  for (const nvclient::IpCreateResponse* ip : {&v4, &v6}) {
    nvclient::Ip got;
    ASSERT_TRUE(client_->GetIp(ip->ObjectUuid, &got).ok());
    ASSERT_EQ(got.Properties.Relations.Servers.size(), 1u);
    EXPECT_EQ(got.Properties.Relations.Servers[0].ServerUuid, s);
    EXPECT_EQ(got.Properties.Relations.Servers[0].ServerName, "app");
  }
  json iso = ApiGet(std::string("/objects/isoimages/") + kIso)["isoimage"]["relations"]["servers"];
  ASSERT_EQ(iso.size(), 1u) << iso.dump();
  EXPECT_EQ(iso[0].value("object_uuid", ""), s);

  // Attaching what is already attached changes nothing.
  ASSERT_TRUE(client_->LinkStorage(s, st, nvclient::BootDevice::kYes).ok());
  EXPECT_EQ(Relations(s).Storages.size(), 1u);

  ASSERT_TRUE(client_->UnlinkStorage(s, st).ok());
  ASSERT_TRUE(client_->UnlinkNetwork(s, net).ok());
  ASSERT_TRUE(client_->UnlinkNetwork(s, kPublicNetwork).ok());
  ASSERT_TRUE(client_->UnlinkIp(s, v4.ObjectUuid).ok());
  ASSERT_TRUE(client_->UnlinkIp(s, v6.ObjectUuid).ok());
  ASSERT_TRUE(client_->UnlinkIsoimage(s, kIso).ok());
  r = Relations(s);
  EXPECT_TRUE(r.Storages.empty() && r.Networks.empty() && r.PublicIps.empty() &&
              r.IsoImages.empty());
  ASSERT_TRUE(client_->GetStorage(st, &storage).ok());
  EXPECT_TRUE(storage.Properties.Relations.Servers.empty());
  ASSERT_TRUE(client_->GetNetwork(net, &network).ok());
  EXPECT_TRUE(network.Properties.Relations.Servers.empty());
  EXPECT_TRUE(ApiGet(std::string("/objects/isoimages/") + kIso)["isoimage"]["relations"]["servers"]
                  .empty());

  ExpectRequestError(client_->UnlinkStorage(s, st), 404, "Not Found",
                     "storage " + st + " is not attached to server " + s);
  // Detached, the objects can go.
  EXPECT_TRUE(client_->DeleteStorage(st).ok());
  EXPECT_TRUE(client_->DeleteIp(v4.ObjectUuid).ok());
  EXPECT_TRUE(client_->DeleteNetwork(net).ok());
}

TEST_F(ServerTest, ACreateWithRelationsAttachesThemAndTheDeleteReleasesThem) {
  const std::string st = NewStorage("boot");
  const std::string net = NewNetwork("lan");
  const nvclient::IpCreateResponse v4 = NewIp(4);
  nvclient::ServerCreateRequest req;
  req.Name = "db";
  req.Memory = 8;
  req.Cores = 2;
  req.LocationUuid = kLocation;
  req.Labels = {"role=db"};
  req.Relations.IsoImages = {{kIso}};
  req.Relations.Networks = {{net, false}, {kPublicNetwork, true}};
  req.Relations.PublicIps = {{v4.ObjectUuid}};
  req.Relations.Storages = {{st, true}};
  nvclient::CreateResponse answer;
  ClearJournal();
  nv::Error e = client_->CreateServer(req, &answer);
  ASSERT_TRUE(e.ok()) << e.message();
  const std::string s = answer.ServerUuid;
  EXPECT_EQ(BodyOf("POST", "/objects/servers"),
            "{\"name\":\"db\",\"memory\":8,\"cores\":2,\"location_uuid\":\"" +
                std::string(kLocation) +
                "\",\"labels\":[\"role=db\"],\"relations\":{\"isoimages\":[{\"isoimage_uuid\":\"" +
                kIso + "\"}],\"networks\":[{\"network_uuid\":\"" + net +
                "\"},{\"network_uuid\":\"" + kPublicNetwork +
                "\",\"bootdevice\":true}],\"public_ips\":[{\"ipaddr_uuid\":\"" + v4.ObjectUuid +
                "\"}],\"storages\":[{\"storage_uuid\":\"" + st + "\",\"bootdevice\":true}]}}\n");

  nvclient::ServerRelations r = Relations(s);
  ASSERT_EQ(r.Storages.size(), 1u);
  EXPECT_EQ(r.Storages[0].ObjectUuid, st);
  EXPECT_TRUE(r.Storages[0].BootDevice);
  ASSERT_EQ(r.Networks.size(), 2u);
  EXPECT_EQ(r.Networks[0].ObjectUuid, net);
  EXPECT_TRUE(r.Networks[1].PublicNet);
  ASSERT_EQ(r.PublicIps.size(), 1u);
  EXPECT_EQ(r.PublicIps[0].Ip, v4.Ip);
  ASSERT_EQ(r.IsoImages.size(), 1u);
  nvclient::Storage storage;
  ASSERT_TRUE(client_->GetStorage(st, &storage).ok());
  ASSERT_EQ(storage.Properties.Relations.Servers.size(), 1u);
  EXPECT_EQ(storage.Properties.Relations.Servers[0].ObjectUuid, s);

  ASSERT_TRUE(client_->DeleteServer(s).ok());
  ASSERT_TRUE(client_->GetStorage(st, &storage).ok());
  EXPECT_TRUE(storage.Properties.Relations.Servers.empty());
  EXPECT_TRUE(client_->DeleteStorage(st).ok());
  EXPECT_TRUE(client_->DeleteIp(v4.ObjectUuid).ok());
}

// The platform's refusals reach the caller as RequestErrors with the
// platform's status and message, and leave nothing changed.
struct RefusalCase {
  const char* what;
  int status;
  const char* reason;
  std::function<nv::Error()> call;
  std::function<std::string()> message;
};

TEST_F(ServerTest, PlatformRefusalsSurfaceWithTheirStatusAndMessage) {
  const std::string s = NewServer("busy");  // 4 cores, 4 GB
  const std::string st = NewStorage("data");
  const std::string spare = NewStorage("spare");
  const std::string net = NewNetwork("lan");
  const std::string ip = NewIp(4).ObjectUuid;
  const std::string other = NewServer("other");
  nvclient::IpCreateRequest fo_req{"", 4, kLocation, true, "", {}};
  nvclient::IpCreateResponse fo;
  ASSERT_TRUE(client_->CreateIp(fo_req, &fo).ok());
  nvclient::StorageCreateRequest far_req{10, kOtherLocation, "far", "", std::nullopt, {}};
  nvclient::CreateResponse far;
  ASSERT_TRUE(client_->CreateStorage(far_req, &far).ok());
  ASSERT_TRUE(client_->LinkStorage(s, st, nvclient::BootDevice::kNo).ok());
  ASSERT_TRUE(client_->LinkNetwork(s, net, nvclient::BootDevice::kNo).ok());
  ASSERT_TRUE(client_->LinkIp(s, ip).ok());
  PowerOn(s);
  const std::string running = "server " + s + " is running; stop it before ";
  const auto& c = *client_;

  const RefusalCase cases[] = {
      {"delete an attached storage", 424, "Failed Dependency", [&] { return c.DeleteStorage(st); },
       [&] {
         return "storage " + st + " is still attached to server(s) " + s + "; detach it first";
       }},
      {"delete an attached address", 424, "Failed Dependency", [&] { return c.DeleteIp(ip); },
       [&] {
         return "IP address " + ip + " is still attached to server(s) " + s + "; detach it first";
       }},
      {"delete an attached network", 424, "Failed Dependency", [&] { return c.DeleteNetwork(net); },
       [&] {
         return "network " + net + " is still attached to server(s) " + s + "; detach it first";
       }},
      {"lower cores while running", 409, "Conflict",
       [&] {
         return c.UpdateServer(s, {"", "", 0, 2, {}});
       },
       [&] { return running + "lowering cores from 4 to 2"; }},
      {"lower memory while running", 409, "Conflict",
       [&] {
         return c.UpdateServer(s, {"", "", 2, 0, {}});
       },
       [&] { return running + "lowering memory from 4 to 2"; }},
      {"detach a storage while running", 409, "Conflict", [&] { return c.UnlinkStorage(s, st); },
       [&] { return running + "detaching storage " + st; }},
      {"attach a storage while running", 409, "Conflict",
       [&] { return c.LinkStorage(s, spare, nvclient::BootDevice::kNo); },
       [&] { return running + "attaching storage " + spare; }},
      {"attach a storage a second server has", 409, "Conflict",
       [&] { return c.LinkStorage(other, st, nvclient::BootDevice::kNo); },
       [&] { return "storage " + st + " is already attached to server " + s; }},
      {"attach a failover address", 409, "Conflict", [&] { return c.LinkIp(other, fo.ObjectUuid); },
       [&] {
         return "IP address " + fo.ObjectUuid +
                " is in failover mode and cannot be attached to a server";
       }},
      {"attach a storage of another location", 409, "Conflict",
       [&] { return c.LinkStorage(other, far.ObjectUuid, nvclient::BootDevice::kNo); },
       [&] {
         return "storage " + far.ObjectUuid + " is in location " + kOtherLocation +
                ", the server in " + kLocation;
       }},
      {"attach what does not exist", 400, "Bad Request", [&] { return c.LinkIsoimage(other, s); },
       [&] { return "object_uuid: ISO image " + s + " does not exist"; }},
  };
  for (const RefusalCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    ExpectRequestError(rc.call(), rc.status, rc.reason, rc.message());
  }

  // Nothing of it changed the server or what it holds.
  nvclient::Server got;
  ASSERT_TRUE(client_->GetServer(s, &got).ok());
  EXPECT_EQ(got.Properties.Cores, 4);
  EXPECT_EQ(got.Properties.Memory, 4);
  EXPECT_TRUE(got.Properties.Power);
  EXPECT_EQ(got.Properties.Relations.Storages.size(), 1u);
  EXPECT_EQ(got.Properties.Relations.Networks.size(), 1u);
  EXPECT_EQ(got.Properties.Relations.PublicIps.size(), 1u);
  EXPECT_TRUE(Relations(other).Storages.empty());

  // What a running server may take: more resources, a name, an ISO image.
  ASSERT_TRUE(client_->UpdateServer(s, {"busy-2", "", 6, 8, {"grown"}}).ok());
  ASSERT_TRUE(client_->LinkIsoimage(s, kIso).ok());
  ASSERT_TRUE(client_->GetServer(s, &got).ok());
  EXPECT_EQ(got.Properties.Name, "busy-2");
  EXPECT_EQ(got.Properties.Cores, 8);
  EXPECT_EQ(got.Properties.Memory, 6);
  EXPECT_EQ(got.Properties.Relations.IsoImages.size(), 1u);
}

}  // namespace
}  // namespace nv::nvtest
