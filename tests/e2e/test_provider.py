"""The provider as terraform sees it: schema, configuration, credentials,
logging and a clean shutdown."""

import json
import re
import socket
import unittest

from harness import PROVIDER_SOURCE, TerraformTest, flat, provider_tables, ssh_key_text
import kinds

# A resource whose plan needs a configured provider but no API request of its
# own: a create is planned without reading anything.
ONE_KEY = '''
resource "norvane_sshkey" "k" {
  name   = "probe"
  sshkey = "%s"
}
''' % ssh_key_text()


class ProviderSchemaTest(TerraformTest):

    def schema(self):
        self.write_main(ONE_KEY)
        run = self.tf("providers", "schema", "-json", log_level=None)
        schemas = json.loads(run.stdout)["provider_schemas"]
        key = "registry.terraform.io/" + PROVIDER_SOURCE
        self.assertIn(key, schemas)
        return schemas[key]

    def test_provider_configuration_schema(self):
        attrs = self.schema()["provider"]["block"]["attributes"]
        self.assertEqual(set(attrs), {"uuid", "token", "api_url", "request_timeout",
                                      "max_retries", "requests_per_second", "poll_interval"})
        for name, kind in (("max_retries", "number"), ("requests_per_second", "number"),
                           ("poll_interval", "string")):
            self.assertEqual(attrs[name]["type"], kind, name)
            self.assertTrue(attrs[name].get("optional"), name)
            self.assertTrue(attrs[name].get("description"), name)
        timeout = attrs["request_timeout"]
        self.assertEqual(timeout["type"], "string")
        self.assertTrue(timeout.get("optional"))
        self.assertIn("How long one API request may take", timeout.get("description", ""))
        want = {"uuid": "User-UUID for the norvane API.",
                "token": "API-token for the norvane API.",
                "api_url": "the url for the norvane API."}
        for name, desc in want.items():
            a = attrs[name]
            self.assertEqual(a["type"], "string", name)
            self.assertEqual(a.get("description"), desc, name)
            # Required with an environment default: declared optional, so an
            # empty provider block is valid and the environment fills it.
            self.assertTrue(a.get("optional"), name)
            self.assertFalse(a.get("required", False), name)
        self.assertTrue(attrs["token"].get("sensitive"), "the API token must be sensitive")
        self.assertFalse(attrs["uuid"].get("sensitive", False))

    def test_every_type_has_an_id_and_the_tables_are_complete(self):
        # Terraform is served every type that the provider registers.
        tables = provider_tables()
        self.assertTrue(tables["resource"] and tables["data_source"])
        s = self.schema()
        self.assertEqual(set(s["resource_schemas"]), tables["resource"])
        self.assertEqual(set(s["data_source_schemas"]), tables["data_source"])
        self.assertEqual(set(s.get("ephemeral_resource_schemas", {})), tables["ephemeral_resource"])
        for kind in ("resource_schemas", "data_source_schemas"):
            for name, sch in s[kind].items():
                idattr = sch["block"]["attributes"].get("id")
                self.assertIsNotNone(idattr, "%s %s has no id" % (kind, name))
                self.assertEqual(idattr["type"], "string")
                self.assertTrue(idattr.get("optional") and idattr.get("computed"), name)

    def test_the_tables_of_kinds_of_the_tests_follow_the_registry(self):
        # Each module's table of kinds against what the provider registers: a
        # new type fails here until it has its cases, rather than being left
        # out of them unnoticed.
        import test_lists
        import test_lookups
        import test_terraform011
        import test_terraform011_lists
        tables = provider_tables()
        resources, data_sources = tables["resource"], tables["data_source"]
        self.assertEqual(set(kinds.KINDS), resources, "kinds.KINDS")
        # Drift and a failing read, once per kind.
        self.assertEqual(set(kinds.kind_case_classes()), resources, "classes running KindCases")
        # The look-ups of one object whose resource has the same name; the
        # server's has a class of its own (test_lists.ServerLookupTest).
        self.assertEqual({"norvane_" + k for k in test_lookups.KINDS} | {"norvane_server"},
                         resources & data_sources, "test_lookups.KINDS")
        # Every data source is a list or the look-up of one object (under 0.11
        # the template's look-up by name has a case of its own).
        for module, apart in ((test_lists, set()), (test_terraform011_lists, {"norvane_template"})):
            with self.subTest(module=module.__name__):
                named = {row[0] for row in module.LISTS} | {row[2] for row in module.LISTS if row[2]}
                self.assertEqual(named | apart, data_sources, "%s.LISTS" % module.__name__)
        # Under Terraform 0.11 every kind's life, each in a class of its own.
        self.assertEqual({"norvane_" + k for k in test_terraform011.KINDS}, resources,
                         "test_terraform011.KINDS")
        lifecycles = {c.kind for c in vars(test_terraform011).values()
                      if isinstance(c, type) and issubclass(c, test_terraform011.Tf011LifecycleBase)
                      and c.kind}
        self.assertEqual({"norvane_" + k for k in lifecycles}, resources,
                         "test_terraform011's lifecycle classes")

    def test_server_schema_flags_and_limits(self):
        server = self.schema()["resource_schemas"]["norvane_server"]["block"]
        attrs = server["attributes"]
        for name in ("name", "memory", "cores"):
            self.assertTrue(attrs[name].get("required"), name)
        self.assertEqual(attrs["memory"]["type"], "number")
        self.assertEqual(attrs["labels"]["type"], ["set", "string"])
        self.assertTrue(attrs["console_token"].get("sensitive"))
        self.assertTrue(attrs["console_token"].get("computed"))
        self.assertTrue(attrs["power"].get("optional") and attrs["power"].get("computed"))
        self.assertEqual(attrs["current_price"]["type"], "number")
        self.assertEqual(attrs["auto_recovery"].get("description"),
                         "If the server should be auto-started in case of a failure (default=true).")
        blocks = server["block_types"]
        self.assertEqual(blocks["storage"]["nesting_mode"], "set")
        self.assertEqual(blocks["storage"].get("max_items"), 8)
        self.assertEqual(blocks["network"]["nesting_mode"], "set")
        self.assertEqual(blocks["network"].get("max_items"), 7)
        st = blocks["storage"]["block"]["attributes"]
        self.assertTrue(st["object_uuid"].get("required"))
        self.assertTrue(st["capacity"].get("computed"))
        # The server waits in all three operations (for its request and for
        # power changes), so its timeouts block has all three.
        self.assertEqual(blocks["timeouts"]["nesting_mode"], "single")
        self.assertEqual(set(blocks["timeouts"]["block"]["attributes"]), {"create", "update", "delete"})

    def test_storage_template_and_timeouts(self):
        storage = self.schema()["resource_schemas"]["norvane_storage"]["block"]
        tmpl = storage["block_types"]["template"]
        self.assertEqual(tmpl["nesting_mode"], "list")
        self.assertEqual(tmpl.get("max_items"), 1)
        tattrs = tmpl["block"]["attributes"]
        self.assertTrue(tattrs["password"].get("sensitive"))
        self.assertTrue(tattrs["template_uuid"].get("required"))
        self.assertEqual(tattrs["sshkeys"]["type"], ["list", "string"])
        timeouts = storage["block_types"]["timeouts"]
        self.assertEqual(timeouts["nesting_mode"], "single")
        self.assertEqual(set(timeouts["block"]["attributes"]), {"create", "delete"})
        for name in ("create", "delete"):
            attr = timeouts["block"]["attributes"][name]
            self.assertEqual(attr["type"], "string")
            self.assertTrue(attr.get("optional"))
        self.assertEqual(storage["attributes"]["storage_type"].get("description"),
                         "The storage class: vol_base, vol_fast or vol_peak.")

    def test_the_provider_and_every_block_have_a_description(self):
        s = self.schema()
        missing = []

        def walk(where, block):
            if not block.get("description"):
                missing.append(where)
            for name, nested in block.get("block_types", {}).items():
                walk(where + "." + name, nested["block"])

        walk("provider", s["provider"]["block"])
        blocks = 0
        for kind in ("resource_schemas", "data_source_schemas", "ephemeral_resource_schemas"):
            for name, r in s.get(kind, {}).items():
                walk(name, r["block"])
                blocks += len(r["block"].get("block_types", {}))
        self.assertEqual(missing, [])
        self.assertGreaterEqual(blocks, 9)  # network, storage, template and the timeouts
        server = s["resource_schemas"]["norvane_server"]["block"]["block_types"]
        self.assertIn("private networks", server["network"]["block"]["description"])
        self.assertIn("How long", server["timeouts"]["block"]["description"])

    def test_address_descriptions_differ_only_in_the_full_stop(self):
        s = self.schema()["resource_schemas"]
        v4 = s["norvane_ipv4"]["block"]["attributes"]
        v6 = s["norvane_ipv6"]["block"]["attributes"]
        self.assertEqual(v4["create_time"]["description"],
                         "The date and time the object was initially created.")
        self.assertEqual(v6["create_time"]["description"],
                         "The date and time the object was initially created")
        self.assertEqual(set(v4), set(v6))


