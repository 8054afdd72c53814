"""Protocol 4 with the real Terraform 0.11.14 against the emulator: the life
of every resource kind (create, an empty plan after every apply, update in
place, replacement, import, destroy with its refresh), every data source,
sets whose members are unknown at plan, a lost create answer (also with the
API's clock hours off ours), creates answered 503 after the API acted, reads
answered 200 with no record, a bad api_url, timeouts that travel in Meta, and
a state written by 0.11.14 that terraform 1.11 then plans without changes.

The host is found through NV_TERRAFORM_011, by default the one in the shared
folder beside the repository; without it every class here is skipped. The
configurations are written in the host's own language (HCL 0.11:
"${...}" interpolation). The host reads the state file itself (format 3,
flat attributes), so the checks read it too; it has no JSON plan, so the
planned actions come from the plan's text.
"""

import json
import os
import re
import stat
import unittest

from harness import (DEFAULT_LOCATION, SECOND_LOCATION, SOURCE_DIR, TERRAFORM, TerraformTest,
                     flat, hcl_list, ssh_key_text)

TF011 = os.environ.get("NV_TERRAFORM_011") or os.path.join(
    SOURCE_DIR, "..", "shared", "hosts", "terraform-0.11.14")
PLUGIN_NAME = "terraform-provider-norvane_v0.1.0"
PROVIDER = "provider.norvane"
# Where 0.11 keeps the timeouts of a resource in an instance's Meta.
TIMEOUT_KEY = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0"
MINUTE_NS = 60 * 10**9


def require_host():
    """Raises SkipTest when the 0.11.14 host is not there (a user's clone has
    no shared folder beside it)."""
    if not os.access(TF011, os.X_OK):
        raise unittest.SkipTest("Terraform 0.11.14 not found at %s (set NV_TERRAFORM_011)"
                                % os.path.abspath(TF011))


# A line of the plan that names a resource and its action: "+ a.b",
# "-/+ a.b (tainted) (new resource required)", "~ a.b", "- a.b", "<= data.a.b".
PLAN_LINE = re.compile(r"^\s*(-/\+|\+|~|-|<=) ((?:data\.)?[a-z0-9_]+\.[A-Za-z0-9_.\-\[\]]+)"
                       r"(?: \(.*\))?$")


def planned(text):
    """address -> action symbol of a 0.11 plan's text."""
    out = {}
    for line in text.splitlines():
        m = PLAN_LINE.match(line)
        if m and ":" not in line:
            out[m.group(2)] = m.group(1)
    return out


def set_members(attrs, name):
    """The members of a flat set of strings ("labels.#", "labels.<hash>")."""
    count = int(attrs.get(name + ".#", "0"))
    members = sorted(v for k, v in attrs.items()
                     if k.startswith(name + ".") and k != name + ".#")
    if len(members) != count:
        raise AssertionError("%s.# is %d, but %d members: %r" % (name, count, len(members), attrs))
    return members


def without_empty_counts(attrs):
    """Flat attributes with the counts of empty collections left out: to the
    host, "template.# = 0" and no such key are the same empty list."""
    return {k: v for k, v in attrs.items()
            if not (k.endswith((".#", ".%")) and v == "0")}


