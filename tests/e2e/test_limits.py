"""The platform's limits checked by the provider before any request: names of
at most 64 characters, UUIDs wherever an object is named, SSH public keys,
durations, import ids, values known only at apply, and missing credentials."""

import unittest

from harness import DEFAULT_LOCATION, TerraformTest, ssh_key_text

# A UUID of the right form that names no object.
NO_SUCH = "0b7e2c4a-9d1f-4e3b-8a6c-5f0e1d2c3b4a"
# An RSA key's body, given with the type of an ed25519 key.
RSA_BODY = "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7" + "A" * 40


def server(extra="", name="web"):
    return ('resource "norvane_server" "s" {\n  name   = "%s"\n  cores  = 1\n'
            '  memory = 1\n%s}\n' % (name, extra))


class LimitsTest(TerraformTest):

    def assert_refused_before_any_request(self, run, text, mark):
        self.assert_error(run, text)
        # The credential probe lists servers; nothing else may go out.
        sent = [e for e in self.emu.requests(since=mark)
                if not (e["method"] == "GET" and e["path"] == "/objects/servers")]
        self.assertEqual(sent, [], "a request went out although validation refused:\n%r" % run)

    def test_plan_refuses_what_the_platform_would(self):
        long_umlauts = "ü" * 65
        cases = [
            # (configuration, text the error must hold)
            (server(name=long_umlauts),
             'name: "%s" is 65 characters long; the platform allows at most 64' % long_umlauts),
            ('resource "norvane_storage" "s" {\n  name = "%s"\n  capacity = 10\n}\n' % ("n" * 65),
             "is 65 characters long; the platform allows at most 64"),
            ('resource "norvane_network" "n" {\n  name = "%s"\n}\n' % ("n" * 65),
             "is 65 characters long; the platform allows at most 64"),
            ('resource "norvane_ipv4" "a" {\n  name = "%s"\n}\n' % ("n" * 65),
             "is 65 characters long; the platform allows at most 64"),
            ('resource "norvane_sshkey" "k" {\n  name = "%s"\n  sshkey = "%s"\n}\n'
             % ("n" * 65, ssh_key_text()),
             "is 65 characters long; the platform allows at most 64"),
            ('resource "norvane_storage" "s" {\n  name = "d"\n  capacity = 10\n'
             '  location_uuid = "not-a-uuid"\n}\n',
             'location_uuid: "not-a-uuid" is not a UUID'),
            ('resource "norvane_ipv6" "a" {\n  location_uuid = "here"\n}\n',
             'location_uuid: "here" is not a UUID'),
            (server('  ipv4 = "nope"\n'), 'ipv4: "nope" is not a UUID'),
            (server('  ipv6 = "::1"\n'), 'ipv6: "::1" is not a UUID'),
            (server('  isoimage = "ubuntu.iso"\n'), 'isoimage: "ubuntu.iso" is not a UUID'),
            (server('  storage {\n    object_uuid = "disk-1"\n  }\n'),
             'object_uuid: "disk-1" is not a UUID'),
            (server('  network {\n    object_uuid = "lan"\n  }\n'),
             'object_uuid: "lan" is not a UUID'),
            ('resource "norvane_storage" "s" {\n  name = "d"\n  capacity = 10\n'
             '  template {\n    template_uuid = "ubuntu"\n  }\n}\n',
             'template_uuid: "ubuntu" is not a UUID'),
            ('resource "norvane_storage" "s" {\n  name = "d"\n  capacity = 10\n'
             '  template {\n    template_uuid = "%s"\n    sshkeys = ["%s", "mykey"]\n  }\n}\n'
             % (NO_SUCH, NO_SUCH),
             'sshkeys[1]: "mykey" is not a UUID'),
            ('data "norvane_storage" "d" {\n  resource_id = "disk"\n}\n',
             'resource_id: "disk" is not a UUID'),
            ('resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "my laptop key"\n}\n',
             'sshkey: "my laptop key" is not an OpenSSH public key: "my" is not a key type'),
            ('resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "ssh-ed25519"\n}\n',
             'is not an OpenSSH public key: it is not "<type> <base64 body> [comment]"'),
            ('resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "ssh-ed25519 %s me"\n}\n'
             % RSA_BODY, "its body does not hold a ssh-ed25519 key"),
            ('resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "ssh-rsa ***not*base64*** me"\n}\n',
             "its body is not base64"),
            ('ephemeral "norvane_server_console" "c" {\n  server_uuid = "web"\n}\n',
             'server_uuid: "web" is not a UUID'),
            (server('  shutdown_timeout = "soon"\n'),
             'shutdown_timeout: "soon" is not a duration'),
        ]
        for config, text in cases:
            with self.subTest(text=text):
                self.write_main(config)
                mark = self.emu.mark()
                run = self.plan()
                self.assert_refused_before_any_request(run, text, mark)

    def test_the_limits_themselves_pass(self):
        # 64 characters of two bytes each: counted in characters, allowed.
        name = "ü" * 64
        self.write_main(
            'resource "norvane_network" "n" {\n  name = "%s"\n  location_uuid = "%s"\n}\n'
            'resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "%s"\n}\n'
            % (name, DEFAULT_LOCATION, ssh_key_text()))
        self.apply_converged()
        self.assertEqual(self.values("norvane_network.n")["name"], name)
        self.destroy()

    def test_a_value_known_only_at_apply_is_checked_before_any_request(self):
        # terraform_data's output is unknown at plan, so only the apply can
        # check it; the create must not send "nope" to the platform.
        self.write_main('resource "terraform_data" "addr" {\n  input = "nope"\n}\n'
                        + server("  ipv4 = terraform_data.addr.output\n"))
        mark = self.emu.mark()
        run = self.apply(ok=False)
        self.assert_refused_before_any_request(run, 'ipv4: "nope" is not a UUID', mark)
        self.assertNotIn("norvane_server.s", self.resources())

    def test_import_ids_are_uuids(self):
        for address, kind in (("norvane_storage.s", "storage"), ("norvane_ipv4.a", "ipv4"),
                              ("norvane_sshkey.k", "sshkey")):
            with self.subTest(kind=kind):
                self.write_main('resource "norvane_storage" "s" {\n  name = "d"\n  capacity = 10\n}\n'
                                'resource "norvane_ipv4" "a" {}\n'
                                'resource "norvane_sshkey" "k" {\n  name = "k"\n  sshkey = "%s"\n}\n'
                                % ssh_key_text())
                mark = self.emu.mark()
                run = self.import_(address, "my-" + kind, ok=False)
                self.assert_refused_before_any_request(
                    run, 'id: "my-%s" is not a UUID' % kind, mark)

    def test_missing_credentials_name_the_setting_and_the_variable(self):
        self.write_main(server())
        for drop, texts in ((("NORVANE_UUID",), ('"uuid": required field is not set',
                                                  "NORVANE_UUID", 'provider "norvane"')),
                            (("NORVANE_TOKEN",), ('"token": required field is not set',
                                                   "NORVANE_TOKEN", 'provider "norvane"'))):
            with self.subTest(drop=drop):
                mark = self.emu.mark()
                run = self.plan(drop_env=drop)
                self.assertEqual(run.returncode, 1, run)
                for text in texts:
                    self.assert_error(run, text)
                self.assertEqual(self.emu.requests(since=mark), [])


if __name__ == "__main__":
    unittest.main()
