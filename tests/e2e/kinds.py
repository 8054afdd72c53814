"""The resource kinds as the end-to-end tests know them, written once: for each
resource type its collection on the API, the key of one record in an answer,
and a configuration body whose create is identified by name and labels. Also
the cases every kind shares (KindCases), mixed into each kind's test class.

test_provider checks this table, the classes that mix KindCases in and the
other per-kind tables of the modules against the provider's registered types,
so that a new type fails there until its cases are written."""

import collections
import glob
import importlib
import os

from harness import TerraformTest, ssh_key_text

Kind = collections.namedtuple("Kind", "rtype collection key body")

KINDS = {k.rtype: k for k in (
    Kind("norvane_sshkey", "sshkeys", "sshkey",
         '  name   = "{name}"\n  sshkey = "%s"\n  labels = ["e2e", "faults"]\n' % ssh_key_text(7)),
    Kind("norvane_storage", "storages", "storage",
         '  name     = "{name}"\n  capacity = 10\n  labels   = ["e2e", "faults"]\n'),
    Kind("norvane_network", "networks", "network",
         '  name   = "{name}"\n  labels = ["e2e", "faults"]\n'),
    Kind("norvane_ipv4", "ips", "ip", '  name   = "{name}"\n  labels = ["e2e", "faults"]\n'),
    Kind("norvane_ipv6", "ips", "ip", '  name   = "{name}"\n  labels = ["e2e", "faults"]\n'),
    Kind("norvane_server", "servers", "server",
         '  name   = "{name}"\n  memory = 2\n  cores  = 1\n  labels = ["e2e", "faults"]\n'),
)}


def collections_of_kinds():
    """The API collections that hold the resource kinds' objects, each once."""
    return sorted({k.collection for k in KINDS.values()})


class KindCases:
    """Drift and a failing read, the same for every resource kind. A class
    mixes this in beside TerraformTest and sets `rtype` and `address` (its
    resource's address in the configuration) and has a create() that applies
    its kind's minimal configuration and returns (values, journal mark)."""

    rtype = None
    address = None
    # The status and message of the refused read.
    read_failure = (500, "read broke")

    @property
    def collection(self):
        return KINDS[self.rtype].collection

    def test_deleted_outside_is_recreated(self):
        v, _ = self.create()
        status, _ = self.emu.delete(self.collection, v["id"])
        self.assertLess(status, 300)
        run = self.plan()
        self.assertEqual(run.returncode, 2, run)
        self.assertNotIn("Error", run.output)
        self.assertEqual(self.planned_actions(), {self.address: ["create"]})
        self.apply_converged()
        again = self.values(self.address)
        self.assertNotEqual(again["id"], v["id"])
        self.assertEqual(self.emu.get(self.collection, again["id"])[0], 200)
        self.destroy()

    def test_read_failing_keeps_the_state(self):
        v, _ = self.create()
        status, message = self.read_failure
        self.emu.fault("GET", "/objects/%s/%s" % (self.collection, v["id"]), status, message,
                       count=0)
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assert_error(run, "[Error] statuscode %d returned: %s" % (status, message))
        self.emu.clear_faults()
        self.assertEqual(self.values(self.address)["id"], v["id"])
        self.assert_no_changes()
        self.destroy()


def kind_case_classes():
    """{resource type: ["module.Class", ...]} of the test classes in the
    test_*.py modules that run KindCases."""
    found = collections.defaultdict(list)
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "test_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        module = importlib.import_module(name)
        for attr, value in vars(module).items():
            if (isinstance(value, type) and issubclass(value, KindCases)
                    and issubclass(value, TerraformTest) and value.__module__ == name):
                found[value.rtype].append("%s.%s" % (name, attr))
    return dict(found)