class Tf011Test(TerraformTest):
    """The base of the classes here: every terraform run is 0.11.14 unless a
    step names another host, in a directory that `terraform init` has set up
    with our plug-in in terraform.d/plugins."""

    @classmethod
    def setUpClass(cls):
        require_host()
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.plugin_dir = os.path.join(self.dir, "terraform.d", "plugins", "linux_amd64")
        os.makedirs(self.plugin_dir)
        self.exits = os.path.join(self.dir, "plugin-exits.txt")
        # 0.11's go-plugin closes the session and, after a quarter second,
        # kills the plug-in without a word in its log. This stand-in under the
        # plug-in's file name runs the real program and records how each run
        # ended, so that a plug-in that did not end by itself is seen. The
        # trap keeps the stand-in alive through a terminal's Ctrl-C (SIGINT to
        # the whole process group), which the plug-in itself then gets with
        # its default handling, as it would without the stand-in.
        wrapper = os.path.join(self.plugin_dir, PLUGIN_NAME)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\ntrap : INT\n%s \"$@\"\necho \"exit $?\" >> %s\n"
                    % (sh_quote(os.path.abspath(os.environ["NV_E2E_PROVIDER"])),
                       sh_quote(self.exits)))
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)

    # The host of the runs that name none; the move to 1.11 switches it.
    host = TF011

    def tf(self, *args, binary=None, **kw):
        return super().tf(*args, binary=binary or self.host, **kw)

    def assert_clean(self, run):
        super().assert_clean(run)
        if run.binary != TF011:
            return
        starts = run.log.count("plugin: starting plugin: path=" + os.path.join(self.plugin_dir,
                                                                                PLUGIN_NAME))
        try:
            with open(self.exits) as f:
                ended = f.read().split("\n")[:-1]
        except OSError:
            ended = []
        self.assertEqual(ended, ["exit 0"] * starts,
                         "every start of the plug-in must end by itself with status 0 (%d starts)"
                         % starts)
        open(self.exits, "w").close()

    # -- commands in the host's dialect ---------------------------------------

    def init(self, **kw):
        # -plugin-dir: plug-ins from that directory only, so init never looks
        # anything up elsewhere.
        return self.tf("init", "-input=false", "-no-color", "-plugin-dir=" + self.plugin_dir, **kw)

    def write_main(self, body, provider_block='provider "norvane" {}\n'):
        """main.tf in HCL 0.11; the first one runs `terraform init`."""
        first = not os.path.exists(os.path.join(self.dir, "main.tf"))
        self.write("main.tf", (provider_block or "") + "\n" + body)
        if first:
            self.init()

    def refresh(self, *extra, **kw):
        return self.tf("refresh", "-input=false", "-no-color", *extra, **kw)

    def plan_text(self, *extra):
        """The actions a plan proposes, as address -> symbol; asserts the plan
        ran and that it reports changes exactly when it lists some."""
        return self.plan_run(*extra)[0]

    def plan_run(self, *extra):
        run = self.plan(*extra)
        self.assertIn(run.returncode, (0, 2), run)
        actions = planned(run.stdout)
        self.assertEqual(run.returncode == 2, bool(actions), run)
        return actions, run

    def assert_plan(self, want, *extra):
        """The plan proposes exactly `want` (address -> symbol; {}: nothing)."""
        actions, run = self.plan_run(*extra)
        self.assertEqual(actions, want, run)
        return run

    # -- the state file -------------------------------------------------------

    def state(self):
        with open(os.path.join(self.dir, "terraform.tfstate")) as f:
            state = json.load(f)
        self.assertEqual(state["version"], 3)
        return state

    def records(self):
        """address -> resource record of the root module."""
        modules = self.state()["modules"]
        root = [m for m in modules if m["path"] == ["root"]]
        self.assertEqual(len(root), 1, modules)
        return root[0]["resources"]

    def record(self, address):
        res = self.records()
        self.assertIn(address, res, "no %s in state; state has %s" % (address, sorted(res)))
        self.assertEqual(res[address]["provider"], PROVIDER)
        return res[address]

    def attrs(self, address):
        """The flat attributes of an address's primary instance."""
        return self.record(address)["primary"]["attributes"]

    def ids(self):
        return {a: r["primary"]["id"] for a, r in self.records().items()}

    def api_record(self, collection, object_uuid):
        status, props = self.emu.get(collection, object_uuid)
        self.assertEqual(status, 200, props)
        return props


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# Every resource kind's life: the configuration made, changed in place and
# changed so that it must be replaced (None: no argument forces it, so the
# object is tainted instead). {labels} and {extra} are filled in per step.
KINDS = {
    "sshkey": ("sshkeys", """
resource "norvane_sshkey" "x" {{
  name   = "{name}"
  sshkey = "%s"
  labels = {labels}
{extra}}}
""" % ssh_key_text(1), None),
    "storage": ("storages", """
resource "norvane_storage" "x" {{
  name     = "{name}"
  capacity = {size}
  labels   = {labels}
{extra}}}
""", {"size": 5}),  # a smaller disk; a larger one grows in place
    "network": ("networks", """
resource "norvane_network" "x" {{
  name          = "{name}"
  labels        = {labels}
  location_uuid = "{location}"
{extra}}}
""", {"location": SECOND_LOCATION}),
    "ipv4": ("ips", """
resource "norvane_ipv4" "x" {{
  name          = "{name}"
  labels        = {labels}
  location_uuid = "{location}"
{extra}}}
""", {"location": SECOND_LOCATION}),
    "ipv6": ("ips", """
resource "norvane_ipv6" "x" {{
  name          = "{name}"
  labels        = {labels}
  location_uuid = "{location}"
{extra}}}
""", {"location": SECOND_LOCATION}),
    "server": ("servers", """
resource "norvane_server" "x" {{
  name             = "{name}"
  cores            = {cores}
  memory           = 2
  power            = true
  labels           = {labels}
  hardware_profile = "{profile}"
{extra}}}
""", {"profile": "q35"}),
}
DEFAULTS = {"size": 10, "location": DEFAULT_LOCATION, "cores": 1, "profile": "default",
            "extra": ""}


