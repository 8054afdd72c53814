"""Stopping under the real Terraform 0.11.14 over protocol 4 (see
test_terraform011.py for how that host is found and run): a SIGTERM to the
plug-in while creates wait on the API, and Ctrl-C (SIGINT to terraform's
process group, as a terminal sends it) while creates are in flight. Nothing
the API made may be lost from the host's state, and no plug-in may stay.

What this host does, measured here: 0.11 starts one plug-in per command,
under a copy of itself (panicwrap), so the plug-in is found among
terraform's descendants. A failed create is not tainted. On Ctrl-C it calls
Plugin.Stop, waits for the running calls, writes the states they return and
then drops their errors: the run reports itself complete with status 0,
which is why the provider logs what those errors said.
"""

import os
import re
import signal
import subprocess
import time

from harness import PROVIDER_BIN, Run, flat
from test_interrupts import INTERRUPT_BOUND, ORPHAN_BOUND, alive, children
from test_terraform011 import TF011, Tf011Test, require_host  # noqa: F401 (run.py asks)

DISK, WEB = "norvane_storage.s", "norvane_server.w"
COLLECTIONS = {DISK: "storages", WEB: "servers"}
# A storage and a server, created side by side.
DISK_AND_SERVER = """
resource "norvane_storage" "s" {
  name     = "p4-stop-disk"
  capacity = 10
  labels   = ["p4", "stop"]
}

resource "norvane_server" "w" {
  name   = "p4-stop-web"
  cores  = 1
  memory = 2
  power  = true
  labels = ["p4", "stop"]
}
"""
NAMES = {DISK: "p4-stop-disk", WEB: "p4-stop-web"}
APPLY = ("apply", "-auto-approve", "-input=false", "-no-color")
# How long an emulator fault holds a create's connection: well past the
# provider's grace for an answer after a stop, well short of the class.
HOLD_SECONDS = 12


def descendants(pid):
    out = []
    for child in children(pid):
        out.append(child)
        out += descendants(child)
    return out


