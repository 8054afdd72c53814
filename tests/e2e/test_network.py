"""norvane_network with the real terraform."""

import unittest

from harness import DEFAULT_LOCATION, SECOND_LOCATION, TerraformTest, hcl_list
from kinds import KindCases


def network_config(name="backend", l2security=None, labels=None, location=None, extra=""):
    lines = ['resource "norvane_network" "n" {', '  name = "%s"' % name]
    if l2security is not None:
        lines.append("  l2security = %s" % ("true" if l2security else "false"))
    if labels is not None:
        lines.append("  labels = %s" % hcl_list(labels))
    if location is not None:
        lines.append('  location_uuid = "%s"' % location)
    return "\n".join(lines) + "\n" + extra + "}\n"


class NetworkTest(KindCases, TerraformTest):
    rtype = "norvane_network"
    address = "norvane_network.n"
    read_failure = (500, "network read failed")

    def create(self, **kw):
        self.write_main(network_config(**kw))
        mark = self.emu.mark()
        self.apply_converged()
        return self.values("norvane_network.n"), mark

    def test_minimal_create(self):
        v, mark = self.create()
        body = self.only_body("POST", "/objects/networks", mark)
        # Protection off and no labels: neither is sent.
        self.assertEqual(body, {"name": "backend", "location_uuid": DEFAULT_LOCATION})
        self.assertFalse(v["l2security"])
        self.assertEqual(v["location_uuid"], DEFAULT_LOCATION)
        _, props = self.emu.get("networks", v["id"])
        for attr in ("status", "network_type", "location_name", "location_country", "location_iata",
                     "create_time", "change_time"):
            self.assertEqual(v[attr], props.get(attr) or "", attr)
        self.assertEqual(v["delete_block"], bool(props.get("delete_block")))
        self.destroy()

    def test_create_with_protection_and_labels(self):
        _, mark = self.create(l2security=True, labels=["z", "y"])
        body = self.only_body("POST", "/objects/networks", mark)
        self.assertIs(body["l2security"], True)
        self.assert_labels(body, ["y", "z"])
        self.destroy()

    def test_changes_in_place_send_the_whole_record(self):
        v, _ = self.create(l2security=True, labels=["a"])
        path = "/objects/networks/" + v["id"]
        steps = [
            (network_config(l2security=True, labels=["a", "b"]),
             {"name": "backend", "l2security": True, "labels": ["a", "b"]}),
            (network_config(l2security=False, labels=["a", "b"]),
             {"name": "backend", "l2security": False, "labels": ["a", "b"]}),
            (network_config(name="renamed"),
             {"name": "renamed", "l2security": False, "labels": []}),
        ]
        for cfg, want in steps:
            with self.subTest(want=want):
                self.write_main(cfg)
                self.assertEqual(self.planned_actions(), {"norvane_network.n": ["update"]})
                mark = self.emu.mark()
                self.apply_converged()
                body = self.only_body("PATCH", path, mark)
                self.assertEqual(sorted(body.get("labels", ["missing"])), sorted(want["labels"]))
                self.assertEqual({k: body.get(k) for k in ("name", "l2security")},
                                 {k: want[k] for k in ("name", "l2security")})
                self.assertEqual(self.values("norvane_network.n")["id"], v["id"])
        self.destroy()

    def test_location_change_replaces(self):
        v, _ = self.create()
        other = SECOND_LOCATION
        self.write_main(network_config(location=other))
        self.assertEqual(self.planned_actions(), {"norvane_network.n": ["delete", "create"]})
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("POST", "/objects/networks", mark)
        self.assertEqual(body["location_uuid"], other)
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/networks/" + v["id"], since=mark)), 1)
        self.assertNotEqual(self.values("norvane_network.n")["id"], v["id"])
        self.destroy()

    def test_import_matches_the_created_state(self):
        created, _ = self.create(l2security=True, labels=["imp"])
        self.state_rm("norvane_network.n")
        self.import_("norvane_network.n", created["id"])
        self.assert_same_state(created, self.values("norvane_network.n"))
        self.assert_no_changes()
        self.destroy()

    def test_delete_retried_until_accepted(self):
        v, _ = self.create()
        path = "/objects/networks/" + v["id"]
        self.emu.fault("DELETE", path, 409, "network still in use", count=1)
        mark = self.emu.mark()
        self.destroy()
        self.assertEqual(len(self.emu.requests("DELETE", path, since=mark)), 2)
        self.assertEqual(self.emu.get("networks", v["id"])[0], 404)

    def test_delete_of_a_network_already_gone_succeeds_at_once(self):
        v, _ = self.create()
        self.emu.delete("networks", v["id"])
        mark = self.emu.mark()
        self.destroy("-refresh=false")
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/networks/" + v["id"], since=mark)), 1)
        self.assertEqual(self.resources(), {})


if __name__ == "__main__":
    unittest.main()