class Tf011LifecycleBase(Tf011Test):
    """Create, plan, update in place, replace, import and destroy of one kind
    under the real host; a plan after every apply must be empty."""

    kind = None

    def config(self, **values):
        v = dict(DEFAULTS, name="p4-" + self.kind, labels=["blue", "green"])
        v.update(values)
        v["labels"] = hcl_list(v["labels"])
        return KINDS[self.kind][1].format(**v)

    def applied(self):
        """apply, then a plan that must be empty (0.11's -detailed-exitcode 0)."""
        run = self.apply()
        self.assert_plan({})
        return run

    def run_lifecycle(self):
        collection, _, replacing = KINDS[self.kind]
        address = "norvane_%s.x" % self.kind
        path = "/objects/" + collection

        # Create: one POST, the object as configured in state and on the
        # platform.
        self.write_main(self.config())
        self.assert_plan({address: "+"})
        mark = self.emu.mark()
        run = self.applied()
        self.assertEqual(len(self.emu.requests(method="POST", path=path, since=mark)), 1)
        # The walks of one command (input, validate, refresh, plan, apply)
        # share one plug-in process, each with a provider of its own.
        self.assertEqual(run.log.count("plugin: starting plugin: path="), 1, run.log[-3000:])
        first = self.ids()[address]
        a = self.attrs(address)
        self.assertEqual(a["id"], first)
        self.assertEqual(a["name"], "p4-" + self.kind)
        self.assertEqual(set_members(a, "labels"), ["blue", "green"])
        record = self.api_record(collection, first)
        self.assertEqual(record["name"], "p4-" + self.kind)
        self.assertEqual(sorted(record["labels"]), ["blue", "green"])
        # With input allowed, the host first asks the provider for missing
        # settings (Input, through its UIInput); nothing is missing here.
        run = self.tf("plan", "-detailed-exitcode", "-no-color", ok=None)
        self.assertEqual(run.returncode, 0, run)
        self.assertIn("eval: *terraform.EvalInputProvider", run.log)

        # An apply after an apply: in place, nothing made anew.
        self.write_main(self.config(name="p4-%s-renamed" % self.kind, labels=["blue", "red"]))
        self.assert_plan({address: "~"})
        mark = self.emu.mark()
        self.applied()
        self.assertEqual(self.ids()[address], first)
        self.assert_no_request(mark, method="POST", prefix=path)
        self.assert_no_request(mark, method="DELETE", prefix=path)
        self.assertTrue(self.emu.requests(method="PATCH", path="%s/%s" % (path, first),
                                          since=mark))
        record = self.api_record(collection, first)
        self.assertEqual(record["name"], "p4-%s-renamed" % self.kind)
        self.assertEqual(sorted(record["labels"]), ["blue", "red"])
        self.assertEqual(set_members(self.attrs(address), "labels"), ["blue", "red"])

        # Replacement: through an argument that forces it, or a taint.
        current = dict(name="p4-%s-renamed" % self.kind, labels=["blue", "red"])
        if replacing:
            current.update(replacing)
            self.write_main(self.config(**current))
        else:
            self.tf("taint", "-no-color", address)
            self.assertTrue(self.record(address)["primary"]["tainted"])
        self.assert_plan({address: "-/+"})
        mark = self.emu.mark()
        self.applied()
        second = self.ids()[address]
        self.assertNotEqual(second, first)
        self.assertEqual(len(self.emu.requests(method="POST", path=path, since=mark)), 1)
        self.assertEqual(self.emu.get(collection, first)[0], 404)
        self.api_record(collection, second)

        # Import: the object forgotten and imported again is the same.
        before = self.attrs(address)
        self.tf("state", "rm", address)
        self.assertNotIn(address, self.records())
        self.import_(address, second)
        after = self.attrs(address)
        self.assertEqual(without_empty_counts(after), without_empty_counts(before))
        self.assert_plan({})

        # Destroy, with the refresh that comes first.
        mark = self.emu.mark()
        self.destroy()
        seen = [(e["method"], e["path"]) for e in self.emu.requests(since=mark)
                if e["path"].startswith("%s/%s" % (path, second))]
        self.assertIn(("GET", "%s/%s" % (path, second)), seen)
        self.assertEqual(seen[-1], ("DELETE", "%s/%s" % (path, second)), seen)
        self.assertLess(seen.index(("GET", "%s/%s" % (path, second))),
                        seen.index(("DELETE", "%s/%s" % (path, second))))
        self.assertEqual(self.emu.get(collection, second)[0], 404)
        self.assertEqual(self.records(), {})


class Tf011SshkeyTest(Tf011LifecycleBase):
    kind = "sshkey"

    def test_lifecycle(self):
        self.run_lifecycle()


class Tf011StorageTest(Tf011LifecycleBase):
    kind = "storage"

    def test_lifecycle(self):
        self.run_lifecycle()

    def test_growing_the_disk_keeps_it(self):
        self.write_main(self.config())
        self.applied()
        first = self.ids()["norvane_storage.x"]
        self.write_main(self.config(size=30))
        self.assert_plan({"norvane_storage.x": "~"})
        mark = self.emu.mark()
        self.applied()
        self.assertEqual(self.ids()["norvane_storage.x"], first)
        self.assert_no_request(mark, method="DELETE", prefix="/objects/storages")
        self.assertEqual(self.api_record("storages", first)["capacity"], 30)


