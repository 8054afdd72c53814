"""The list data sources, the server look-up and the template record over
protocol 4 with the real Terraform 0.11.14 (see test_terraform011.py for
how that host is found and run): lists of nested records arrive as computed
lists in the host's flat state, sorted, filtered by labels and name, each
element holding what the single look-up holds."""

import unittest

from harness import DEFAULT_LOCATION, flat, ssh_key_text
from test_terraform011 import Tf011Test, require_host  # noqa: F401 (run.py asks for the host)

# list data source, result attribute, the single look-up (by UUID), API path.
LISTS = [
    ("norvane_servers", "servers", "norvane_server", "servers"),
    ("norvane_storages", "storages", "norvane_storage", "storages"),
    ("norvane_networks", "networks", "norvane_network", "networks"),
    ("norvane_ipv4s", "ipv4s", "norvane_ipv4", "ips"),
    ("norvane_ipv6s", "ipv6s", "norvane_ipv6", "ips"),
    ("norvane_sshkeys", "sshkeys", "norvane_sshkey", "sshkeys"),
    ("norvane_templates", "templates", None, "templates"),
]
MOVING = ("usage_in_minutes", "usage_in_minutes_cores", "usage_in_minutes_memory",
          "current_price")


class Tf011ListTest(Tf011Test):

    def make(self, list_type, name, labels, n):
        e = self.emu
        body = {"name": name, "labels": labels}
        if list_type == "norvane_templates":
            body.update(status="active", create_time="2026-01-02T03:04:05Z",
                        change_time="2026-01-03T03:04:05Z")
            return e.control("POST", "/objects/templates", body)["object_uuid"]
        if list_type == "norvane_sshkeys":
            body["sshkey"] = ssh_key_text(60 + n)
            return e.create("sshkeys", body)
        body["location_uuid"] = DEFAULT_LOCATION
        path = {"norvane_servers": "servers", "norvane_storages": "storages",
                "norvane_networks": "networks"}.get(list_type, "ips")
        if list_type == "norvane_servers":
            body.update(cores=1, memory=1)
        elif list_type == "norvane_storages":
            body["capacity"] = 1
        elif path == "ips":
            body["family"] = 4 if list_type == "norvane_ipv4s" else 6
        return e.create(path, body)

    def test_lists_by_labels_and_name(self):
        made = {}
        for n, (list_type, _, _, _) in enumerate(LISTS):
            made[list_type] = {
                "b": self.make(list_type, "l11-b", ["x", "y"], 3 * n),
                "a": self.make(list_type, "l11-a", ["x", "y", "z"], 3 * n + 1),
                "c": self.make(list_type, "l11-c", ["y"], 3 * n + 2),
            }
        body = ""
        for list_type, attribute, single, _ in LISTS:
            body += ('data "%s" "xy" {\n  labels = ["y", "x"]\n}\n'
                     'data "%s" "named" {\n  name = "l11-c"\n}\n'
                     'data "%s" "nobody" {\n  labels = ["nobody"]\n}\n'
                     'output "%s_first" {\n  value = "${data.%s.xy.%s.0.name}"\n}\n'
                     % (list_type, list_type, list_type, attribute, list_type, attribute))
            if single:
                body += 'data "%s" "a" {\n  resource_id = "%s"\n}\n' % (
                    single, made[list_type]["a"])
        body += 'data "norvane_server" "by_name" {\n  name = "l11-b"\n}\n'
        self.write_main(body)
        run = self.apply()

        for list_type, attribute, single, path in LISTS:
            with self.subTest(list=list_type):
                ours = made[list_type]
                xy = self.attrs("data.%s.xy" % list_type)
                self.assertEqual(xy["%s.#" % attribute], "2")
                self.assertEqual((xy["%s.0.resource_id" % attribute],
                                  xy["%s.1.resource_id" % attribute]), (ours["a"], ours["b"]))
                self.assertEqual((xy["%s.0.name" % attribute], xy["%s.1.name" % attribute]),
                                 ("l11-a", "l11-b"))
                self.assertEqual(xy["%s.0.labels.#" % attribute], "3")
                self.assertIn("%s_first = l11-a" % attribute, run.stdout)
                named = self.attrs("data.%s.named" % list_type)
                self.assertEqual(named["%s.#" % attribute], "1")
                self.assertEqual(named["%s.0.resource_id" % attribute], ours["c"])
                self.assertEqual(self.attrs("data.%s.nobody" % list_type)["%s.#" % attribute],
                                 "0")
                if single is None:
                    record = self.api_record("templates", ours["a"])
                    for k in ("status", "create_time", "change_time"):
                        self.assertEqual(xy["%s.0.%s" % (attribute, k)], record[k], k)
                    continue
                # The first element is, attribute for attribute, the single
                # look-up of the same object.
                one = self.attrs("data.%s.a" % single)
                prefix = "%s.0." % attribute
                element = {k[len(prefix):]: v for k, v in xy.items() if k.startswith(prefix)}
                want = {k: v for k, v in one.items() if k != "id"}
                self.assertEqual(sorted(element), sorted(want))
                for k, v in want.items():
                    if k not in MOVING:
                        self.assertEqual(element[k], v, k)
        server = self.attrs("data.norvane_server.by_name")
        self.assertEqual((server["id"], server["resource_id"], server["cores"], server["memory"]),
                         (made["norvane_servers"]["b"],) * 2 + ("1", "1"))
        self.assertFalse([k for k in server if "console_token" in k])
        self.assert_plan({})

    def test_server_lookup_errors(self):
        e = self.emu
        twins = sorted(e.create("servers", {"name": "l11-twin", "cores": 1, "memory": 1,
                                            "location_uuid": DEFAULT_LOCATION})
                       for _ in range(2))
        cases = [
            ('name = "l11-none"', 'No server found with name = "l11-none"'),
            ('name = "l11-twin"', '2 servers have name = "l11-twin" (%s); look up the one you '
                                  'mean by its resource_id instead' % ", ".join(twins)),
            ('', "exactly one of name or resource_id must be given, but none is"),
        ]
        for keys, message in cases:
            with self.subTest(keys=keys):
                self.write_main('data "norvane_server" "d" {\n  %s\n}\n' % keys)
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assertIn(message, flat(run.output), run)

    def test_template_record(self):
        name, uuid = sorted(self.emu.templates().items())[0]
        self.write_main('data "norvane_template" "t" {\n  name = "%s"\n}\n' % name)
        self.apply()
        a = self.attrs("data.norvane_template.t")
        record = self.api_record("templates", uuid)
        self.assertEqual((a["id"], a["resource_id"]), (uuid, uuid))
        for k in ("name", "status", "create_time", "change_time"):
            self.assertEqual(a[k], record[k], k)
        self.assertEqual(a["labels.#"], str(len(record["labels"])))
        self.assert_plan({})


if __name__ == "__main__":
    unittest.main()
