"""norvane_server with the real terraform: the create record and its
relations, the shutdown decision of an update, attaching and detaching,
power, import, drift, validation and delete."""

import unittest

from harness import DEFAULT_LOCATION, TerraformTest, flat, hcl_list
from kinds import KindCases

ADDR = "norvane_server.s"


def block(kind, object_uuid, boot):
    return ('  %s {\n    object_uuid = "%s"\n    bootdevice  = %s\n  }\n'
            % (kind, object_uuid, "true" if boot else "false"))


def server_config(name="web", cores=2, memory=4, power=None, storages=(), networks=(),
                  ipv4=None, ipv6=None, isoimage=None, labels=None, extra=""):
    out = ['resource "norvane_server" "s" {', '  name   = "%s"' % name,
           "  cores  = %d" % cores, "  memory = %d" % memory]
    if power is not None:
        out.append("  power  = %s" % ("true" if power else "false"))
    for attr, val in (("ipv4", ipv4), ("ipv6", ipv6), ("isoimage", isoimage)):
        if val is not None:
            out.append('  %s = "%s"' % (attr, val))
    if labels is not None:
        out.append("  labels = %s" % hcl_list(labels))
    text = "\n".join(out) + "\n" + extra
    for u, boot in storages:
        text += block("storage", u, boot)
    for u, boot in networks:
        text += block("network", u, boot)
    return text + "}\n"