class Tf011NetworkTest(Tf011LifecycleBase):
    kind = "network"

    def test_lifecycle(self):
        self.run_lifecycle()


class Tf011Ipv4Test(Tf011LifecycleBase):
    kind = "ipv4"

    def test_lifecycle(self):
        self.run_lifecycle()


class Tf011Ipv6Test(Tf011LifecycleBase):
    kind = "ipv6"

    def test_lifecycle(self):
        self.run_lifecycle()


class Tf011ServerTest(Tf011LifecycleBase):
    kind = "server"

    def test_lifecycle(self):
        self.run_lifecycle()

    def test_a_start_that_fails_at_create_is_retried_in_place(self):
        # 0.11 taints only for a failed provisioner: the server whose start
        # failed stays in the state, off and untainted, and the next plan
        # starts that same server (terraform 1.11 replaces it instead).
        self.write_main(self.config())
        self.emu.fault("PATCH", "/objects/servers/", 500, "hypervisor busy")
        run = self.apply(ok=False)
        sid = self.ids().get("norvane_server.x")
        self.assertTrue(sid, "the server was lost from the state")
        self.assertIn('norvane_server "p4-server" (%s): the server was created, but starting it '
                      'failed: [Error] statuscode 500 returned: hypervisor busy' % sid,
                      flat(run.output), run)
        primary = self.record("norvane_server.x")["primary"]
        self.assertFalse(primary["tainted"])
        self.assertEqual(primary["attributes"]["power"], "false")
        self.assertFalse(self.api_record("servers", sid)["power"])
        self.assert_plan({"norvane_server.x": "~"})
        mark = self.emu.mark()
        self.applied()
        self.assertEqual(self.ids()["norvane_server.x"], sid)
        self.assert_no_request(mark, method="POST", prefix="/objects/servers")
        self.assertTrue(self.api_record("servers", sid)["power"])
        self.assertEqual(self.attrs("norvane_server.x")["power"], "true")
        self.destroy()

    def test_raising_cores_keeps_it_running(self):
        self.write_main(self.config())
        self.applied()
        sid = self.ids()["norvane_server.x"]
        self.assertEqual(self.attrs("norvane_server.x")["power"], "true")
        self.assertTrue(self.api_record("servers", sid)["power"])
        self.write_main(self.config(cores=2))
        self.assert_plan({"norvane_server.x": "~"})
        mark = self.emu.mark()
        self.applied()
        self.assertEqual(self.attrs("norvane_server.x")["cores"], "2")
        self.assertEqual(self.api_record("servers", sid)["cores"], 2)
        self.assert_no_request(mark, method="PATCH", prefix="/objects/servers/%s/power" % sid)
        self.destroy()


class Tf011DataSourceTest(Tf011Test):
    """Every data source, read by the host's refresh walk, one of them
    feeding a resource."""

    def test_every_data_source(self):
        e = self.emu
        objects = {
            "storage": ("storages", e.create("storages", {
                "name": "ds-disk", "capacity": 5, "location_uuid": DEFAULT_LOCATION})),
            "network": ("networks", e.create("networks", {
                "name": "ds-net", "location_uuid": DEFAULT_LOCATION})),
            "ipv4": ("ips", e.create("ips", {"family": 4, "location_uuid": DEFAULT_LOCATION})),
            "ipv6": ("ips", e.create("ips", {"family": 6, "location_uuid": DEFAULT_LOCATION})),
            "sshkey": ("sshkeys", e.create("sshkeys", {"name": "ds-key",
                                                       "sshkey": ssh_key_text(9)})),
        }
        tname, tuuid = sorted(e.templates().items())[0]
        body = "".join('data "norvane_%s" "d" {\n  resource_id = "%s"\n}\n' % (kind, oid)
                       for kind, (_, oid) in objects.items())
        body += '''
data "norvane_template" "d" {
  name = "%s"
}

resource "norvane_storage" "from_template" {
  name     = "from-template"
  capacity = 10
  template {
    template_uuid = "${data.norvane_template.d.id}"
  }
}

output "template" {
  value = "${data.norvane_template.d.id}"
}
''' % tname
        self.write_main(body)
        mark = self.emu.mark()
        run = self.apply()
        for kind, (collection, oid) in objects.items():
            with self.subTest(kind):
                a = self.attrs("data.norvane_%s.d" % kind)
                self.assertEqual(a["id"], oid)
                self.assertEqual(a["resource_id"], oid)
                record = self.api_record(collection, oid)
                for k in ("name", "create_time", "status", "location_uuid", "ip", "sshkey"):
                    if k in record and record[k] is not None:
                        self.assertEqual(a.get(k), str(record[k]), k)
        t = self.attrs("data.norvane_template.d")
        self.assertEqual((t["id"], t["name"]), (tuuid, tname))
        self.assertIn("template = " + tuuid, run.stdout)
        made = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(made["template"], {"template_uuid": tuuid})
        self.assert_plan({})
        self.destroy()
        self.assertEqual(self.records(), {})

    def test_an_unknown_uuid_fails_with_the_api_error(self):
        self.write_main('data "norvane_sshkey" "d" {\n'
                        '  resource_id = "0badc0de-0000-4000-8000-000000000000"\n}\n')
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assertRegex(flat(run.output), r"\[Error\] statuscode 404 returned: \S", run)


