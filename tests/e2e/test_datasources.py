"""The six data sources with the real terraform: lookups by UUID and by
template name, the requests they send and the errors they report (the
look-ups by name and address: test_lookups.py)."""

import unittest

from harness import DEFAULT_LOCATION, TerraformTest, flat, normalise, ssh_key_text


class DataSourceTest(TerraformTest):
    reset_each_test = False  # the objects below are made once for the class

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        e = cls.emu
        cls.objects = {
            "storage": e.create("storages", {"name": "ds-disk", "capacity": 5,
                                             "location_uuid": DEFAULT_LOCATION}),
            "network": e.create("networks", {"name": "ds-net", "location_uuid": DEFAULT_LOCATION}),
            "ipv4": e.create("ips", {"family": 4, "location_uuid": DEFAULT_LOCATION}),
            "ipv6": e.create("ips", {"family": 6, "location_uuid": DEFAULT_LOCATION}),
            "sshkey": e.create("sshkeys", {"name": "ds-key", "sshkey": ssh_key_text(9)}),
        }
        cls.paths = {"storage": "storages", "network": "networks", "ipv4": "ips",
                     "ipv6": "ips", "sshkey": "sshkeys"}

    def lookup(self, kind, resource_id):
        self.write_main('data "norvane_%s" "d" {\n  resource_id = "%s"\n}\n'
                        'output "id" {\n  value = data.norvane_%s.d.id\n}\n'
                        % (kind, resource_id, kind))
        mark = self.emu.mark()
        run = self.apply(ok=None)
        return run, mark

    def test_lookup_by_uuid_sets_the_identifier_with_one_get(self):
        for kind, object_uuid in self.objects.items():
            with self.subTest(kind=kind):
                run, mark = self.lookup(kind, object_uuid)
                self.assertEqual(run.returncode, 0, run)
                v = self.values("data.norvane_%s.d" % kind)
                self.assertEqual(v["id"], object_uuid)
                self.assertEqual(v["resource_id"], object_uuid)
                path = "/objects/%s/%s" % (self.paths[kind], object_uuid)
                gets = [r for r in self.emu.requests(since=mark) if r["path"] != "/objects/servers"]
                self.assertEqual([(r["method"], r["path"]) for r in gets], [("GET", path)])
                # The rest is the object as the platform holds it (but the
                # counters that follow the clock).
                _, record = self.emu.get(self.paths[kind], object_uuid)
                compared = [k for k in v if k in record
                            and k not in ("usage_in_minutes", "current_price")]
                self.assertIn("create_time", compared)
                for k in compared:
                    self.assertEqual(normalise(v[k]), normalise(record[k]), k)
                self.assert_no_changes()

    def test_address_lookups_do_not_check_the_family(self):
        for kind, other in (("ipv4", "ipv6"), ("ipv6", "ipv4")):
            with self.subTest(kind=kind):
                run, _ = self.lookup(kind, self.objects[other])
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(self.values("data.norvane_%s.d" % kind)["id"], self.objects[other])

    def test_unknown_uuid_fails_with_the_api_error(self):
        unknown = "0badc0de-0000-4000-8000-000000000000"
        for kind in self.objects:
            with self.subTest(kind=kind):
                run, _ = self.lookup(kind, unknown)
                self.assertEqual(run.returncode, 1, run)
                self.assertRegex(flat(run.output), r"\[Error\] statuscode 404 returned: \S", run)

    def test_template_by_name(self):
        templates = self.emu.templates()
        self.assertTrue(templates, "the emulator offers no templates")
        name, tuuid = sorted(templates.items())[0]
        self.write_main('data "norvane_template" "t" {\n  name = "%s"\n}\n' % name)
        mark = self.emu.mark()
        run = self.apply()
        self.assertEqual(self.values("data.norvane_template.t")["id"], tuuid)
        calls = [(r["method"], r["path"]) for r in self.emu.requests(since=mark)
                 if r["path"].startswith("/objects/templates")]
        self.assertEqual(calls, [("GET", "/objects/templates"), ("GET", "/objects/templates/" + tuuid)])
        self.assertIn("Found template with key: " + tuuid, run.log)

    def test_template_names_match_exactly(self):
        name = sorted(self.emu.templates())[0]
        for wrong in (name.upper() if name.upper() != name else name.lower(), name + "-nope"):
            with self.subTest(name=wrong):
                self.write_main('data "norvane_template" "t" {\n  name = "%s"\n}\n' % wrong)
                run = self.apply(ok=False)
                self.assert_error(run, "Template %s not found" % wrong)

    def test_empty_template_name_is_rejected_without_a_request(self):
        self.write_main('data "norvane_template" "t" {\n  name = ""\n}\n')
        mark = self.emu.mark()
        run = self.plan()
        self.assert_error(run, "name must not be empty")
        self.assertEqual([r for r in self.emu.requests(since=mark)
                          if r["path"].startswith("/objects/templates")], [])

    def test_data_source_feeds_a_resource(self):
        tname = sorted(self.emu.templates())[0]
        self.write_main('''
data "norvane_template" "t" {
  name = "%s"
}
resource "norvane_storage" "s" {
  name     = "from-template"
  capacity = 10
  template {
    template_uuid = data.norvane_template.t.id
  }
}
''' % tname)
        mark = self.emu.mark()
        self.apply()
        self.assert_no_changes()
        body = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(body["template"], {"template_uuid": self.emu.templates()[tname]})
        self.destroy()

    def test_a_second_template_of_the_name_fails_the_plan_instead_of_replacing(self):
        name = "e2e-twin"
        first = self.add_template(name)
        self.write_main('''
data "norvane_template" "t" {
  name = "%s"
}
resource "norvane_storage" "s" {
  name     = "from-twin"
  capacity = 10
  template {
    template_uuid = data.norvane_template.t.id
  }
}
''' % name)
        self.apply()
        self.assert_no_changes()
        second = self.add_template(name)
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, "Template %s is not unique: 2 templates have this name (%s); "
                               "choose one by its UUID (template_uuid of the storage) instead of "
                               "by name" % (name, ", ".join(sorted([first, second]))))
        self.assertNotIn("must be replaced", run.output)
        # The storage is still the one built from the first template.
        storage = self.values("norvane_storage.s")
        self.assertEqual(storage["template"][0]["template_uuid"], first)
        self.emu.control("DELETE", "/objects/templates/" + second)
        self.destroy()

    def add_template(self, name):
        got = self.emu.control("POST", "/objects/templates", {
            "name": name, "status": "active", "location_uuid": DEFAULT_LOCATION})
        uuid = got["object_uuid"]
        self.addCleanup(self.delete_template, uuid)
        return uuid

    def delete_template(self, uuid):
        try:
            self.emu.control("DELETE", "/objects/templates/" + uuid)
        except Exception:  # already gone
            pass


if __name__ == "__main__":
    unittest.main()