class ServerBase(TerraformTest):
    """Helpers shared by the server test classes (which CTest runs side by side)."""

    # -- objects the servers use, made through the API ---------------------

    def storage(self, name="disk", capacity=10):
        return self.emu.create("storages", {"name": name, "capacity": capacity,
                                            "location_uuid": DEFAULT_LOCATION,
                                            "storage_type": "vol_base"})

    def network(self, name="lan"):
        return self.emu.create("networks", {"name": name, "location_uuid": DEFAULT_LOCATION})

    def ip(self, family):
        return self.emu.create("ips", {"family": family, "location_uuid": DEFAULT_LOCATION})

    # -- helpers ------------------------------------------------------------

    def create(self, **kw):
        self.write_main(server_config(**kw))
        mark = self.emu.mark()
        self.apply_converged()
        return self.values(ADDR), mark

    def update(self, **kw):
        """Applies a changed configuration that must update in place; returns
        the (method, path) sequence it sent and the journal mark."""
        self.write_main(server_config(**kw))
        self.assertEqual(self.planned_actions(), {ADDR: ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        return self.calls(mark), mark

    def calls(self, mark, prefix="/objects/servers/"):
        return [(r["method"], r["path"]) for r in self.emu.requests(since=mark)
                if r["path"].startswith(prefix)]

    def server(self, sid):
        status, props = self.emu.get("servers", sid)
        self.assertEqual(status, 200)
        return props

    def assertBefore(self, seq, first, second):
        self.assertIn(first, seq)
        self.assertIn(second, seq)
        self.assertLess(seq.index(first), seq.index(second), seq)


class ServerCreateTest(ServerBase):

    def test_create_with_a_boot_storage_and_a_further_storage(self):
        boot, data = self.storage("boot"), self.storage("data", 20)
        v, mark = self.create(storages=[(boot, True), (data, False)], power=True)
        sid = v["id"]
        body = self.only_body("POST", "/objects/servers", mark)
        self.assertEqual({k: body[k] for k in ("name", "memory", "cores", "location_uuid",
                                                "hardware_profile")},
                         {"name": "web", "memory": 4, "cores": 2,
                          "location_uuid": DEFAULT_LOCATION, "hardware_profile": "default"})
        self.assertNotIn("availability_zone", body)
        self.assertNotIn("labels", body)
        self.assertEqual(body["relations"], {
            "isoimages": [], "networks": [], "public_ips": [],
            "storages": [{"storage_uuid": boot, "bootdevice": True}]})
        link = self.only_body("POST", "/objects/servers/%s/storages" % sid, mark)
        self.assertEqual(link, {"bootdevice": False, "object_uuid": data})
        seq = self.calls(mark)
        self.assertBefore(seq, ("POST", "/objects/servers/%s/storages" % sid),
                          ("PATCH", "/objects/servers/%s/power" % sid))
        self.assertEqual(self.only_body("PATCH", "/objects/servers/%s/power" % sid, mark),
                         {"power": True})
        self.assertTrue(v["power"])
        blocks = {b["object_uuid"]: b for b in v["storage"]}
        self.assertEqual(set(blocks), {boot, data})
        self.assertTrue(blocks[boot]["bootdevice"])
        self.assertFalse(blocks[data]["bootdevice"])
        self.assertEqual(blocks[data]["capacity"], 20)
        self.assertEqual(blocks[boot]["object_name"], "boot")
        self.destroy()

    def test_ipv4_puts_the_public_network_first(self):
        v4, lan = self.ip(4), self.network("lan")
        public = self.emu.public_network()
        self.assertTrue(public, "the emulator has no public network")
        v, mark = self.create(ipv4=v4, networks=[(lan, False)])
        rel = self.only_body("POST", "/objects/servers", mark)["relations"]
        self.assertEqual(rel["networks"], [{"network_uuid": public}, {"network_uuid": lan}])
        self.assertEqual(rel["public_ips"], [{"ipaddr_uuid": v4}])
        self.assertEqual(v["ipv4"], v4)
        self.assertEqual(v["ipv6"], "")
        # The public network is attached but not shown as a block.
        self.assertEqual([b["object_uuid"] for b in v["network"]], [lan])
        self.destroy()

    def test_both_addresses_ipv4_first(self):
        v4, v6 = self.ip(4), self.ip(6)
        v, mark = self.create(ipv4=v4, ipv6=v6)
        rel = self.only_body("POST", "/objects/servers", mark)["relations"]
        self.assertEqual(rel["public_ips"], [{"ipaddr_uuid": v4}, {"ipaddr_uuid": v6}])
        self.assertEqual((v["ipv4"], v["ipv6"]), (v4, v6))
        self.destroy()

    def test_no_address_means_no_public_network_lookup(self):
        lan = self.network()
        _, mark = self.create(networks=[(lan, True)])
        rel = self.only_body("POST", "/objects/servers", mark)["relations"]
        self.assertEqual(rel["networks"], [{"network_uuid": lan, "bootdevice": True}])
        self.assertEqual(self.emu.requests("GET", "/objects/networks", since=mark), [])
        self.destroy()

    def test_wrong_family_is_refused_before_any_create(self):
        v4, v6 = self.ip(4), self.ip(6)
        missing = "00000000-0000-4000-8000-000000000000"
        cases = [(dict(ipv4=v6), "The IP address with UUID %s is not version 4" % v6),
                 (dict(ipv6=v4), "The IP address with UUID %s is not version 6" % v4),
                 (dict(ipv4=missing), "The IP address with UUID %s is not version 4" % missing)]
        for kw, message in cases:
            with self.subTest(kw=kw):
                self.write_main(server_config(**kw))
                mark = self.emu.mark()
                run = self.apply(ok=False)
                self.assert_error(run, message)
                self.assertEqual(self.emu.requests("POST", "/objects/servers", since=mark), [])
                self.assertEqual(self.resources(), {})

    def test_create_options_reach_the_record(self):
        v, mark = self.create(labels=["b", "a"], extra='  availability_zone = "a"\n'
                                                       '  hardware_profile  = "q35"\n')
        body = self.only_body("POST", "/objects/servers", mark)
        self.assertEqual(body["availability_zone"], "a")
        self.assertEqual(body["hardware_profile"], "q35")
        self.assert_labels(body, ["a", "b"])
        self.assertEqual(v["hardware_profile"], "q35")
        self.assertEqual(v["availability_zone"], "a")
        self.destroy()

    def test_console_token_is_never_shown(self):
        self.write_main(server_config(power=True))
        run = self.apply()
        sid = self.values(ADDR)["id"]
        token = self.server(sid).get("console_token")
        self.assertTrue(token, "the emulator reports no console token")
        self.assertTrue(self.resources()[ADDR]["sensitive_values"].get("console_token"))
        for r in (run, self.assert_no_changes(), self.tf("show", "-no-color")):
            self.assertNotIn(token, r.output)
            self.assertNotIn(token, r.log)
        self.destroy()


class ServerUpdateTest(ServerBase):

    def test_lowering_cores_shuts_down_and_powers_on_again(self):
        v, _ = self.create(cores=4, power=True)
        sid = v["id"]
        seq, mark = self.update(cores=2, power=True)
        shutdown = ("PATCH", "/objects/servers/%s/shutdown" % sid)
        change = ("PATCH", "/objects/servers/" + sid)
        power = ("PATCH", "/objects/servers/%s/power" % sid)
        self.assertBefore(seq, shutdown, change)
        self.assertBefore(seq, change, power)
        self.assertEqual(self.only_body(*change, since=mark)["cores"], 2)
        self.assertEqual(self.only_body(*power, since=mark), {"power": True})
        self.assertTrue(self.server(sid)["power"])
        self.assertEqual(self.values(ADDR)["cores"], 2)
        self.destroy()

    def test_lowering_cores_with_power_off_stays_off(self):
        v, _ = self.create(cores=4, power=True)
        sid = v["id"]
        seq, _ = self.update(cores=2, power=False)
        self.assertIn(("PATCH", "/objects/servers/%s/shutdown" % sid), seq)
        self.assertNotIn(("PATCH", "/objects/servers/%s/power" % sid), seq)
        self.assertFalse(self.server(sid)["power"])
        self.assertFalse(self.values(ADDR)["power"])
        self.destroy()

    def test_raising_memory_keeps_it_running(self):
        v, _ = self.create(memory=4, power=True)
        sid = v["id"]
        seq, mark = self.update(memory=8, power=True)
        self.assertEqual(seq.count(("PATCH", "/objects/servers/" + sid)), 1)
        self.assertNotIn(("PATCH", "/objects/servers/%s/shutdown" % sid), seq)
        self.assertNotIn(("PATCH", "/objects/servers/%s/power" % sid), seq)
        self.assertEqual(self.only_body("PATCH", "/objects/servers/" + sid, mark)["memory"], 8)
        self.assertTrue(self.server(sid)["power"])
        self.destroy()

    def test_labels_only(self):
        v, _ = self.create(labels=["one"], power=True)
        sid = v["id"]
        seq, mark = self.update(labels=["one", "two"], power=True)
        writes = [c for c in seq if c[0] != "GET"]
        self.assertEqual(writes, [("PATCH", "/objects/servers/" + sid)])
        body = self.only_body("PATCH", "/objects/servers/" + sid, mark)
        self.assertEqual((body["name"], body["memory"], body["cores"]), ("web", 4, 2))
        self.assert_labels(body, ["one", "two"])
        self.write_main(server_config(power=True))
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual(self.only_body("PATCH", "/objects/servers/" + sid, mark)["labels"], [])
        self.destroy()

    def test_adding_and_removing_an_address(self):
        v4 = self.ip(4)
        public = self.emu.public_network()
        v, _ = self.create(power=True)
        sid = v["id"]
        seq, mark = self.update(ipv4=v4, power=True)
        self.assertBefore(seq, ("PATCH", "/objects/servers/%s/shutdown" % sid),
                          ("POST", "/objects/servers/%s/ips" % sid))
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/ips" % sid, mark), {"object_uuid": v4})
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/networks" % sid, mark),
                         {"bootdevice": False, "object_uuid": public})
        self.assertBefore(seq, ("POST", "/objects/servers/%s/ips" % sid),
                          ("POST", "/objects/servers/%s/networks" % sid))
        self.assertEqual(self.values(ADDR)["ipv4"], v4)
        self.assertTrue(self.server(sid)["power"])

        # A swap detaches the old address before it attaches the new one, so
        # the server never holds two IPv4 addresses; the public network stays.
        other = self.ip(4)
        seq, mark = self.update(ipv4=other, power=True)
        self.assertBefore(seq, ("DELETE", "/objects/servers/%s/ips/%s" % (sid, v4)),
                          ("POST", "/objects/servers/%s/ips" % sid))
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/ips" % sid, mark),
                         {"object_uuid": other})
        self.assertNotIn(("DELETE", "/objects/servers/%s/networks/%s" % (sid, public)), seq)
        rel = self.server(sid).get("relations", {})
        self.assertEqual([i["object_uuid"] for i in rel.get("public_ips") or []], [other])
        self.assertEqual([n["object_uuid"] for n in rel.get("networks") or [] if n.get("public_net")],
                         [public])
        self.assertEqual(self.values(ADDR)["ipv4"], other)
        v4 = other

        seq, _ = self.update(power=True)
        self.assertBefore(seq, ("DELETE", "/objects/servers/%s/ips/%s" % (sid, v4)),
                          ("DELETE", "/objects/servers/%s/networks/%s" % (sid, public)))
        self.assertEqual(self.values(ADDR)["ipv4"], "")
        rel = self.server(sid).get("relations", {})
        self.assertEqual(rel.get("public_ips") or [], [])
        self.assertEqual([n for n in rel.get("networks") or [] if n.get("public_net")], [])
        self.destroy()

    def test_adding_a_network_block(self):
        n1, n2 = self.network("n1"), self.network("n2")
        v, _ = self.create(networks=[(n1, False)])
        sid = v["id"]
        seq, mark = self.update(networks=[(n1, False), (n2, True)])
        self.assertIn(("DELETE", "/objects/servers/%s/networks/%s" % (sid, n1)), seq)
        links = {r["body"]["object_uuid"]: r["body"]["bootdevice"]
                 for r in self.emu.requests("POST", "/objects/servers/%s/networks" % sid, since=mark)}
        self.assertEqual(links, {n1: False, n2: True})
        self.assertBefore(seq, ("DELETE", "/objects/servers/%s/networks/%s" % (sid, n1)),
                          ("POST", "/objects/servers/%s/networks" % sid))
        self.assertEqual({b["object_uuid"] for b in self.values(ADDR)["network"]}, {n1, n2})
        self.destroy()

    def test_isoimage_attach_swap_detach(self):
        a, b = self.emu.isoimage("a.iso"), self.emu.isoimage("b.iso")
        v, _ = self.create()
        sid = v["id"]
        seq, mark = self.update(isoimage=a)
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/isoimages" % sid, mark), {"object_uuid": a})

        # A to B detaches A first, so the server never carries both.
        seq, mark = self.update(isoimage=b)
        self.assertBefore(seq, ("DELETE", "/objects/servers/%s/isoimages/%s" % (sid, a)),
                          ("POST", "/objects/servers/%s/isoimages" % sid))
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/isoimages" % sid, mark), {"object_uuid": b})
        isos = [i["object_uuid"] for i in self.server(sid).get("relations", {}).get("isoimages") or []]
        self.assertEqual(isos, [b])
        self.assertEqual(self.values(ADDR)["isoimage"], b)

        seq, _ = self.update()
        self.assertIn(("DELETE", "/objects/servers/%s/isoimages/%s" % (sid, b)), seq)
        self.assertEqual(self.values(ADDR)["isoimage"], "")
        self.destroy()

    def test_storage_added_removed_and_boot_flag_changed(self):
        boot, extra = self.storage("boot"), self.storage("extra")
        v, _ = self.create(storages=[(boot, True)], power=True)
        sid = v["id"]
        seq, mark = self.update(storages=[(boot, True), (extra, False)], power=True)
        self.assertEqual(self.only_body("POST", "/objects/servers/%s/storages" % sid, mark),
                         {"bootdevice": False, "object_uuid": extra})
        self.assertNotIn(("DELETE", "/objects/servers/%s/storages/%s" % (sid, boot)), seq)

        # Only the flags change (the boot device moves, as a server boots from
        # one storage): each storage is detached and attached again with its
        # new flag, so the platform and the plan agree.
        seq, mark = self.update(storages=[(boot, False), (extra, True)], power=True)
        for u in (boot, extra):
            self.assertIn(("DELETE", "/objects/servers/%s/storages/%s" % (sid, u)), seq)
        links = {r["body"]["object_uuid"]: r["body"]["bootdevice"]
                 for r in self.emu.requests("POST", "/objects/servers/%s/storages" % sid, since=mark)}
        self.assertEqual(links, {boot: False, extra: True})
        self.assertBefore(seq, ("DELETE", "/objects/servers/%s/storages/%s" % (sid, extra)),
                          ("POST", "/objects/servers/%s/storages" % sid))
        flags = {b["object_uuid"]: b["bootdevice"] for b in self.values(ADDR)["storage"]}
        self.assertEqual(flags, {boot: False, extra: True})

        seq, _ = self.update(storages=[(boot, False)], power=True)
        self.assertIn(("DELETE", "/objects/servers/%s/storages/%s" % (sid, extra)), seq)
        self.assertEqual([b["object_uuid"] for b in self.values(ADDR)["storage"]], [boot])
        self.destroy()

    def test_hardware_profile_change_replaces(self):
        v, _ = self.create()
        self.write_main(server_config(extra='  hardware_profile = "nested"\n'))
        self.assertEqual(self.planned_actions(), {ADDR: ["delete", "create"]})
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/servers/" + v["id"], since=mark)), 1)
        self.assertNotEqual(self.values(ADDR)["id"], v["id"])
        self.destroy()