class Tf011InterruptTest(Tf011Test):
    """A stop from outside while creates wait or are in flight."""

    def start_tf(self, *args):
        """0.11 in the background, in a process group of its own (as a
        terminal's foreground job), logged at trace level like tf()."""
        self.runs += 1
        log_path = os.path.join(self.dir, "tf-%02d-%s.log" % (self.runs, args[0]))
        proc = subprocess.Popen([TF011] + list(args), cwd=self.dir,
                                env=self.env({"TF_LOG": "trace", "TF_LOG_PATH": log_path}),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        return proc, log_path

    def finish(self, proc, log_path, args, timeout=120):
        """Waits for `proc`; returns its Run, checked like every run."""
        stdout, stderr = proc.communicate(timeout=timeout)
        done = subprocess.CompletedProcess(list(args), proc.returncode, stdout, stderr)
        with open(log_path, errors="replace") as f:
            run = Run(list(args), done, f.read())
        run.binary = TF011
        self.assert_clean(run)
        return run

    def plugin_of(self, proc):
        """The pid of the provider program among `proc`'s descendants."""
        want = os.path.realpath(PROVIDER_BIN)
        for pid in descendants(proc.pid):
            try:
                if os.readlink("/proc/%d/exe" % pid) == want:
                    return pid
            except OSError:
                continue
        return None

    def objects(self, collection):
        return sorted(u for u, p in self.emu.list(collection).items() if not p.get("public_net"))

    def assert_one_each_in_state(self):
        """The API holds one object of each kind, the one in 0.11's state."""
        ids = self.ids()
        for address, collection in COLLECTIONS.items():
            with self.subTest(address=address):
                self.assertIn(address, ids, "the object the API made is lost from the state")
                self.assertEqual(self.objects(collection), [ids[address]])
        return ids

    def assert_next_apply_makes_nothing_new(self, ids):
        """0.11 keeps the objects (untainted) and the next apply makes no
        other: it completes them in place."""
        self.emu.clear_faults()
        mark = self.emu.mark()
        self.apply()
        for address, collection in COLLECTIONS.items():
            self.assert_no_request(mark, method="POST", prefix="/objects/" + collection)
            self.assertEqual(self.objects(collection), [ids[address]], address)
        self.assertEqual(self.ids(), ids)
        self.assertTrue(self.api_record("servers", ids[WEB])["power"], "the server was not started")
        self.assert_plan({})

    def test_sigterm_to_the_plugin_during_create_waits_keeps_the_objects(self):
        """What a CI runner or a service manager sends: each create answers
        with its object, and the plug-in ends when the host lets it go."""
        self.write_main(DISK_AND_SERVER)
        for collection in COLLECTIONS.values():
            self.emu.stall("POST", "/objects/" + collection)
        mark = self.emu.mark()
        proc, log_path = self.start_tf(*APPLY)
        self.wait_for("both creates' waits", lambda: proc.poll() is not None or len(
            {e["path"] for e in self.emu.requests(prefix="/requests/", since=mark)}) >= 2)
        plugin = self.plugin_of(proc)
        self.assertIsNotNone(plugin, "no plug-in under terraform")
        sent = time.monotonic()
        os.kill(plugin, signal.SIGTERM)
        proc.wait(timeout=120)
        took = time.monotonic() - sent
        run = self.finish(proc, log_path, APPLY)

        self.assertEqual(run.returncode, 1, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        self.assertIn("plugin received terminate signal", run.log)
        for lost in ("unexpected EOF", "Plugin did not respond", "connection is shut down"):
            self.assertNotIn(lost, run.output)
        ids = self.assert_one_each_in_state()
        text = flat(run.output)
        for address, oid in ids.items():
            self.assertRegex(text, r'%s: %s "%s" \(%s\): (Error waiting for \S+ \(\S+\) to be '
                             r'created: )?interrupted while waiting for request '
                             % (re.escape(address), address.split(".")[0], NAMES[address], oid))
            self.assertFalse(self.record(address)["primary"]["tainted"])
        self.wait_for("the plug-in to exit", lambda: not alive(plugin), timeout=ORPHAN_BOUND)
        self.assert_next_apply_makes_nothing_new(ids)

    def interrupt_group(self, what, cond):
        """An apply whose process group gets SIGINT once `cond` holds;
        returns its Run and the seconds from the interrupt to its end."""
        proc, log_path = self.start_tf(*APPLY)
        self.wait_for(what, lambda: cond() or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "terraform ended before the interrupt")
        plugin = self.plugin_of(proc)
        self.assertIsNotNone(plugin, "no plug-in under terraform")
        sent = time.monotonic()
        os.killpg(proc.pid, signal.SIGINT)
        proc.wait(timeout=120)
        took = time.monotonic() - sent
        run = self.finish(proc, log_path, APPLY)
        self.wait_for("the plug-in to exit", lambda: not alive(plugin), timeout=ORPHAN_BOUND)
        self.assertLess(took, INTERRUPT_BOUND, run)
        # The host let the run go as finished; the plug-in ignored the
        # terminal's SIGINT and was stopped by the host's Plugin.Stop.
        self.assertEqual(run.returncode, 0, run)
        self.assertIn("Interrupt received.", run.stdout)
        self.assertIn("plugin received interrupt signal, ignoring", run.log)
        self.assertIn("the host asked the provider to stop", run.log)
        for other in ("terminate signal", "the host has gone away"):
            self.assertNotIn(other, run.log)
        return run, took

    def hold_creates(self, when, collections):
        for collection in collections:
            self.emu.control("POST", "/faults", {"action": "hang", "method": "POST",
                                                 "path": "/objects/" + collection,
                                                 "when": when, "seconds": HOLD_SECONDS})

    def test_ctrl_c_while_creates_are_in_flight_after_the_api_acted_keeps_them(self):
        self.write_main(DISK_AND_SERVER)
        self.hold_creates("after", COLLECTIONS.values())
        mark = self.emu.mark()
        run, _ = self.interrupt_group("both creates in flight", lambda: all(
            self.emu.requests(method="POST", path="/objects/" + c, since=mark)
            for c in COLLECTIONS.values()))
        ids = self.assert_one_each_in_state()
        for address, oid in ids.items():
            noun = COLLECTIONS[address][:-1]
            self.assertIn("[ERROR] %s: cut short by the host's stop" % address, run.log)
            self.assertIn("the %s was made all the same, as %s" % (noun, oid), run.log)
        self.assert_next_apply_makes_nothing_new(ids)

    def test_ctrl_c_while_a_create_that_made_nothing_yet_is_in_flight(self):
        """The API acts only after the provider gave up on its answer: the
        host records nothing and shows nothing, so its log says what to
        look for, and the object found there is imported, not made again."""
        self.write_main('resource "norvane_storage" "s" {\n  name     = "p4-not-made"\n'
                        '  capacity = 10\n  labels   = ["late", "p4"]\n}\n')
        self.hold_creates("before", ["storages"])
        # Whatever happens here, the late object is not to land in the next
        # test's platform.
        self.addCleanup(self.wait_for, "the API to act late", lambda: self.objects("storages"),
                        HOLD_SECONDS + 20)
        mark = self.emu.mark()
        run, _ = self.interrupt_group("the create in flight", lambda: self.emu.requests(
            method="POST", path="/objects/storages", since=mark))
        self.assertNotIn(DISK, self.ids())
        self.assertIn("[ERROR] %s: cut short by the host's stop" % DISK, run.log)
        self.assertIn('Look on the platform for a storage named "p4-not-made" with the labels '
                      '["late", "p4"]', run.log)
        late = self.wait_for("the API to act late", lambda: self.objects("storages"),
                             timeout=HOLD_SECONDS + 20)
        self.import_(DISK, late[0])
        mark = self.emu.mark()
        self.apply()
        self.assert_no_request(mark, method="POST", prefix="/objects/storages")
        self.assertEqual(self.objects("storages"), late)
        self.assertEqual(self.ids(), {DISK: late[0]})
        self.assert_plan({})