class ProviderConfigureTest(TerraformTest):

    def test_empty_block_configures_from_environment_with_one_probe(self):
        self.write_main(ONE_KEY)
        mark = self.emu.mark()
        run = self.plan()
        self.assertEqual(run.returncode, 2, run)  # one key to create
        reqs = self.emu.requests(since=mark)
        # Configuring probes the credentials with one GET of the server list;
        # planning a create sends nothing else.
        self.assertEqual([(r["method"], r["path"]) for r in reqs], [("GET", "/objects/servers")])
        self.assertIn("[INFO] norvane client configured", run.log)

    def test_configuration_in_the_provider_block(self):
        block = ('provider "norvane" {\n  uuid    = "%s"\n  token   = "%s"\n  api_url = "%s"\n}\n'
                 % (self.emu.user_uuid, self.emu.token, self.emu.url))
        self.write_main(ONE_KEY, provider_block=block)
        run = self.plan(drop_env=("NORVANE_UUID", "NORVANE_TOKEN", "NORVANE_URL"))
        self.assertEqual(run.returncode, 2, run)
        self.assertIn("[INFO] norvane client configured", run.log)

    def test_wrong_token_fails_with_the_api_error(self):
        self.write_main(ONE_KEY)
        run = self.plan(env={"NORVANE_TOKEN": "not-the-token"})
        self.assertEqual(run.returncode, 1, run)
        # The API refuses a wrong credential with 401 or 403 and its own text.
        self.assertRegex(flat(run.output), r"\[Error\] statuscode 40[13] returned: \S", run)
        # The line comes before the probe, whatever the probe's outcome.
        self.assertIn("[INFO] norvane client configured", run.log)
        self.assertNotIn("not-the-token", run.output + run.log)

    def test_wrong_user_fails_with_the_api_error(self):
        self.write_main(ONE_KEY)
        run = self.plan(env={"NORVANE_UUID": "00000000-0000-0000-0000-000000000000"})
        self.assertRegex(flat(run.output), r"\[Error\] statuscode 40[13] returned: \S", run)

    def test_missing_credentials_name_the_attribute(self):
        self.write_main(ONE_KEY)
        for var, attr in (("NORVANE_UUID", "uuid"), ("NORVANE_TOKEN", "token")):
            with self.subTest(var=var):
                mark = self.emu.mark()
                run = self.plan(drop_env=(var,))
                self.assertEqual(run.returncode, 1, run)
                self.assertIn('"%s": required field is not set' % attr, flat(run.output), run)
                # Rejected before configuring: no probe was sent.
                self.assertEqual(self.emu.requests(since=mark), [])

    def test_empty_variable_counts_as_unset(self):
        self.write_main(ONE_KEY)
        run = self.plan(env={"NORVANE_UUID": ""})
        self.assertIn('"uuid": required field is not set', flat(run.output), run)

    def test_unreachable_api_fails_with_the_transport_error(self):
        # A loopback port that nothing listens on any more.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.write_main(ONE_KEY)
        run = self.plan(env={"NORVANE_URL": "http://127.0.0.1:%d" % port})
        self.assertEqual(run.returncode, 1, run)
        self.assertNotIn("required field", flat(run.output))
        self.assertIn("127.0.0.1", flat(run.output) + run.log)


