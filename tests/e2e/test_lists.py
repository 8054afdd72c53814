"""The server look-up, the whole template record and the seven list data
sources with the real terraform (protocol 5): what each finds, by name and
by labels, in which order, the errors of none and several, and that every
list element holds what the single look-up holds."""

import unittest

from harness import DEFAULT_LOCATION, TerraformTest, normalise, ssh_key_text

# list data source, its result attribute, the single look-up, the API path.
LISTS = [
    ("norvane_servers", "servers", "norvane_server", "servers"),
    ("norvane_storages", "storages", "norvane_storage", "storages"),
    ("norvane_networks", "networks", "norvane_network", "networks"),
    ("norvane_ipv4s", "ipv4s", "norvane_ipv4", "ips"),
    ("norvane_ipv6s", "ipv6s", "norvane_ipv6", "ips"),
    ("norvane_sshkeys", "sshkeys", "norvane_sshkey", "sshkeys"),
    ("norvane_templates", "templates", "norvane_template", "templates"),
]

# The counters that follow the clock between two reads of the same object.
MOVING = ("usage_in_minutes", "usage_in_minutes_cores", "usage_in_minutes_memory",
          "current_price")


def steady(values):
    return normalise({k: v for k, v in values.items() if k not in MOVING})


class ListTest(TerraformTest):

    def make(self, list_type, name, labels, n=0):
        """One object of `list_type`'s kind, made on the platform directly."""
        e = self.emu
        body = {"name": name, "labels": labels}
        if list_type == "norvane_templates":
            body.update(status="active", create_time="2026-01-02T03:04:05Z",
                        change_time="2026-01-03T03:04:05Z")
            uuid = e.control("POST", "/objects/templates", body)["object_uuid"]
            self.addCleanup(self.quietly, e.control, "DELETE", "/objects/templates/" + uuid)
            return uuid
        if list_type == "norvane_sshkeys":
            body["sshkey"] = ssh_key_text(40 + n)
            return e.create("sshkeys", body)
        body["location_uuid"] = DEFAULT_LOCATION
        if list_type == "norvane_servers":
            body.update(cores=1, memory=1)
        elif list_type == "norvane_storages":
            body["capacity"] = 1
        elif list_type in ("norvane_ipv4s", "norvane_ipv6s"):
            body["family"] = 4 if list_type == "norvane_ipv4s" else 6
        path = {"norvane_servers": "servers", "norvane_storages": "storages",
                "norvane_networks": "networks"}.get(list_type, "ips")
        return e.create(path, body)

    @staticmethod
    def quietly(f, *args):
        try:
            f(*args)
        except Exception:  # already gone
            pass

    def test_lists_keep_every_label_and_the_name_sorted_with_the_single_lookups_records(self):
        made = {}
        for n, (list_type, _, _, _) in enumerate(LISTS):
            # Made out of order: the list sorts by name, then UUID.
            made[list_type] = {
                "b": self.make(list_type, "ls-b", ["x", "y"], 3 * n),
                "a": self.make(list_type, "ls-a", ["z", "y", "x"], 3 * n + 1),
                "c": self.make(list_type, "ls-c", ["y"], 3 * n + 2),
            }
        # The addresses of each family have the names and labels of the
        # other family's: each list keeps to its own.

        config = ""
        for list_type, _, single, _ in LISTS:
            config += ('data "%s" "xy" {\n  labels = ["y", "x"]\n}\n'
                       'data "%s" "named" {\n  name = "ls-c"\n}\n'
                       'data "%s" "both" {\n  name   = "ls-a"\n  labels = ["z"]\n}\n'
                       'data "%s" "nobody" {\n  labels = ["x", "nobody"]\n}\n'
                       % (list_type, list_type, list_type, list_type))
            if single != "norvane_template":
                for key in ("a", "b"):
                    config += 'data "%s" "%s" {\n  resource_id = "%s"\n}\n' % (
                        single, key, made[list_type][key])
        self.write_main(config)
        mark = self.emu.mark()
        self.apply()
        state = self.resources()

        for list_type, attribute, single, path in LISTS:
            with self.subTest(list=list_type):
                ours = made[list_type]
                xy = state["data.%s.xy" % list_type]["values"][attribute]
                self.assertEqual([e["name"] for e in xy], ["ls-a", "ls-b"])
                self.assertEqual([e["resource_id"] for e in xy], [ours["a"], ours["b"]])
                other = {"norvane_ipv4s": "norvane_ipv6s", "norvane_ipv6s": "norvane_ipv4s"}
                if list_type in other:
                    theirs = set(made[other[list_type]].values())
                    for data in ("xy", "named", "both"):
                        found = state["data.%s.%s" % (list_type, data)]["values"][attribute]
                        self.assertFalse(theirs & {e["resource_id"] for e in found}, data)
                named = state["data.%s.named" % list_type]["values"][attribute]
                self.assertEqual([e["resource_id"] for e in named], [ours["c"]])
                both = state["data.%s.both" % list_type]["values"][attribute]
                self.assertEqual([e["resource_id"] for e in both], [ours["a"]])
                self.assertEqual(state["data.%s.nobody" % list_type]["values"][attribute], [])
                self.assertEqual(normalise(xy[0]["labels"]), ["x", "y", "z"])

                if single == "norvane_template":
                    # The whole record, as the platform holds it.
                    _, record = self.emu.get("templates", ours["a"])
                    for k in ("name", "status", "create_time", "change_time"):
                        self.assertEqual(xy[0][k], record[k], k)
                    self.assertEqual(sorted(xy[0]),
                                     sorted(["resource_id", "name", "status", "create_time",
                                             "change_time", "labels"]))
                    continue
                # Each element is what the single look-up holds.
                for element, key in zip(xy, ("a", "b")):
                    one = dict(state["data.%s.%s" % (single, key)]["values"])
                    del one["id"]
                    self.assertEqual(sorted(element), sorted(one))
                    self.assertEqual(steady(element), steady(one))
                if list_type == "norvane_servers":
                    self.assertNotIn("console_token", xy[0])

        # One GET of each kind's list per list read, and nothing else of
        # the kind but the single look-ups by UUID.
        gets = [r["path"] for r in self.emu.requests(since=mark) if r["method"] == "GET"]
        self.assertEqual(gets.count("/objects/templates"), 4)
        self.assertEqual(gets.count("/objects/storages"), 4)
        self.assertEqual(gets.count("/objects/ips"), 8)
        self.assert_no_changes()

    def test_a_name_that_several_share_lists_them_all_by_uuid(self):
        twins = sorted(self.make("norvane_networks", "ls-twin", []) for _ in range(3))
        self.write_main('data "norvane_networks" "t" {\n  name = "ls-twin"\n}\n'
                        'output "ids" {\n  value = data.norvane_networks.t.networks[*].resource_id\n}\n')
        self.apply()
        self.assertEqual([e["resource_id"] for e in self.values("data.norvane_networks.t")["networks"]],
                         twins)
        self.assert_no_changes()

    def test_a_list_follows_the_platform_and_keeps_its_identifier(self):
        self.write_main('data "norvane_sshkeys" "k" {\n  labels = ["team"]\n}\n')
        self.apply()
        first = self.values("data.norvane_sshkeys.k")
        self.assertEqual(first["sshkeys"], [])
        made = self.make("norvane_sshkeys", "ls-key", ["team", "more"])
        self.apply()
        second = self.values("data.norvane_sshkeys.k")
        self.assertEqual([e["resource_id"] for e in second["sshkeys"]], [made])
        self.assertEqual(second["id"], first["id"])
        # An empty name is refused before any request.
        self.write_main('data "norvane_sshkeys" "k" {\n  name = ""\n}\n')
        mark = self.emu.mark()
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, "name must not be empty")
        self.assertEqual([r for r in self.emu.requests(since=mark)
                          if r["path"].startswith("/objects/sshkeys")], [])