# New objects in the sets of a server and of a key: members unknown at plan.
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
    object_uuid = "${norvane_network.a.id}"
  }
  network {
    object_uuid = "${norvane_network.b.id}"
  }
  storage {
    object_uuid = "${norvane_storage.boot.id}"
    bootdevice  = true
  }
  storage {
    object_uuid = "${norvane_storage.data.id}"
  }
}

resource "norvane_sshkey" "k" {
  name   = "deploy"
  sshkey = "%s"
  labels = ["${norvane_network.a.id}", "${norvane_network.b.id}"]
}
""" % ssh_key_text(2)


class Tf011UnknownSetMembersTest(Tf011Test):

    def test_one_apply_with_new_objects_in_sets(self):
        self.write_main(NEW_OBJECTS)
        self.assertEqual(set(self.plan_text().values()), {"+"})
        self.apply()
        self.assert_plan({})
        ids = self.ids()
        server = self.attrs("norvane_server.web")
        flat_members = {k: v for k, v in server.items() if k.endswith(".object_uuid")}
        self.assertEqual(
            sorted(v for k, v in flat_members.items() if k.startswith("network.")),
            sorted([ids["norvane_network.a"], ids["norvane_network.b"]]))
        self.assertEqual(
            sorted(v for k, v in flat_members.items() if k.startswith("storage.")),
            sorted([ids["norvane_storage.boot"], ids["norvane_storage.data"]]))
        boot = [k[:-len(".object_uuid")] for k, v in flat_members.items()
                if v == ids["norvane_storage.boot"]][0]
        self.assertEqual(server[boot + ".bootdevice"], "true")
        record = self.api_record("servers", ids["norvane_server.web"])
        self.assertTrue(record["power"])
        self.assertEqual(set_members(self.attrs("norvane_sshkey.k"), "labels"),
                         sorted([ids["norvane_network.a"], ids["norvane_network.b"]]))
        self.assertEqual(
            sorted(self.api_record("sshkeys", ids["norvane_sshkey.k"])["labels"]),
            sorted([ids["norvane_network.a"], ids["norvane_network.b"]]))
        self.destroy()
        self.assertEqual(self.records(), {})
        for address, oid in ids.items():
            collection = {"network": "networks", "storage": "storages", "server": "servers",
                          "sshkey": "sshkeys"}[address.split(".")[0][len("norvane_"):]]
            self.assertEqual(self.emu.get(collection, oid)[0], 404, address)


# One object of every kind, for the faults and for the move to 1.11.
EVERY_KIND = """
resource "norvane_sshkey" "k" {
  name   = "p4-key"
  sshkey = "%s"
  labels = ["p4", "lost"]
}

resource "norvane_storage" "s" {
  name     = "p4-disk"
  capacity = 10
  labels   = ["p4", "lost"]
}

resource "norvane_network" "n" {
  name   = "p4-lan"
  labels = ["p4", "lost"]
}

resource "norvane_ipv4" "a4" {
  name   = "p4-v4"
  labels = ["p4", "lost"]
}

resource "norvane_ipv6" "a6" {
  name   = "p4-v6"
  labels = ["p4", "lost"]
}

