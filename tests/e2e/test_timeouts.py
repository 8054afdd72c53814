"""The `timeouts` block with the real terraform: a create or update that
outlasts its timeout fails with an error naming the object, the operation
and the limit, and keeps what exists in the state; a state written before
the block had create and update plans no change."""

import json
import os
import unittest

from harness import TerraformTest, ssh_key_text

# One object of every kind whose create waits, each with a short create
# timeout.
STALLED = """
resource "norvane_sshkey" "k" {
  name   = "slow-key"
  sshkey = "%s"
  timeouts {
    create = "2s"
  }
}

resource "norvane_storage" "s" {
  name     = "slow-disk"
  capacity = 10
  timeouts {
    create = "2s"
  }
}

resource "norvane_network" "n" {
  name = "slow-lan"
  timeouts {
    create = "2s"
  }
}

resource "norvane_ipv4" "a" {
  name = "slow-v4"
  timeouts {
    create = "2s"
  }
}

resource "norvane_server" "web" {
  name   = "slow-web"
  cores  = 1
  memory = 1
  timeouts {
    create = "2s"
  }
}
""" % ssh_key_text(7)

STALLED_ADDRESSES = {
    "norvane_sshkey.k": ("sshkeys", "slow-key"),
    "norvane_storage.s": ("storages", "slow-disk"),
    "norvane_network.n": ("networks", "slow-lan"),
    "norvane_ipv4.a": ("ips", "slow-v4"),
    "norvane_server.web": ("servers", "slow-web"),
}


class CreateTimeoutTest(TerraformTest):

    def test_a_create_stalled_past_its_timeout_fails_tainted(self):
        self.write_main(STALLED)
        # Every create is accepted, and its request never reports done.
        self.emu.control("POST", "/faults", {"action": "stall", "method": "POST",
                                             "path": "/objects/", "count": 0})
        run = self.apply(ok=False)
        res = self.resources()
        for address, (kind, name) in STALLED_ADDRESSES.items():
            with self.subTest(address):
                self.assertIn(address, res)
                oid = res[address]["values"]["id"]
                rtype = address.split(".")[0]
                self.assert_error(run, '%s "%s" (%s): create did not finish within 2s:'
                                  % (rtype, name, oid))
                # The object exists and is kept, tainted, not orphaned.
                self.assertEqual(self.emu.get(kind, oid)[0], 200)
                self.assertTrue(res[address].get("tainted"), res[address])
        # Once the platform is well again, the next apply replaces them all.
        self.emu.clear_faults()
        self.assertEqual(self.planned_actions(),
                         {a: ["delete", "create"] for a in STALLED_ADDRESSES})
        self.apply_converged()
        self.destroy()
        self.assertEqual(self.resources(), {})

    def test_a_create_timeout_longer_than_the_wait_lets_a_slow_request_finish(self):
        # Requests finish after 3 s, which the 60 s wait would allow as well;
        # with create = "1s" the same key fails, with "10s" it is made.
        self.emu.control("PATCH", "/settings", {"request_delay": 3})
        for limit, ok in (("1s", False), ("10s", True)):
            with self.subTest(limit):
                self.write_main('resource "norvane_sshkey" "k" {\n  name   = "k"\n'
                                '  sshkey = "%s"\n  timeouts {\n    create = "%s"\n  }\n}\n'
                                % (ssh_key_text(8), limit))
                run = self.apply(ok=ok)
                if not ok:
                    self.assert_error(run, "create did not finish within 1s")
        self.emu.control("PATCH", "/settings", {"request_delay": 0})
        self.assert_no_changes()
        self.destroy()

    def test_a_timeout_that_is_no_duration_is_refused(self):
        self.write_main('resource "norvane_sshkey" "k" {\n  name   = "k"\n  sshkey = "%s"\n'
                        '  timeouts {\n    create = "soon"\n  }\n}\n' % ssh_key_text(9))
        run = self.plan()
        self.assert_error(run, 'timeouts.create: invalid duration "soon"')


class UpdateTimeoutTest(TerraformTest):

    def test_a_power_on_past_the_update_timeout_fails_clearly(self):
        body = ('resource "norvane_server" "web" {\n  name   = "web"\n  cores  = 1\n'
                '  memory = 1\n  power  = %s\n  timeouts {\n    update = "2s"\n  }\n}\n')
        self.write_main(body % "false")
        self.apply_converged()
        sid = self.values("norvane_server.web")["id"]
        # The power switch takes effect far later than the update allows.
        self.emu.control("PATCH", "/settings", {"power_delay": 30})
        self.write_main(body % "true")
        run = self.apply(ok=False)
        self.assert_error(run, 'norvane_server "web" (%s): update did not finish within 2s: '
                          'starting the server failed' % sid)
        # The server stays in the state, as not running, so the next plan
        # proposes the power-on again.
        self.assertFalse(self.values("norvane_server.web")["power"])
        self.emu.control("PATCH", "/settings", {"power_delay": 0})
        self.assertEqual(self.planned_actions(), {"norvane_server.web": ["update"]})


class OlderStateTest(TerraformTest):
    """States written before the block had create and update: storages with
    only `delete` in their block (or none), keys and servers without the
    block at all. With the configuration unchanged, nothing changes."""

    CONFIG = """
resource "norvane_storage" "with_delete" {
  name     = "kept"
  capacity = 10
  timeouts {
    delete = "5m"
  }
}

resource "norvane_storage" "plain" {
  name     = "plain"
  capacity = 10
}

resource "norvane_sshkey" "k" {
  name   = "old"
  sshkey = "%s"
}

resource "norvane_server" "web" {
  name   = "old-web"
  cores  = 1
  memory = 1
}
""" % ssh_key_text(10)

    def rewrite_state(self, change):
        path = os.path.join(self.dir, "terraform.tfstate")
        with open(path) as f:
            state = json.load(f)
        for r in state["resources"]:
            for inst in r["instances"]:
                change(r["type"], r["name"], inst["attributes"])
        state["serial"] += 1
        with open(path, "w") as f:
            json.dump(state, f, indent=2)

    def test_a_state_without_create_and_update_timeouts_plans_no_change(self):
        self.write_main(self.CONFIG)
        self.apply_converged()

        def older(rtype, name, attrs):
            if rtype == "norvane_storage" and name == "with_delete":
                attrs["timeouts"] = {"delete": "5m"}
            elif rtype == "norvane_storage":
                attrs["timeouts"] = None
            else:
                attrs.pop("timeouts", None)
        self.rewrite_state(older)
        mark = self.emu.mark()
        self.assert_no_changes()
        # Nothing but reads went to the API.
        self.assertEqual({e["method"] for e in self.emu.requests(since=mark)}, {"GET"})
        # Adding create and update timeouts changes the state alone: the
        # plan holds them as written, and the apply sends nothing.
        self.write_main(self.CONFIG.replace('delete = "5m"', 'delete = "5m"\n    create = "2m"'))
        self.assertEqual(self.planned_actions(), {"norvane_storage.with_delete": ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual({e["method"] for e in self.emu.requests(since=mark)}, {"GET"})
        self.assertEqual(self.values("norvane_storage.with_delete")["timeouts"],
                         {"create": "2m", "delete": "5m"})
        self.apply()
        self.destroy()


if __name__ == "__main__":
    unittest.main()