class ServerLookupTest(TerraformTest):

    def test_the_server_lookup_holds_what_the_resource_holds_but_the_console_token(self):
        self.write_main('''
resource "norvane_storage" "boot" {
  name     = "sl-boot"
  capacity = 3
}
resource "norvane_network" "n" {
  name = "sl-net"
}
resource "norvane_ipv4" "v4" {
  name = "sl-v4"
}
resource "norvane_server" "r" {
  name   = "sl-web"
  cores  = 2
  memory = 2
  power  = true
  labels = ["web", "a"]
  storage {
    object_uuid = norvane_storage.boot.id
    bootdevice  = true
  }
  network {
    object_uuid = norvane_network.n.id
  }
  ipv4 = norvane_ipv4.v4.id
}
data "norvane_server" "by_uuid" {
  resource_id = norvane_server.r.id
}
data "norvane_server" "by_name" {
  name = norvane_server.r.name
}
''')
        self.apply()
        state = self.resources()
        resource = state["norvane_server.r"]["values"]
        expected = {k: v for k, v in resource.items() if k not in ("console_token", "timeouts")}
        expected["resource_id"] = resource["id"]
        for address in ("data.norvane_server.by_uuid", "data.norvane_server.by_name"):
            with self.subTest(address=address):
                got = state[address]["values"]
                self.assertNotIn("console_token", got)
                self.assertEqual(sorted(got), sorted(expected))
                self.assertEqual(steady(got), steady(expected))
        self.assertTrue(state["data.norvane_server.by_uuid"]["values"]["power"])
        self.assertEqual(len(state["data.norvane_server.by_uuid"]["values"]["storage"]), 1)
        self.assert_no_changes()
        self.destroy()

    def test_none_several_and_the_number_of_keys(self):
        e = self.emu
        twins = sorted(e.create("servers", {"name": "sl-twin", "cores": 1, "memory": 1,
                                            "location_uuid": DEFAULT_LOCATION})
                       for _ in range(2))
        some = "0badc0de-0000-4000-8000-000000000000"
        cases = [
            ({"name": '"sl-nope"'}, 'No server found with name = "sl-nope"'),
            ({"name": '"sl-twin"'}, '2 servers have name = "sl-twin" (%s); look up the one '
                                    'you mean by its resource_id instead' % ", ".join(twins)),
            ({}, "exactly one of name or resource_id must be given, but none is"),
            ({"name": '"sl-twin"', "resource_id": '"%s"' % twins[0]},
             "exactly one of name or resource_id must be given, not both name and resource_id"),
            ({"resource_id": '"%s"' % some}, "[Error] statuscode 404 returned:"),
        ]
        for keys, message in cases:
            with self.subTest(keys=sorted(keys)):
                body = "".join("  %s = %s\n" % kv for kv in sorted(keys.items()))
                self.write_main('data "norvane_server" "d" {\n%s}\n' % body)
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, message)

    def test_the_template_lookup_returns_the_whole_record(self):
        name, uuid = sorted(self.emu.templates().items())[0]
        self.write_main('data "norvane_template" "t" {\n  name = "%s"\n}\n' % name)
        self.apply()
        got = self.values("data.norvane_template.t")
        _, record = self.emu.get("templates", uuid)
        self.assertEqual(got["id"], uuid)
        self.assertEqual(got["resource_id"], uuid)
        for k in ("name", "status", "create_time", "change_time"):
            self.assertEqual(got[k], record[k], k)
            self.assertTrue(got[k], k)
        self.assertEqual(normalise(got["labels"]), normalise(record["labels"]))
        self.assert_no_changes()


if __name__ == "__main__":
    unittest.main()