class ProviderLoggingTest(TerraformTest):

    def test_log_lines_arrive_and_the_plugin_exits_gracefully(self):
        self.write_main(ONE_KEY)
        run = self.apply()
        log = run.log
        self.assertIn("[INFO] norvane client configured", log)
        self.assertIn("[DEBUG] GET request sent to URL: %s/objects/servers" % self.emu.url, log)
        self.assertIn("[DEBUG] POST request sent to URL: %s/objects/sshkeys" % self.emu.url, log)
        self.assertIn("[DEBUG] Status code returned: 200", log)
        self.assertRegex(log, r"The id for the new SSH Key has been set to [0-9a-f-]{36}")
        # go-plugin reports the end of every plug-in process it started; a
        # plug-in that ignored Shutdown would be killed and reported instead.
        self.assertIn("plugin process exited", log)
        self.assertNotIn("plugin failed to exit gracefully", log)
        self.destroy()

    def test_token_never_in_trace_output(self):
        self.write_main(ONE_KEY)
        runs = [self.apply(), self.plan(), self.destroy()]
        for run in runs:
            # The check is not vacuous: the log holds the provider's request
            # lines, and still not the token they were sent with.
            self.assertIn("request sent to URL", run.log)
            self.assertNotIn(self.emu.token, run.log)
            self.assertNotIn(self.emu.token, run.output)

    # The host's log line of one provider message: its own date and level,
    # the plug-in's name, then the message as the provider wrote it.
    LINE = r"^\S+ \[%s\]\s+provider\.terraform-provider-norvane: %s"

    def test_lines_arrive_at_their_level_with_the_hosts_date_only(self):
        self.write_main(ONE_KEY)
        run = self.plan(log_level="debug")
        self.assertRegex(run.log, re.compile(
            self.LINE % ("INFO", r"\[INFO\] norvane client configured$"), re.M))
        self.assertRegex(run.log, re.compile(
            self.LINE % ("DEBUG", r"\[DEBUG\] GET request sent to URL: \S+/objects/servers$"), re.M))
        # No second, Go-style date inside the message.
        self.assertNotRegex(run.log, r"provider\.terraform-provider-norvane: \d{4}/\d\d/\d\d ")

    def test_a_retry_warning_shows_at_warn_and_debug_lines_do_not(self):
        self.write_main(ONE_KEY)
        # The credential probe is refused once with 503 and sent again.
        self.emu.control("POST", "/faults", {"action": "fail", "status": 503, "method": "GET",
                                             "path": "/objects/servers", "count": 1})
        mark = self.emu.mark()
        run = self.apply(env={"NORVANE_MAX_RETRIES": "2"}, log_level="WARN")
        warnings = re.findall(self.LINE % ("WARN", r"\[WARN\] GET /objects/servers answered 503 "
                                           r"on attempt 1 of 3; trying again in \S+$"),
                              run.log, re.M)
        self.assertEqual(len(warnings), 1, run.log[-3000:])
        statuses = [r["status"] for r in self.emu.requests(since=mark, method="GET",
                                                            path="/objects/servers")]
        self.assertEqual(statuses[:2], [503, 200])
        # Below the level asked for, nothing of the provider's own.
        for text in ("request sent to URL", "Status code returned", "norvane client configured",
                     "[DEBUG]", "[INFO]"):
            self.assertNotIn(text, run.log)

    def test_request_lines_name_their_object_and_show_bodies_as_json(self):
        self.write_main("".join(
            'resource "norvane_sshkey" "%s" {\n  name   = "key-%s"\n  sshkey = "%s"\n}\n'
            % (name, name, ssh_key_text(n)) for n, name in enumerate(("a", "b"))))
        run = self.apply(log_level="debug")
        ids = {name: self.values("norvane_sshkey." + name)["id"] for name in ("a", "b")}
        messages = re.findall(r"provider\.terraform-provider-norvane: (\[DEBUG\] .*)$", run.log,
                              re.M)
        for name in ("a", "b"):
            with self.subTest(name):
                suffix = ' (for norvane_sshkey "key-%s")' % name
                self.assertIn("[DEBUG] POST request sent to URL: %s/objects/sshkeys%s"
                              % (self.emu.url, suffix), messages)
                # The read that ends the create knows the id as well.
                self.assertIn('[DEBUG] GET request sent to URL: %s/objects/sshkeys/%s '
                              '(for norvane_sshkey "key-%s", id %s)'
                              % (self.emu.url, ids[name], name, ids[name]), messages)
                bodies = [m for m in messages
                          if m.startswith("[DEBUG] Request body: ") and m.endswith(suffix)]
                self.assertEqual(len(bodies), 1, messages)
                sent = json.loads(bodies[0][len("[DEBUG] Request body: "):-len(suffix)])
                self.assertEqual(sent["name"], "key-" + name)
        # A request without a body has no body line: the two POSTs have one each.
        self.assertEqual(len([m for m in messages if m.startswith("[DEBUG] Request body:")]), 2,
                         messages)


class ProviderMirrorInstallTest(TerraformTest):
    install_mode = "mirror"

    def test_init_from_the_filesystem_mirror_then_plan(self):
        self.write_main(ONE_KEY)
        run = self.init()
        self.assertIn("norvane/norvane", run.stdout)
        with open(self.dir + "/.terraform.lock.hcl") as f:
            lock = f.read()
        self.assertIn('provider "registry.terraform.io/norvane/norvane"', lock)
        self.assertRegex(lock, r'version\s*=\s*"0\.1\.0"')
        run = self.plan()
        self.assertEqual(run.returncode, 2, run)
        self.assertNotIn("Provider development overrides", run.output)


if __name__ == "__main__":
    unittest.main()
