"""norvane_storage with the real terraform: empty and template storages,
the storage-class check, in-place changes, replacement, import, drift and the
retried delete."""

import unittest

from harness import DEFAULT_LOCATION, SECOND_LOCATION, TerraformTest, hcl_list, ssh_key_text
from kinds import KindCases

PASSWORD = "Sup3r-Secret-Passw0rd-e2e"


def storage_config(name="data", capacity=10, extra="", labels=None):
    lines = ['resource "norvane_storage" "s" {', '  name     = "%s"' % name,
             "  capacity = %d" % capacity]
    if labels is not None:
        lines.append("  labels   = %s" % hcl_list(labels))
    return "\n".join(lines) + "\n" + extra + "}\n"


class StorageTest(KindCases, TerraformTest):
    rtype = "norvane_storage"
    address = "norvane_storage.s"

    def create(self, **kw):
        self.write_main(storage_config(**kw))
        mark = self.emu.mark()
        self.apply_converged()
        return self.values("norvane_storage.s"), mark

    def test_minimal_create_takes_the_defaults(self):
        v, mark = self.create()
        body = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(body, {"capacity": 10, "location_uuid": DEFAULT_LOCATION,
                                "name": "data", "storage_type": "vol_base"})
        self.assertEqual(v["storage_type"], "vol_base")
        self.assertEqual(v["location_uuid"], DEFAULT_LOCATION)
        self.assertEqual(v["capacity"], 10)
        _, props = self.emu.get("storages", v["id"])
        for attr in ("status", "create_time", "change_time", "location_name", "location_country",
                     "location_iata", "parent_uuid", "last_used_template"):
            self.assertEqual(v[attr], props.get(attr) or "", attr)
        self.assertEqual(v["template"], [])
        self.destroy()

    def test_template_storage_sends_the_template_and_hides_the_password(self):
        templates = self.emu.templates()
        self.assertTrue(templates, "the emulator offers no templates")
        tname, tuuid = sorted(templates.items())[0]
        # The template takes the UUIDs of SSH keys kept on the platform.
        keys = [self.emu.create("sshkeys", {"name": "k%d" % i, "sshkey": ssh_key_text(i)})
                for i in (1, 2)]
        extra = ('  template {\n    template_uuid = "%s"\n    password      = "%s"\n'
                 '    password_type = "plain"\n    hostname      = "web-1"\n'
                 '    sshkeys       = %s\n  }\n'
                 % (tuuid, PASSWORD, hcl_list([keys[1], keys[0]])))
        self.write_main(storage_config(capacity=20, extra=extra))
        mark = self.emu.mark()
        plan_run = self.plan()
        apply_run = self.apply()
        body = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(body["template"], {
            "sshkeys": [keys[1], keys[0]],  # in the order given
            # The emulator journals a password only as its digest.
            "template_uuid": tuuid, "password": self.emu.sha256(PASSWORD),
            "password_type": "plain", "hostname": "web-1"})
        for run in (plan_run, apply_run, self.assert_no_changes()):
            self.assertNotIn(PASSWORD, run.output)
            self.assertNotIn(PASSWORD, run.log, "the template password reached a log line")
        v = self.values("norvane_storage.s")
        self.assertEqual(v["template"][0]["template_uuid"], tuuid)
        self.assertTrue(self.resources()["norvane_storage.s"]["sensitive_values"]
                        ["template"][0]["password"])
        self.destroy()

    def test_template_with_only_its_uuid(self):
        tuuid = sorted(self.emu.templates().values())[0]
        extra = '  template {\n    template_uuid = "%s"\n  }\n' % tuuid
        self.write_main(storage_config(extra=extra))
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(body["template"], {"template_uuid": tuuid})
        self.destroy()

    def test_invalid_values_are_rejected_before_any_request(self):
        cases = [
            ('  storage_type = "fast"\n',
             "fast is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak"),
            ('  storage_type = "VOL_FAST"\n',
             "VOL_FAST is not a valid storage type. Valid types are: vol_base,vol_fast,vol_peak"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                self.write_main(storage_config(extra=extra))
                mark = self.emu.mark()
                run = self.plan()
                self.assert_error(run, message)
                self.assert_no_request(mark, prefix="/objects/storages")
        self.write_main(storage_config(capacity=0))
        mark = self.emu.mark()
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("capacity", run.output)
        self.assert_no_request(mark, prefix="/objects/storages")

    def test_name_and_labels_change_in_place(self):
        v, _ = self.create(labels=["a"])
        path = "/objects/storages/" + v["id"]
        self.write_main(storage_config(labels=["a", "b"]))
        self.assertEqual(self.planned_actions(), {"norvane_storage.s": ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", path, mark)
        self.assertEqual(body["name"], "data")
        self.assert_labels(body, ["a", "b"])
        self.assertNotIn("capacity", body)

        self.write_main(storage_config(name="renamed"))
        mark = self.emu.mark()
        self.apply_converged()
        body = self.only_body("PATCH", path, mark)
        self.assertEqual(body, {"name": "renamed", "labels": []})
        after = self.values("norvane_storage.s")
        self.assertEqual((after["id"], after["name"]), (v["id"], "renamed"))
        self.destroy()

    def test_replacing_attributes(self):
        v, _ = self.create()
        cases = [
            # A smaller capacity: the platform cannot shrink a storage.
            storage_config(capacity=9),
            storage_config(capacity=9, extra='  storage_type = "vol_fast"\n'),
            storage_config(capacity=9, extra='  storage_type = "vol_fast"\n'
                                             '  location_uuid = "%s"\n' % SECOND_LOCATION),
        ]
        old = v["id"]
        for cfg in cases:
            with self.subTest(cfg=cfg):
                self.write_main(cfg)
                self.assertEqual(self.planned_actions(), {"norvane_storage.s": ["delete", "create"]})
                mark = self.emu.mark()
                self.apply_converged()
                new = self.values("norvane_storage.s")["id"]
                self.assertNotEqual(new, old)
                self.assertEqual(len(self.emu.requests("DELETE", "/objects/storages/" + old, since=mark)), 1)
                self.assertEqual(len(self.emu.requests("POST", "/objects/storages", since=mark)), 1)
                self.assertEqual(self.emu.get("storages", old)[0], 404)
                old = new
        self.destroy()

    def test_growing_capacity_keeps_the_storage(self):
        v, _ = self.create(labels=["keep"])
        path = "/objects/storages/" + v["id"]
        self.write_main(storage_config(capacity=30, labels=["keep"]))
        self.assertEqual(self.planned_actions(), {"norvane_storage.s": ["update"]})
        mark = self.emu.mark()
        self.apply_converged()
        self.assertEqual(self.only_body("PATCH", path, mark),
                         {"name": "data", "capacity": 30, "labels": ["keep"]})
        self.assert_no_request(mark, method="DELETE")
        self.assert_no_request(mark, method="POST")
        after = self.values("norvane_storage.s")
        self.assertEqual((after["id"], after["capacity"]), (v["id"], 30))
        self.assertEqual(self.emu.get("storages", v["id"])[1]["capacity"], 30)
        self.destroy()

    def test_import_matches_all_but_the_template(self):
        tuuid = sorted(self.emu.templates().values())[0]
        extra = '  template {\n    template_uuid = "%s"\n  }\n' % tuuid
        self.write_main(storage_config(extra=extra, labels=["i"]))
        self.apply()
        created = self.values("norvane_storage.s")
        self.state_rm("norvane_storage.s")
        self.import_("norvane_storage.s", created["id"])
        imported = self.values("norvane_storage.s")
        self.assertEqual(imported["template"], [])
        self.assert_same_state(created, imported, ignore=("template",))
        # The configuration still names the template the import cannot know,
        # so the storage would be replaced; the lifecycle rule that the
        # import documentation gives keeps it.
        self.assertEqual(self.planned_actions(), {"norvane_storage.s": ["delete", "create"]})
        keep = '  lifecycle {\n    ignore_changes = [template]\n  }\n'
        self.write_main(storage_config(extra=extra + keep, labels=["i"]))
        self.assert_no_changes()
        self.destroy()

    def test_delete_retried_until_accepted(self):
        v, _ = self.create()
        path = "/objects/storages/" + v["id"]
        self.emu.fault("DELETE", path, 423, "storage is locked", count=2)
        mark = self.emu.mark()
        self.destroy()
        self.assertEqual(len(self.emu.requests("DELETE", path, since=mark)), 3)
        self.assertEqual(self.emu.get("storages", v["id"])[0], 404)

    def test_delete_refused_until_the_timeout(self):
        extra = '  timeouts {\n    delete = "3s"\n  }\n'
        v, _ = self.create(extra=extra)
        path = "/objects/storages/" + v["id"]
        self.emu.fault("DELETE", path, 423, "storage is locked", count=0)
        mark = self.emu.mark()
        run = self.destroy(ok=False)
        self.assert_error(run, "[Error] statuscode 423 returned: storage is locked")
        # 0.5 + 1 + 2 s of pauses fit in 3 s: a few attempts, not one.
        self.assertGreaterEqual(len(self.emu.requests("DELETE", path, since=mark)), 2)
        self.assertEqual(self.values("norvane_storage.s")["id"], v["id"])
        self.emu.clear_faults()
        self.destroy()

    def test_bad_timeout_is_a_validation_error(self):
        self.write_main(storage_config(extra='  timeouts {\n    delete = "soon"\n  }\n'))
        mark = self.emu.mark()
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("soon", run.output)
        self.assert_no_request(mark, prefix="/objects/storages")

    def test_delete_of_a_storage_already_gone_succeeds_at_once(self):
        v, _ = self.create()
        self.emu.delete("storages", v["id"])
        mark = self.emu.mark()
        self.destroy("-refresh=false")
        # Gone is gone: one DELETE, not three minutes of retries on a 404.
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/storages/" + v["id"], since=mark)), 1)
        self.assertEqual(self.resources(), {})


def held_config(capacity, lifecycle=""):
    """A storage and a running server that holds it by reference."""
    return (storage_config(capacity=capacity, extra=lifecycle) +
            'resource "norvane_server" "srv" {\n  name   = "holder"\n  cores  = 1\n  memory = 1\n'
            '  power  = true\n  storage {\n    object_uuid = norvane_storage.s.id\n'
            '    bootdevice  = true\n  }\n}\n')


class HeldStorageTest(TerraformTest):
    """Deletes of a storage that a server holds."""

    def test_replacing_a_held_storage_ends_at_once_and_says_how_to_proceed(self):
        self.write_main(held_config(20))
        self.apply_converged()
        old = self.values("norvane_storage.s")["id"]
        server = self.values("norvane_server.srv")["id"]
        # Shrinking replaces; in the default order the old storage is deleted
        # first, while the server (which stays) still holds it.
        self.write_main(held_config(10))
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_error(run, 'it is still attached to server "holder" (%s), which is not '
                               'being deleted' % server)
        self.assert_error(run, "lifecycle { create_before_destroy = true }")
        # Refused twice, one pause apart (a delete of the server started at
        # the same moment would have marked it by then), not retried for the
        # three minutes of the delete timeout.
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/storages/" + old, since=mark)), 2)
        self.assertEqual(self.emu.get("storages", old)[0], 200)

        # The way out the error names: the new storage first, then the server
        # moves over, then the old one goes.
        self.write_main(held_config(10, '  lifecycle {\n    create_before_destroy = true\n  }\n'))
        self.apply_converged()
        new = self.values("norvane_storage.s")["id"]
        self.assertNotEqual(new, old)
        self.assertEqual(self.emu.get("storages", old)[0], 404)
        held = [s["object_uuid"] for s in self.emu.get("servers", server)[1]["relations"]["storages"]]
        self.assertEqual(held, [new])
        self.destroy()

    def test_a_storage_whose_server_goes_at_the_same_time_is_waited_for(self):
        self.write_main(storage_config(capacity=10))
        self.apply()
        disk = self.values("norvane_storage.s")["id"]
        # The server names the storage by its UUID, so terraform sees no
        # order between them and deletes both at once.
        self.write_main(storage_config(capacity=10) +
                        'resource "norvane_server" "srv" {\n  name   = "holder"\n  cores  = 1\n'
                        '  memory = 1\n  power  = true\n  storage {\n    object_uuid = "%s"\n'
                        '  }\n}\n' % disk)
        self.apply_converged()
        server = self.values("norvane_server.srv")["id"]
        # The server's power-off takes a while, so the storage's delete is
        # refused (still attached) until the server has gone.
        self.emu.control("PATCH", "/settings", {"power_delay": 3})
        self.addCleanup(self.emu.control, "PATCH", "/settings", {"power_delay": 0})
        mark = self.emu.mark()
        self.destroy()
        deletes = self.emu.requests("DELETE", "/objects/storages/" + disk, since=mark)
        self.assertGreaterEqual(len(deletes), 2, "the storage's delete was not refused while the "
                                "server held it; the test proves nothing: %r" % deletes)
        self.assertEqual(deletes[-1]["status"], 204)
        self.assertEqual(self.emu.get("storages", disk)[0], 404)
        self.assertEqual(self.emu.get("servers", server)[0], 404)


if __name__ == "__main__":
    unittest.main()
