"""norvane_sshkey with the real terraform: the whole life of a key, the
requests it sends, import, drift and failures."""

import unittest

from harness import TerraformTest, hcl_list, ssh_key_text
from kinds import KindCases

KEY = ssh_key_text(1)
OTHER_KEY = ssh_key_text(2)


def key_config(name="deploy", sshkey=KEY, labels=None):
    lines = ['resource "norvane_sshkey" "k" {', '  name   = "%s"' % name, '  sshkey = "%s"' % sshkey]
    if labels is not None:
        lines.append("  labels = %s" % hcl_list(labels))
    return "\n".join(lines) + "\n}\n"


class SshkeyTest(KindCases, TerraformTest):
    rtype = "norvane_sshkey"
    address = "norvane_sshkey.k"
    read_failure = (500, "storage backend on fire")

    def create(self, **kw):
        self.write_main(key_config(**kw))
        mark = self.emu.mark()
        self.apply_converged()
        return self.values("norvane_sshkey.k"), mark

    def test_create_sends_the_record_and_reads_it_back(self):
        v, mark = self.create(labels=["web", "prod"])
        body = self.only_body("POST", "/objects/sshkeys", mark)
        self.assertEqual(set(body), {"name", "sshkey", "labels"})
        self.assertEqual(body["name"], "deploy")
        self.assertEqual(body["sshkey"], KEY)
        self.assert_labels(body, ["web", "prod"])
        self.assertRegex(v["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        status, props = self.emu.get("sshkeys", v["id"])
        self.assertEqual(status, 200)
        self.assertEqual(props["name"], "deploy")
        self.assertEqual(sorted(v["labels"]), ["prod", "web"])
        self.assertEqual(v["sshkey"], KEY)
        for computed in ("status", "create_time", "change_time"):
            self.assertEqual(v[computed], props.get(computed), computed)
        self.destroy()

    def test_create_without_labels_leaves_them_out(self):
        _, mark = self.create()
        body = self.only_body("POST", "/objects/sshkeys", mark)
        self.assertNotIn("labels", body)
        self.destroy()

    def test_labels_changed_and_removed(self):
        v, _ = self.create(labels=["a", "b"])
        kid = v["id"]
        path = "/objects/sshkeys/" + kid

        self.write_main(key_config(labels=["a", "c"]))
        self.assertEqual(self.planned_actions(), {"norvane_sshkey.k": ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", path, mark)
        # Every change sends the whole record, the unchanged name and key too.
        self.assertEqual(body["name"], "deploy")
        self.assertEqual(body["sshkey"], KEY)
        self.assert_labels(body, ["a", "c"])

        self.write_main(key_config())
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", path, mark)
        self.assertEqual(body["labels"], [])
        v = self.values("norvane_sshkey.k")
        self.assertEqual(v["id"], kid)
        self.assertIn(v["labels"], (None, []))
        _, props = self.emu.get("sshkeys", kid)
        self.assertEqual(props.get("labels") or [], [])
        self.destroy()

    def test_name_and_key_change_in_place(self):
        v, _ = self.create()
        self.write_main(key_config(name="renamed", sshkey=OTHER_KEY))
        self.assertEqual(self.planned_actions(), {"norvane_sshkey.k": ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", "/objects/sshkeys/" + v["id"], mark)
        self.assertEqual((body["name"], body["sshkey"]), ("renamed", OTHER_KEY))
        self.assert_no_request(mark, method="POST", prefix="/objects/sshkeys")
        after = self.values("norvane_sshkey.k")
        self.assertEqual(after["id"], v["id"])
        self.assertEqual((after["name"], after["sshkey"]), ("renamed", OTHER_KEY))
        self.destroy()

    def test_import_matches_the_created_state(self):
        created, _ = self.create(labels=["x"])
        self.state_rm("norvane_sshkey.k")
        self.assertEqual(self.resources(), {})
        run = self.import_("norvane_sshkey.k", created["id"])
        self.assertIn("Import successful", run.stdout)
        imported = self.values("norvane_sshkey.k")
        self.assert_same_state(created, imported)
        self.assert_no_changes()
        self.destroy()

    def test_import_of_a_key_made_elsewhere(self):
        kid = self.emu.create("sshkeys", {"name": "outside", "sshkey": OTHER_KEY, "labels": ["l1"]})
        self.write_main(key_config(name="outside", sshkey=OTHER_KEY, labels=["l1"]))
        self.import_("norvane_sshkey.k", kid)
        v = self.values("norvane_sshkey.k")
        self.assertEqual((v["id"], v["name"], v["sshkey"], v["labels"]), (kid, "outside", OTHER_KEY, ["l1"]))
        self.assert_no_changes()
        self.destroy()

    def test_import_block_as_the_docs_show_it(self):
        kid = self.emu.create("sshkeys", {"name": "outside", "sshkey": OTHER_KEY, "labels": ["l1"]})
        self.write_main(key_config(name="outside", sshkey=OTHER_KEY, labels=["l1"]) +
                        'import {\n  to = norvane_sshkey.k\n  id = "%s"\n}\n' % kid)
        run = self.plan()
        self.assertIn("Plan: 1 to import, 0 to add, 0 to change, 0 to destroy.", run.stdout, run)
        mark = self.emu.mark()
        self.apply()
        self.assert_no_request(mark, method="POST", prefix="/objects/sshkeys")
        v = self.values("norvane_sshkey.k")
        self.assertEqual((v["id"], v["name"], v["labels"]), (kid, "outside", ["l1"]))
        self.assert_no_changes()
        self.destroy()

    def test_read_failing_without_a_message(self):
        v, _ = self.create()
        self.emu.fault("GET", "/objects/sshkeys/" + v["id"], 502, message="", count=0)
        run = self.plan()
        self.assert_error(run, "[Error] statuscode 502 returned: no error message received from server")
        self.emu.clear_faults()
        self.destroy()

    def test_create_refused_leaves_nothing_in_state(self):
        self.write_main(key_config())
        self.emu.fault("POST", "/objects/sshkeys", 409, "key already exists")
        run = self.apply(ok=False)
        self.assert_error(run, "[Error] statuscode 409 returned: key already exists")
        self.assertEqual(self.resources(), {})

    def test_destroy_deletes_the_key(self):
        v, _ = self.create()
        mark = self.emu.mark()
        self.destroy()
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/sshkeys/" + v["id"], since=mark)), 1)
        self.assertEqual(self.emu.get("sshkeys", v["id"])[0], 404)
        self.assertEqual(self.resources(), {})

    def test_destroy_of_a_key_already_gone_succeeds(self):
        v, _ = self.create()
        self.emu.delete("sshkeys", v["id"])
        mark = self.emu.mark()
        # Without a refresh the host still believes in the key and asks for
        # its delete, which finds it gone.
        self.destroy("-refresh=false")
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/sshkeys/" + v["id"], since=mark)), 1)
        self.assertEqual(self.resources(), {})


class SshkeyParallelTest(TerraformTest):
    """One plug-in process serving as many calls at once as the host sends."""

    def test_sixty_keys_at_parallelism_fifty(self):
        n = 60
        self.write_main(
            'resource "norvane_sshkey" "k" {\n  count  = %d\n  name   = "key-${count.index}"\n'
            '  sshkey = "%s"\n}\n' % (n, KEY))
        seeded = self.emu.list("sshkeys")
        mark = self.emu.mark()
        self.apply("-parallelism=50")
        self.assertEqual(len(self.emu.requests("POST", "/objects/sshkeys", since=mark)), n)
        self.assert_no_changes("-parallelism=50")
        res = self.resources()
        ids = {res["norvane_sshkey.k[%d]" % i]["values"]["id"] for i in range(n)}
        self.assertEqual(len(ids), n)
        created = {u: p for u, p in self.emu.list("sshkeys").items() if u not in seeded}
        self.assertEqual(set(created), ids)
        self.assertEqual({p["name"] for p in created.values()}, {"key-%d" % i for i in range(n)})
        self.destroy("-parallelism=50")
        self.assertEqual(self.emu.list("sshkeys"), seeded)


class SshkeyCreateWaitTest(TerraformTest):
    """The one slow case (the client waits its full minute), in a class of
    its own so that it runs beside the others."""

    def test_create_whose_wait_fails_keeps_the_key_in_state(self):
        # The platform accepts the create but never reports its request done:
        # the wait gives up after its minute, and the key, which exists and
        # is the user's, must stay in the state (tainted), not be orphaned.
        self.write_main(key_config())
        self.emu.stall("POST", "/objects/sshkeys")
        run = self.apply(ok=False)
        self.assert_error(run, "Timeout reached when waiting for request")
        res = self.resources()
        self.assertIn("norvane_sshkey.k", res)
        kid = res["norvane_sshkey.k"]["values"]["id"]
        self.assertEqual(self.emu.get("sshkeys", kid)[0], 200)
        self.assertTrue(res["norvane_sshkey.k"].get("tainted"), res["norvane_sshkey.k"])
        # The next apply replaces the tainted key and converges.
        self.assertEqual(self.planned_actions(), {"norvane_sshkey.k": ["delete", "create"]})
        self.apply_converged()
        self.assertEqual(self.emu.get("sshkeys", kid)[0], 404)
        self.destroy()


if __name__ == "__main__":
    unittest.main()
