"""The look-ups of the storage, network, address and SSH-key data sources
with the real terraform: by name, by UUID and by address they return every
attribute that the matching resource holds, and the errors of no match,
several matches and a wrong number of keys."""

import unittest

from harness import DEFAULT_LOCATION, TerraformTest, normalise, ssh_key_text

KINDS = ("storage", "network", "ipv4", "ipv6", "sshkey")

RESOURCES = '''
resource "norvane_storage" "r" {
  name     = "lk-disk"
  capacity = 7
  labels   = ["b", "a"]
}
resource "norvane_network" "r" {
  name       = "lk-net"
  l2security = true
  labels     = ["net"]
}
resource "norvane_ipv4" "r" {
  name        = "lk-v4"
  reverse_dns = "v4.example"
  labels      = ["v4"]
}
resource "norvane_ipv6" "r" {
  name   = "lk-v6"
  labels = ["v6"]
}
resource "norvane_sshkey" "r" {
  name   = "lk-key"
  sshkey = "%s"
  labels = ["k"]
}
''' % ssh_key_text(3)


def lookup(kind, label, key, value):
    return 'data "norvane_%s" "%s" {\n  %s = %s\n}\n' % (kind, label, key, value)


class LookupTest(TerraformTest):

    def test_every_lookup_holds_what_the_resource_holds(self):
        # The keys refer to the resources, so terraform reads the data
        # sources in the same apply, right after the creates.
        config = RESOURCES
        for kind in KINDS:
            config += lookup(kind, "by_uuid", "resource_id", "norvane_%s.r.id" % kind)
            config += lookup(kind, "by_name", "name", "norvane_%s.r.name" % kind)
        for kind in ("ipv4", "ipv6"):
            config += lookup(kind, "by_ip", "ip", "norvane_%s.r.ip" % kind)
        self.write_main(config)
        self.apply()

        state = self.resources()
        looked_up = 0
        for kind in KINDS:
            resource = state["norvane_%s.r" % kind]["values"]
            # What a data source holds: the resource's attributes (but what
            # the platform does not report) and its look-up keys.
            expected = {k: v for k, v in resource.items() if k not in ("template", "timeouts")}
            expected["resource_id"] = resource["id"]
            for by in ("by_uuid", "by_name", "by_ip"):
                address = "data.norvane_%s.%s" % (kind, by)
                if address not in state:
                    continue
                with self.subTest(address=address):
                    got = state[address]["values"]
                    self.assertEqual(sorted(got), sorted(expected))
                    self.assertEqual(normalise(got), normalise(expected))
                    looked_up += 1
        self.assertEqual(looked_up, 12)
        # A look-up by address finds the one address the resource holds.
        self.assertRegex(state["data.norvane_ipv4.by_ip"]["values"]["ip"], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertIn(":", state["data.norvane_ipv6.by_ip"]["values"]["ip"])
        self.assert_no_changes()
        self.destroy()

    def test_lookups_at_plan_time_send_the_list_or_one_get(self):
        e = self.emu
        made = {
            "storage": e.create("storages", {"name": "lk-plan", "capacity": 3,
                                             "location_uuid": DEFAULT_LOCATION}),
            "network": e.create("networks", {"name": "lk-plan", "location_uuid": DEFAULT_LOCATION}),
            "ipv4": e.create("ips", {"family": 4, "name": "lk-plan",
                                     "location_uuid": DEFAULT_LOCATION}),
            "ipv6": e.create("ips", {"family": 6, "name": "lk-plan",
                                     "location_uuid": DEFAULT_LOCATION}),
            "sshkey": e.create("sshkeys", {"name": "lk-plan", "sshkey": ssh_key_text(4)}),
        }
        paths = {"storage": "storages", "network": "networks", "ipv4": "ips", "ipv6": "ips",
                 "sshkey": "sshkeys"}
        for kind, object_uuid in made.items():
            with self.subTest(kind=kind):
                self.write_main(lookup(kind, "d", "name", '"lk-plan"'))
                mark = e.mark()
                self.apply()
                got = self.values("data.norvane_%s.d" % kind)
                self.assertEqual(got["id"], object_uuid)
                self.assertEqual(got["resource_id"], object_uuid)
                self.assertEqual(got["name"], "lk-plan")
                calls = [(r["method"], r["path"]) for r in e.requests(since=mark)
                         if r["path"].startswith("/objects/" + paths[kind])]
                self.assertEqual(calls, [("GET", "/objects/" + paths[kind])])
                self.assert_no_changes()
        # The IPv4 address of the name is the one, though an IPv6 address
        # has the same name; and the address itself finds it as well.
        _, v4 = e.get("ips", made["ipv4"])
        self.write_main(lookup("ipv4", "d", "ip", '"%s"' % v4["ip"]))
        self.apply()
        got = self.values("data.norvane_ipv4.d")
        self.assertEqual((got["id"], got["name"], got["ip"]), (made["ipv4"], "lk-plan", v4["ip"]))

    def test_no_match_names_the_key_and_the_value(self):
        cases = [
            ("storage", "name", "nope", 'No storage found with name = "nope"'),
            ("network", "name", "nope", 'No network found with name = "nope"'),
            ("sshkey", "name", "nope", 'No SSH key found with name = "nope"'),
            ("ipv4", "name", "nope", 'No IPv4 address found with name = "nope"'),
            ("ipv4", "ip", "192.0.2.254", 'No IPv4 address found with ip = "192.0.2.254"'),
            ("ipv6", "ip", "2001:db8::fe", 'No IPv6 address found with ip = "2001:db8::fe"'),
        ]
        for kind, key, value, message in cases:
            with self.subTest(kind=kind, key=key):
                self.write_main(lookup(kind, "d", key, '"%s"' % value))
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, message)

    def test_several_matches_give_the_count_and_the_uuids(self):
        e = self.emu
        bodies = {
            "storages": {"name": "lk-twin", "capacity": 1, "location_uuid": DEFAULT_LOCATION},
            "networks": {"name": "lk-twin", "location_uuid": DEFAULT_LOCATION},
            "ips": {"family": 4, "name": "lk-twin", "location_uuid": DEFAULT_LOCATION},
        }
        cases = [("storage", "storages", "storages"), ("network", "networks", "networks"),
                 ("ipv4", "ips", "IPv4 addresses"), ("sshkey", "sshkeys", "SSH keys")]
        for kind, path, plural in cases:
            with self.subTest(kind=kind):
                if path == "sshkeys":
                    uuids = [e.create(path, {"name": "lk-twin", "sshkey": ssh_key_text(10 + i)})
                             for i in range(3)]
                else:
                    uuids = [e.create(path, bodies[path]) for _ in range(3)]
                self.write_main(lookup(kind, "d", "name", '"lk-twin"'))
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, '3 %s have name = "lk-twin" (%s); look up the one you '
                                       'mean by its resource_id instead'
                                  % (plural, ", ".join(sorted(uuids))))

    def test_exactly_one_key_must_be_given(self):
        some = "0badc0de-0000-4000-8000-000000000000"
        cases = [
            ("storage", {}, "exactly one of name or resource_id must be given, but none is"),
            ("sshkey", {"name": '"a"', "resource_id": '"%s"' % some},
             "exactly one of name or resource_id must be given, not both name and resource_id"),
            ("ipv6", {}, "exactly one of ip, name or resource_id must be given, but none is"),
            ("ipv4", {"ip": '"192.0.2.1"', "name": '"a"', "resource_id": '"%s"' % some},
             "exactly one of ip, name or resource_id must be given, not all of ip, name and "
             "resource_id"),
        ]
        for kind, keys, message in cases:
            with self.subTest(kind=kind, keys=sorted(keys)):
                body = "".join("  %s = %s\n" % kv for kv in sorted(keys.items()))
                self.write_main('data "norvane_%s" "d" {\n%s}\n' % (kind, body))
                mark = self.emu.mark()
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, message)
                self.assertEqual([r for r in self.emu.requests(since=mark)
                                  if r["path"] != "/objects/servers"], [])


if __name__ == "__main__":
    unittest.main()