class ServerLifecycleTest(KindCases, ServerBase):
    rtype = "norvane_server"
    address = ADDR
    read_failure = (500, "hypervisor unreachable")
    """Import, drift, failures, validation and delete."""

    def test_import_matches_the_created_state(self):
        boot, lan, v4 = self.storage("boot"), self.network("lan"), self.ip(4)
        created, _ = self.create(storages=[(boot, True)], networks=[(lan, False)], ipv4=v4,
                                 power=True, labels=["imp"])
        self.state_rm(ADDR)
        self.import_(ADDR, created["id"])
        imported = self.values(ADDR)
        self.assert_same_state(created, imported)
        self.assert_no_changes()
        self.destroy()

    def test_validation(self):
        nine = [(self.storage("s%d" % i), False) for i in range(9)]
        cases = [
            (server_config(extra='  hardware_profile = "Q35"\n'),
             "Q35 is not a valid hardware profile. Valid hardware profiles are: "
             "default,legacy,nested,cisco_csr,sophos_utm,f5_bigip,q35"),
            (server_config(extra='  availability_zone = "c"\n'), "a,b"),
            (server_config(cores=0), "cores"),
            (server_config(memory=0), "memory"),
            (server_config(name=""), "name"),
            (server_config(storages=nine), "storage"),
        ]
        for cfg, text in cases:
            with self.subTest(text=text):
                self.write_main(cfg)
                mark = self.emu.mark()
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assertIn(text, flat(run.output), run)
                self.assertEqual(self.emu.requests("POST", "/objects/servers", since=mark), [])
        self.write_main(server_config(extra='  availability_zone = "c"\n'))
        self.assertRegex(self.plan().output, r"\bc\b")

    def test_delete_of_a_running_server_powers_it_off_first(self):
        v, _ = self.create(power=True)
        sid = v["id"]
        mark = self.emu.mark()
        self.destroy()
        seq = self.calls(mark)
        self.assertBefore(seq, ("PATCH", "/objects/servers/%s/power" % sid),
                          ("DELETE", "/objects/servers/" + sid))
        self.assertEqual(self.only_body("PATCH", "/objects/servers/%s/power" % sid, mark), {"power": False})
        self.assertEqual(self.emu.get("servers", sid)[0], 404)

    def test_delete_of_a_server_already_gone_succeeds(self):
        v, _ = self.create()
        self.emu.delete("servers", v["id"])
        self.destroy("-refresh=false")
        self.assertEqual(self.resources(), {})


if __name__ == "__main__":
    unittest.main()
