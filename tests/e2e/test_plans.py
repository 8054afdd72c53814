"""Plans that hold with the real terraform: sets whose members are objects
created in the same apply, and the warning a plan gives when an update
shuts a running server down."""

import unittest

from harness import SSH_KEY, TerraformTest, flat

NEW_OBJECTS = """
resource "norvane_network" "a" {
  name = "lan-a"
}

resource "norvane_network" "b" {
  name = "lan-b"
}

resource "norvane_storage" "boot" {
  name     = "boot"
  capacity = 10
}

resource "norvane_storage" "data" {
  name     = "data"
  capacity = 20
}

resource "norvane_server" "web" {
  name   = "web"
  cores  = 2
  memory = 4
  power  = true

  network {
    object_uuid = norvane_network.a.id
  }
  network {
    object_uuid = norvane_network.b.id
  }
  storage {
    object_uuid = norvane_storage.boot.id
    bootdevice  = true
  }
  storage {
    object_uuid = norvane_storage.data.id
  }
}

resource "norvane_sshkey" "k" {
  name   = "deploy"
  sshkey = "%s"
  labels = [norvane_network.a.id, norvane_network.b.id]
}
""" % SSH_KEY


class UnknownSetMembersTest(TerraformTest):

    def test_one_apply_with_new_objects_in_sets(self):
        self.write_main(NEW_OBJECTS)
        self.apply()
        self.assert_no_changes()
        res = self.resources()
        nets = {res["norvane_network.a"]["values"]["id"], res["norvane_network.b"]["values"]["id"]}
        disks = {res["norvane_storage.boot"]["values"]["id"],
                 res["norvane_storage.data"]["values"]["id"]}
        server = res["norvane_server.web"]["values"]
        self.assertEqual(len(server["network"]), 2, server["network"])
        self.assertEqual({n["object_uuid"] for n in server["network"]}, nets)
        self.assertEqual(len(server["storage"]), 2, server["storage"])
        self.assertEqual({s["object_uuid"] for s in server["storage"]}, disks)
        boot = [s["object_uuid"] for s in server["storage"] if s["bootdevice"]]
        self.assertEqual(boot, [res["norvane_storage.boot"]["values"]["id"]])
        labels = res["norvane_sshkey.k"]["values"]["labels"]
        self.assertEqual(len(labels), 2, labels)
        self.assertEqual(set(labels), nets)
        # The platform holds what the state says.
        status, props = self.emu.get("servers", server["id"])
        self.assertEqual(status, 200)
        self.assertEqual({n["object_uuid"] for n in props["relations"]["networks"]
                          if not n.get("public_net")}, nets)
        self.assertEqual({s["object_uuid"] for s in props["relations"]["storages"]}, disks)
        self.destroy()


def sized_server(memory, power="true", extra=""):
    return ('resource "norvane_server" "web" {\n  name   = "web-1"\n  cores  = 2\n'
            '  memory = %d\n  power  = %s\n%s}\n' % (memory, power, extra))


class ShutdownWarningTest(TerraformTest):

    def test_plan_warns_when_an_update_stops_the_running_server(self):
        self.write_main(sized_server(8))
        self.apply_converged()
        warning = "this change shuts the running server down"

        self.write_main(sized_server(16))
        run = self.assert_changes()
        self.assertNotIn(warning, flat(run.output))

        self.write_main(sized_server(4))
        run = self.assert_changes()
        out = flat(run.output)
        self.assertIn("Warning: norvane_server \"web-1\": this change shuts the running server "
                      "down and starts it again: memory is lowered from 8 to 4", out, run)
        self.assertIn("with norvane_server.web", out, run)
        self.assertIn("The update waits up to 2m (shutdown_timeout) for the guest to shut down, "
                      "and then forces the power off.", out, run)

        self.write_main(sized_server(4, power="false"))
        run = self.assert_changes()
        self.assertIn("this change shuts the running server down and leaves it off: memory is "
                      "lowered from 8 to 4", flat(run.output), run)
        self.apply()

        # Off now: a further change stops nothing.
        self.write_main(sized_server(2, power="false"))
        run = self.assert_changes()
        self.assertNotIn(warning, flat(run.output))
        self.destroy()

    def test_shutdown_timeout_bounds_the_wait_for_a_guest_that_ignores_it(self):
        self.write_main(sized_server(8))
        self.apply_converged()
        # Setting it is an update of its own (the state keeps it).
        self.write_main(sized_server(8, extra='  shutdown_timeout = "3s"\n'))
        self.assertEqual(self.planned_actions(), {"norvane_server.web": ["update"]})
        self.apply_converged()
        self.write_main(sized_server(4, extra='  shutdown_timeout = "3s"\n'))
        run = self.assert_changes()
        self.assertIn("The update waits up to 3s (shutdown_timeout)", flat(run.output), run)

        server = self.values("norvane_server.web")["id"]
        self.emu.control("POST", "/faults", {"action": "ignore_shutdown",
                                             "path": "/objects/servers/" + server, "count": 0})
        mark = self.emu.mark()
        self.apply_converged()
        reqs = [e for e in self.emu.requests(method="PATCH", since=mark)
                if e["path"].startswith("/objects/servers/" + server + "/")]
        paths = [e["path"].rsplit("/", 1)[1] for e in reqs]
        self.assertEqual(paths[:2], ["shutdown", "power"], reqs)
        self.assertEqual(reqs[1]["body"], {"power": False})
        # Forced off once the 3 s have passed, not after the default 2 min.
        waited = (reqs[1]["time_ms"] - reqs[0]["time_ms"]) / 1000.0
        self.assertGreaterEqual(waited, 2.5, reqs)
        self.assertLess(waited, 60, reqs)
        self.assertEqual(self.values("norvane_server.web")["memory"], 4)
        self.destroy()


if __name__ == "__main__":
    unittest.main()