resource "norvane_server" "web" {
  name   = "p4-web"
  cores  = 1
  memory = 2
  labels = ["p4", "lost"]
}
""" % ssh_key_text(3)
EVERY_KIND_COLLECTIONS = {
    "norvane_sshkey.k": "sshkeys", "norvane_storage.s": "storages",
    "norvane_network.n": "networks", "norvane_ipv4.a4": "ips", "norvane_ipv6.a6": "ips",
    "norvane_server.web": "servers",
}


class Tf011FaultsTest(Tf011Test):

    def objects(self, collection):
        return sorted(u for u, p in self.emu.list(collection).items() if not p.get("public_net"))

    def test_lost_create_answers_are_found_once_for_every_kind(self):
        self.write_main(EVERY_KIND)
        for collection in sorted(set(EVERY_KIND_COLLECTIONS.values())):
            count = list(EVERY_KIND_COLLECTIONS.values()).count(collection)
            self.emu.control("POST", "/faults", {"action": "drop", "method": "POST",
                                                 "path": "/objects/" + collection,
                                                 "when": "after", "count": count})
        mark = self.emu.mark()
        run = self.apply()
        ids = self.ids()
        self.assertEqual(sorted(ids), sorted(EVERY_KIND_COLLECTIONS))
        for collection in sorted(set(EVERY_KIND_COLLECTIONS.values())):
            with self.subTest(collection):
                posts = self.emu.requests(method="POST", path="/objects/" + collection, since=mark)
                want = sorted(i for a, i in ids.items() if EVERY_KIND_COLLECTIONS[a] == collection)
                self.assertEqual(len(posts), len(want), posts)
                self.assertEqual({p["status"] for p in posts}, {0}, "the fault dropped no answer")
                self.assertEqual(self.objects(collection), want)
        for oid in ids.values():
            self.assertIn("found on the platform as " + oid, run.log)
        self.assert_plan({})
        self.destroy()

    def test_timeouts_travel_in_meta(self):
        body = ('resource "norvane_sshkey" "slow" {\n  name   = "slow-key"\n  sshkey = "%s"\n'
                '  timeouts {\n    create = "2s"\n  }\n}\n\n'
                'resource "norvane_storage" "kept" {\n  name     = "kept"\n  capacity = 10\n'
                '  timeouts {\n    delete = "5m"\n  }\n}\n' % ssh_key_text(4))
        self.write_main(body)
        self.emu.stall("POST", "/objects/sshkeys")
        run = self.apply(ok=False)
        key = self.record("norvane_sshkey.slow")
        kid = key["primary"]["id"]
        self.assertTrue(kid, "the stalled key was lost from the state")
        self.assertIn('norvane_sshkey "slow-key" (%s): create did not finish within 2s' % kid,
                      flat(run.output), run)
        # 0.11 taints an object only for a failed provisioner, not for a
        # failed create: the key stays as it is, untainted.
        self.assertFalse(key["primary"]["tainted"])
        self.assertEqual(self.emu.get("sshkeys", kid)[0], 200)
        self.assertEqual(key["primary"]["meta"][TIMEOUT_KEY]["create"], 2 * 10**9)
        disk = self.record("norvane_storage.kept")["primary"]
        self.assertEqual(disk["meta"][TIMEOUT_KEY]["delete"], 5 * MINUTE_NS)
        self.assertNotIn("create", disk["meta"][TIMEOUT_KEY])
        # The platform well again, the key that was made is kept and the
        # storage with only a delete timeout stays as it is.
        self.emu.clear_faults()
        self.assert_plan({})
        self.assertEqual(self.ids()["norvane_sshkey.slow"], kid)
        # A timeout changed in the configuration alone changes no attribute.
        self.write_main(body.replace('delete = "5m"', 'delete = "7m"'))
        self.assert_plan({})
        self.destroy()



# A storage and a key, each with a refresh that is a single read of its own.
DISK_AND_KEY = """
resource "norvane_storage" "s" {
  name     = "p4-bad-disk"
  capacity = 10
  labels   = ["p4", "bad"]
}

