"""norvane_ipv4 and norvane_ipv6 with the real terraform: one set of cases,
run once per address family."""

import ipaddress
import unittest

from harness import DEFAULT_LOCATION, SECOND_LOCATION, TerraformTest, hcl_list
from kinds import KindCases


class AddressCases(KindCases):
    family = 0
    read_failure = (503, "maintenance")

    def config(self, name=None, failover=None, reverse_dns=None, labels=None, location=None):
        lines = ['resource "%s" "a" {' % self.rtype]
        if name is not None:
            lines.append('  name = "%s"' % name)
        if failover is not None:
            lines.append("  failover = %s" % ("true" if failover else "false"))
        if reverse_dns is not None:
            lines.append('  reverse_dns = "%s"' % reverse_dns)
        if labels is not None:
            lines.append("  labels = %s" % hcl_list(labels))
        if location is not None:
            lines.append('  location_uuid = "%s"' % location)
        return "\n".join(lines) + "\n}\n"

    def create(self, **kw):
        self.write_main(self.config(**kw))
        mark = self.emu.mark()
        self.apply_converged()
        return self.values(self.address), mark

    def test_bare_create(self):
        v, mark = self.create()
        body = self.only_body("POST", "/objects/ips", mark)
        self.assertEqual(body, {"family": self.family, "location_uuid": DEFAULT_LOCATION})
        ip = ipaddress.ip_address(v["ip"])
        self.assertEqual(ip.version, self.family)
        _, props = self.emu.get("ips", v["id"])
        self.assertEqual(props["family"], self.family)
        for attr in ("prefix", "status", "reverse_dns", "location_name", "create_time", "change_time"):
            self.assertEqual(v[attr], props.get(attr) or "", attr)
        self.assertFalse(v["failover"])
        self.destroy()

    def test_create_with_everything(self):
        v, mark = self.create(name="front", failover=True, reverse_dns="front.example.test",
                              labels=["l1", "l2"])
        body = self.only_body("POST", "/objects/ips", mark)
        # Both families send the name at create (the IPv6 create does too, so
        # the platform and the configuration agree from the start).
        self.assertEqual(body["name"], "front")
        self.assertIs(body["failover"], True)
        self.assertEqual(body["reverse_dns"], "front.example.test")
        self.assertEqual(body["family"], self.family)
        self.assert_labels(body, ["l1", "l2"])
        _, props = self.emu.get("ips", v["id"])
        self.assertEqual(props.get("name"), "front")
        self.assertEqual(v["reverse_dns"], "front.example.test")
        self.destroy()

    def test_changes_in_place(self):
        v, _ = self.create(name="n1", failover=True, labels=["a"])
        path = "/objects/ips/" + v["id"]
        steps = [
            (dict(name="n1", failover=True, labels=["a", "b"]), {"name": "n1", "failover": True}),
            (dict(name="n1", failover=False, labels=["a", "b"]), {"name": "n1", "failover": False}),
            (dict(name="n2"), {"name": "n2", "failover": False}),
        ]
        for kw, want in steps:
            with self.subTest(kw=kw):
                self.write_main(self.config(**kw))
                self.assertEqual(self.planned_actions(), {self.address: ["update"]})
                mark = self.emu.mark()
                self.apply_converged()
                body = self.only_body("PATCH", path, mark)
                self.assertEqual({k: body.get(k) for k in want}, want)
                self.assert_labels(body, kw.get("labels", []))
        self.assertEqual(self.values(self.address)["id"], v["id"])
        self.destroy()

    def test_platform_reverse_dns_is_kept(self):
        # reverse_dns is optional and computed: left out, it takes what the
        # platform reports and a change elsewhere does not try to clear it.
        v, _ = self.create(name="keep")
        _, before = self.emu.get("ips", v["id"])
        platform_ptr = before.get("reverse_dns") or ""
        self.assertEqual(v["reverse_dns"], platform_ptr)
        self.write_main(self.config(name="keep", labels=["x"]))
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", "/objects/ips/" + v["id"], mark)
        # The update sends what the state holds: the platform's own entry, or
        # no key at all when it has none.
        self.assertEqual(body.get("reverse_dns", ""), platform_ptr)
        _, props = self.emu.get("ips", v["id"])
        self.assertEqual(props.get("reverse_dns") or "", platform_ptr)
        self.assertEqual(self.values(self.address)["reverse_dns"], platform_ptr)
        self.destroy()

    def test_location_change_replaces(self):
        v, _ = self.create()
        other = SECOND_LOCATION
        self.write_main(self.config(location=other))
        self.assertEqual(self.planned_actions(), {self.address: ["delete", "create"]})
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual(self.only_body("POST", "/objects/ips", mark)["location_uuid"], other)
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/ips/" + v["id"], since=mark)), 1)
        self.destroy()

    def test_import_matches_the_created_state(self):
        created, mark = self.create(name="named", failover=True, labels=["imp"])
        # Both families send the name at create.
        self.assertEqual(self.only_body("POST", "/objects/ips", mark)["name"], "named")
        self.assertEqual(self.emu.get("ips", created["id"])[1]["name"], "named")
        self.state_rm(self.address)
        self.import_(self.address, created["id"])
        imported = self.values(self.address)
        self.assertEqual(imported["name"], "named")
        self.assert_same_state(created, imported)
        self.assert_no_changes()
        self.destroy()

    def test_name_follows_the_platform(self):
        v, _ = self.create(name="front")
        # Renamed outside terraform: the plan puts the configured name back.
        self.emu.api("PATCH", "/objects/ips/" + v["id"], {"name": "renamed-outside"}, expect=204)
        self.assertEqual(self.planned_actions(), {self.address: ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual(self.only_body("PATCH", "/objects/ips/" + v["id"], mark)["name"], "front")
        # Left out of the configuration, the platform's name is kept: no change.
        self.write_main(self.config())
        self.assert_no_changes()
        self.assertEqual(self.values(self.address)["name"], "front")
        self.destroy()

    def test_replacing_a_held_address_ends_at_once(self):
        server = ('resource "norvane_server" "srv" {\n  name   = "holder"\n  cores  = 1\n'
                  '  memory = 1\n  ipv%d   = %s.id\n}\n' % (self.family, self.address))
        self.write_main(self.config() + server)
        self.apply_converged()
        old = self.values(self.address)["id"]
        srv = self.values("norvane_server.srv")["id"]
        # A new location replaces the address, whose server stays.
        self.write_main(self.config(location=SECOND_LOCATION) + server)
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, 'cannot delete IP address %s: it is still attached to server '
                               '"holder" (%s), which is not being deleted' % (old, srv))
        # Refused twice, one pause apart, then given up.
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/ips/" + old, since=mark)), 2)
        self.write_main(self.config() + server)
        self.destroy()

    def test_delete_retried_then_gone(self):
        v, _ = self.create()
        path = "/objects/ips/" + v["id"]
        self.emu.fault("DELETE", path, 409, "address in use", count=1)
        mark = self.emu.mark()
        self.destroy()
        self.assertEqual(len(self.emu.requests("DELETE", path, since=mark)), 2)
        self.assertEqual(self.emu.get("ips", v["id"])[0], 404)

    def test_delete_of_an_address_already_gone_succeeds_at_once(self):
        v, _ = self.create()
        self.emu.delete("ips", v["id"])
        mark = self.emu.mark()
        self.destroy("-refresh=false")
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/ips/" + v["id"], since=mark)), 1)


class Ipv4Test(AddressCases, TerraformTest):
    family = 4
    rtype = "norvane_ipv4"
    address = "norvane_ipv4.a"


class Ipv6Test(AddressCases, TerraformTest):
    family = 6
    rtype = "norvane_ipv6"
    address = "norvane_ipv6.a"


if __name__ == "__main__":
    unittest.main()