resource "norvane_sshkey" "k" {
  name   = "p4-bad-key"
  sshkey = "%s"
  labels = ["p4", "bad"]
}
""" % ssh_key_text(5)
DISK_AND_KEY_COLLECTIONS = {"norvane_storage.s": "storages", "norvane_sshkey.k": "sshkeys"}


class Tf011BadAnswersTest(Tf011Test):
    """Answers that are not what they claim, under the old host: a read
    answered 200 with no record, a create whose answer is lost while the
    API's clock is hours off ours, creates answered 503 after the API acted,
    and an api_url that is no address."""

    def objects(self, collection):
        return sorted(u for u, p in self.emu.list(collection).items() if not p.get("public_net"))

    def state_bytes(self):
        with open(os.path.join(self.dir, "terraform.tfstate"), "rb") as f:
            return f.read()

    def forget_state(self):
        for name in ("terraform.tfstate", "terraform.tfstate.backup"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                os.remove(path)

    def assert_one_each_as_in_state(self, collections):
        ids = self.ids()
        self.assertEqual(sorted(ids), sorted(collections))
        for address, collection in collections.items():
            with self.subTest(address=address):
                self.assertEqual(self.objects(collection), [ids[address]])
        return ids

    def test_a_refresh_answered_with_no_record_changes_nothing(self):
        self.write_main(DISK_AND_KEY)
        self.apply()
        self.assert_plan({})
        ids = self.ids()
        paths = {a: "/objects/%s/%s" % (c, ids[a]) for a, c in DISK_AND_KEY_COLLECTIONS.items()}
        saved = self.state_bytes()
        for content_type, body in (("text/html", None), ("application/json", ""),
                                   ("application/json", "{}")):
            with self.subTest(body=body):
                self.emu.clear_faults()
                for path in paths.values():
                    rule = {"action": "answer", "method": "GET", "path": path, "count": 0,
                            "status": 200, "content_type": content_type}
                    if body is not None:
                        rule["body"] = body
                    self.emu.control("POST", "/faults", rule)
                for command in ("plan", "apply"):
                    mark = self.emu.mark()
                    run = self.plan() if command == "plan" else self.apply(ok=False)
                    self.assertEqual(run.returncode, 1, run)
                    text = flat(run.output)
                    for address, path in paths.items():
                        rtype = address.split(".")[0]
                        name = "p4-bad-disk" if rtype == "norvane_storage" else "p4-bad-key"
                        self.assertIn('%s "%s" (%s): GET "%s%s"'
                                      % (rtype, name, ids[address], self.emu.url, path), text,
                                      "%s: the error names no %s" % (command, address))
                    self.assert_error(run, "the API's answer (status 200) is not the record "
                                           "expected")
                    if body is None:
                        self.assert_error(run, 'content type "text/html"')
                    self.assertNotIn("new resource required", text)
                    for method in ("POST", "PATCH", "DELETE"):
                        self.assert_no_request(mark, method=method)
                    self.assertEqual(self.state_bytes(), saved,
                                     "%s changed the state file" % command)
        self.emu.clear_faults()
        self.assertEqual({a: self.objects(c) for a, c in DISK_AND_KEY_COLLECTIONS.items()},
                         {a: [ids[a]] for a in DISK_AND_KEY_COLLECTIONS})
        self.assert_plan({})
        self.assertEqual(self.ids(), ids)
        self.destroy()

    def test_a_lost_create_is_found_with_the_apis_clock_hours_off(self):
        self.write_main(DISK_AND_KEY)
        for offset in (-3 * 3600, 4 * 3600):
            with self.subTest(offset=offset):
                self.emu.reset()
                self.forget_state()
                self.emu.control("PATCH", "/settings", {"clock_offset": offset})
                for collection in DISK_AND_KEY_COLLECTIONS.values():
                    self.emu.control("POST", "/faults", {"action": "drop", "method": "POST",
                                                         "path": "/objects/" + collection,
                                                         "when": "after"})
                mark = self.emu.mark()
                run = self.apply()
                ids = self.assert_one_each_as_in_state(DISK_AND_KEY_COLLECTIONS)
                for address, collection in DISK_AND_KEY_COLLECTIONS.items():
                    posts = self.emu.requests(method="POST", path="/objects/" + collection,
                                              since=mark)
                    self.assertEqual(len(posts), 1, posts)
                    self.assertIn("found on the platform as " + ids[address], run.log)
                self.assert_plan({})

    def test_creates_answered_503_after_the_api_acted_are_made_once(self):
        keys = "".join('resource "norvane_sshkey" "k%d" {\n  name   = "p4-busy-%d"\n'
                       '  sshkey = "%s"\n}\n' % (i, i, ssh_key_text(20 + i)) for i in range(3))
        self.write_main(keys + DISK_AND_KEY.replace("p4-bad-", "p4-busy-"))
        collections = dict(DISK_AND_KEY_COLLECTIONS)
        collections.update({"norvane_sshkey.k%d" % i: "sshkeys" for i in range(3)})
        for collection in sorted(set(collections.values())):
            self.emu.control("POST", "/faults", {
                "action": "answer", "method": "POST", "path": "/objects/" + collection,
                "status": 503, "when": "after",
                "count": list(collections.values()).count(collection)})
        mark = self.emu.mark()
        run = self.apply(env={"NORVANE_MAX_RETRIES": "3"})
        ids = self.ids()
        self.assertEqual(sorted(ids), sorted(collections))
        for collection in sorted(set(collections.values())):
            with self.subTest(collection=collection):
                want = sorted(i for a, i in ids.items() if collections[a] == collection)
                self.assertEqual(self.objects(collection), want)
                posts = self.emu.requests(method="POST", path="/objects/" + collection,
                                          since=mark)
                self.assertEqual(len(posts), len(want), posts)
                self.assertEqual({p["status"] for p in posts}, {503})
                # Each 503 was followed by a look for what the API made.
                self.assertGreaterEqual(
                    len(self.emu.requests(method="GET", path="/objects/" + collection,
                                          since=mark)), 1)
        self.assertEqual(run.log.count("POST /objects/sshkeys answered 503 on attempt 1 of 4"),
                         4, run.log[-3000:])
        self.assert_plan({})
        self.destroy()

    def test_a_bad_api_url_is_quoted_as_written(self):
        for url in ("http://", "https:///"):
            with self.subTest(url):
                self.write_main('data "norvane_template" "t" {\n  name = "Debian 12"\n}\n',
                                provider_block='provider "norvane" {\n  api_url = "%s"\n}\n'
                                % url)
                mark = self.emu.mark()
                run = self.plan()
                self.assertEqual(run.returncode, 1, run)
                self.assert_error(run, 'api_url: parse "%s": ' % url)
                self.assertEqual(self.emu.requests(since=mark), [])

class Tf011UpgradeTest(Tf011Test):
    """A user of 0.11.14 moves to terraform 1.11: the state the old host
    wrote (format 3, flat attributes, timeouts in Meta) reaches the provider
    through UpgradeResourceState as a flat map, and the same configuration,
    written anew in the new language, plans no change."""

    def test_state_written_by_0_11_plans_empty_on_1_11(self):
        body = EVERY_KIND.replace(
            'resource "norvane_storage" "s" {\n',
            'resource "norvane_storage" "s" {\n  timeouts {\n    delete = "5m"\n  }\n')
        self.write_main(body)
        self.apply()
        self.assert_plan({})
        before = self.ids()
        self.state_v3_meta = {a: r["primary"].get("meta", {}) for a, r in self.records().items()}
        os.remove(os.path.join(self.dir, "main.tf"))
        # The same configuration for 1.11: no interpolation to rewrite here,
        # only the provider's source.
        TerraformTest.write_main(self, body)
        self.host = TERRAFORM
        # The old host named providers without a namespace.
        self.tf("state", "replace-provider", "-auto-approve", "-no-color",
                "registry.terraform.io/-/norvane", "norvane/norvane")
        mark = self.emu.mark()
        run = self.assert_no_changes()
        self.assertIn("No changes.", run.stdout)
        self.assertEqual({e["method"] for e in self.emu.requests(since=mark)}, {"GET"})
        self.apply()
        self.assert_no_changes()
        res = self.resources()
        self.assertEqual({a: r["values"]["id"] for a, r in res.items()}, before)
        # The old state kept the storage's delete timeout in its Meta; the new
        # host moved that into the private data, and the refresh put it back
        # into the state, where a delete finds it.
        self.assertEqual(self.state_v3_meta["norvane_storage.s"][TIMEOUT_KEY],
                         {"delete": 5 * MINUTE_NS})
        self.assertEqual(res["norvane_storage.s"]["values"]["timeouts"]["delete"], "5m")
        self.assertIsNone(res["norvane_sshkey.k"]["values"]["timeouts"])
        self.assertEqual(sorted(res["norvane_sshkey.k"]["values"]["labels"]), ["lost", "p4"])
        self.destroy()
        for address, oid in before.items():
            self.assertEqual(self.emu.get(EVERY_KIND_COLLECTIONS[address], oid)[0], 404, address)


if __name__ == "__main__":
    unittest.main()


class Tf011LogTest(Tf011Test):
    """The provider's log lines reach this host as hclog records at their own
    level, with no date of the provider's own inside."""

    def test_each_walk_configures_its_provider_and_lines_keep_their_level(self):
        self.write_main('resource "norvane_sshkey" "k" {\n  name   = "old-host"\n'
                        '  sshkey = "%s"\n}\n' % ssh_key_text(11))
        # The credential probe is refused once with 503 and sent again.
        self.emu.control("POST", "/faults", {"action": "fail", "status": 503, "method": "GET",
                                             "path": "/objects/servers", "count": 1})
        run = self.apply(env={"NORVANE_MAX_RETRIES": "2"})
        self.assertIn("Apply complete! Resources: 1 added", run.stdout)
        self.assertEqual(len(self.emu.list("sshkeys")), 1)
        # The apply command configured a provider for each of its walks.
        self.assertGreaterEqual(run.log.count("[INFO] norvane client configured"), 2,
                                run.log[-3000:])
        line = r"^\S+ \[%s\s*\] plugin\.%s: %s"
        for level, message in (
                ("WARN", r"\[WARN\] GET /objects/servers answered 503 on attempt 1 of 3; "
                         r"trying again in \S+: timestamp="),
                ("INFO", r"\[INFO\] norvane client configured: timestamp="),
                ("DEBUG", r"\[DEBUG\] POST request sent to URL: \S+/objects/sshkeys "
                          r"\(for norvane_sshkey \"old-host\"\): timestamp="),
                ("DEBUG", r"Done with creating \(for norvane_sshkey \"old-host\"\): timestamp=")):
            with self.subTest(level=level, message=message):
                self.assertRegex(run.log,
                                 re.compile(line % (level, re.escape(PLUGIN_NAME), message), re.M))
        self.assertNotRegex(run.log, r"plugin\.%s: \d{4}/\d\d/\d\d " % re.escape(PLUGIN_NAME))
        self.assert_plan({})
        self.tf("destroy", "-force", "-no-color")
        self.assertEqual(self.emu.list("sshkeys"), {})
