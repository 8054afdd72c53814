"""Faults around the provider's own waits, with the real terraform: a failed
power-on is reported, Ctrl-C (SIGINT to terraform) ends the waits at once with
every known identifier kept in state, a killed terraform leaves no plug-in
behind, and every callback error names its object."""

import json
import os
import signal
import subprocess
import time
import unittest

from harness import Run, TERRAFORM, TerraformTest, flat

SERVER = "norvane_server.s"
STORAGE = "norvane_storage.s"
# What "ends within a few seconds" of an interrupt must stay under, however
# loaded the machine: the waits it cuts short run for a minute and more.
INTERRUPT_BOUND = 15
# How long a plug-in may outlive its killed host.
ORPHAN_BOUND = 20


def server_config(power, name="web"):
    return ('resource "norvane_server" "s" {\n  name   = "%s"\n  cores  = 1\n'
            '  memory = 2\n  power  = %s\n}\n' % (name, "true" if power else "false"))


def storage_config(name="data", extra=""):
    return ('resource "norvane_storage" "s" {\n  name     = "%s"\n  capacity = 10\n%s}\n'
            % (name, extra))


def children(pid):
    """Processes whose parent is `pid` (from /proc), as {pid: comm}."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out[int(entry)] = comm
    return out


def alive(pid):
    """Whether the process runs (a zombie waiting for its reaper does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:].split()[0] != "Z"


class InterruptBase(TerraformTest):

    def start_tf(self, *args):
        """terraform in the background, logged at trace level like tf()."""
        self.runs += 1
        log_path = os.path.join(self.dir, "tf-%02d-%s.log" % (self.runs, args[0]))
        proc = subprocess.Popen([TERRAFORM] + list(args), cwd=self.dir,
                                env=self.env({"TF_LOG": "trace", "TF_LOG_PATH": log_path}),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, log_path

    def finish(self, proc, log_path, args, timeout=120):
        stdout, stderr = proc.communicate(timeout=timeout)
        done = subprocess.CompletedProcess(list(args), proc.returncode, stdout, stderr)
        try:
            with open(log_path, errors="replace") as f:
                log_text = f.read()
        except OSError:
            log_text = ""
        return Run(list(args), done, log_text)

    def interrupt_when(self, what, cond, *args):
        """Runs terraform, sends it SIGINT once `cond` holds, and returns the
        Run and the seconds from the interrupt to terraform's exit."""
        proc, log_path = self.start_tf(*args)
        self.wait_for(what, lambda: cond() or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "terraform ended before the interrupt")
        time.sleep(0.5)  # well inside the wait
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
        took = time.monotonic() - sent
        run = self.finish(proc, log_path, args)
        self.assert_clean(run)
        return run, took

    def state_ids(self):
        return {addr: r["values"]["id"] for addr, r in self.resources().items()}


class InterruptTest(InterruptBase):
    """SIGINT during each kind of wait."""

    APPLY = ("apply", "-auto-approve", "-input=false", "-no-color")

    def test_interrupt_of_a_stalled_create_keeps_its_id_and_ends_the_run(self):
        self.write_main(storage_config())
        self.emu.stall("POST", "/objects/storages")
        mark = self.emu.mark()
        run, took = self.interrupt_when(
            "the create's wait", lambda: self.emu.requests(prefix="/requests/", since=mark),
            *self.APPLY)
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        posts = self.emu.requests(method="POST", path="/objects/storages", since=mark)
        self.assertEqual(len(posts), 1)
        made = list(self.emu.list("storages"))
        self.assertEqual(len(made), 1, made)
        # The storage the platform made is the one in state: nothing orphaned.
        self.assertEqual(self.state_ids().get(STORAGE), made[0])
        self.assertIn('norvane_storage "data" (%s): interrupted while waiting for request'
                      % made[0], flat(run.output), run)

    def plugin_of(self, proc):
        """The provider plug-in that terraform `proc` runs, once it runs."""
        for pid, comm in children(proc.pid).items():
            if comm.startswith("terraform-prov"):
                return pid
        return None

    def test_sigterm_to_the_plugin_during_a_create_wait_keeps_the_object(self):
        """What a CI runner or a service manager sends: a stop, not an end;
        the create answers with its object, which the host keeps."""
        self.write_main(storage_config())
        self.emu.stall("POST", "/objects/storages")
        mark = self.emu.mark()
        proc, log_path = self.start_tf(*self.APPLY)
        self.wait_for("the create's wait",
                      lambda: self.emu.requests(prefix="/requests/", since=mark)
                      or proc.poll() is not None)
        plugin = self.plugin_of(proc)
        self.assertIsNotNone(plugin, "no plug-in under terraform")
        sent = time.monotonic()
        os.kill(plugin, signal.SIGTERM)
        proc.wait(timeout=120)
        took = time.monotonic() - sent
        run = self.finish(proc, log_path, self.APPLY)
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        self.assertNotIn("Plugin did not respond", run.output)
        made = list(self.emu.list("storages"))
        self.assertEqual(len(made), 1, made)
        self.assertEqual(self.state_ids().get(STORAGE), made[0])
        self.assertTrue(self.resources()[STORAGE].get("tainted"), self.resources()[STORAGE])
        self.assertIn("interrupted while waiting for request", flat(run.output))
        self.wait_for("the plug-in to exit", lambda: not alive(plugin), timeout=ORPHAN_BOUND)
        # The next apply replaces the tainted object; nothing is left over.
        self.emu.clear_faults()
        self.apply()
        self.assertEqual(list(self.emu.list("storages")), [self.state_ids()[STORAGE]])

    def test_interrupt_of_a_create_in_flight_after_the_api_acted_keeps_the_object(self):
        """Ctrl-C while the create's answer has not come, the API having
        made the object: the create looks for it before it answers."""
        self.write_main(storage_config(name="in-flight"))
        self.emu.control("POST", "/faults", {"action": "hang", "method": "POST",
                                             "path": "/objects/storages", "when": "after",
                                             "seconds": 60})
        mark = self.emu.mark()
        run, took = self.interrupt_when(
            "the create in flight",
            lambda: self.emu.requests(method="POST", path="/objects/storages", since=mark),
            *self.APPLY)
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        made = list(self.emu.list("storages"))
        self.assertEqual(len(made), 1, made)
        self.assertEqual(self.state_ids().get(STORAGE), made[0])
        self.assertTrue(self.resources()[STORAGE].get("tainted"))
        self.assertIn("the storage was made all the same, as %s" % made[0], flat(run.output))

    def test_interrupt_of_a_create_in_flight_that_made_nothing_says_what_to_look_for(self):
        self.write_main(storage_config(name="not-made", extra='  labels   = ["x", "y"]\n'))
        self.emu.control("POST", "/faults", {"action": "hang", "method": "POST",
                                             "path": "/objects/storages", "when": "before",
                                             "seconds": 60})
        mark = self.emu.mark()
        run, took = self.interrupt_when(
            "the create in flight",
            lambda: self.emu.requests(method="POST", path="/objects/storages", since=mark),
            *self.APPLY)
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        self.assertIsNone(self.state_ids().get(STORAGE))
        self.assertIn('Look on the platform for a storage named "not-made" with the labels '
                      '["x", "y"]', flat(run.output))

    def test_interrupt_of_a_retried_delete(self):
        self.write_main(storage_config())
        self.apply()
        sid = self.state_ids()[STORAGE]
        self.emu.fault("DELETE", "/objects/storages/", 500, "storage busy", count=0)
        mark = self.emu.mark()
        run, took = self.interrupt_when(
            "a refused delete",
            lambda: self.emu.requests(method="DELETE", prefix="/objects/storages/", since=mark),
            "destroy", "-auto-approve", "-input=false", "-no-color")
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        self.assertEqual(self.state_ids().get(STORAGE), sid)
        self.assertIn('norvane_storage "data" (%s): interrupted while waiting to try again' % sid,
                      flat(run.output), run)
        self.assertIn("storage busy", run.output)
        self.emu.clear_faults()
        self.destroy()

    def test_interrupt_of_a_hanging_power_on_keeps_the_server_off_in_state(self):
        self.write_main(server_config(power=True))
        self.emu.control("PATCH", "/settings", {"power_delay": 300})
        mark = self.emu.mark()
        run, took = self.interrupt_when(
            "the power wait",
            lambda: self.emu.requests(method="PATCH", prefix="/objects/servers/", since=mark),
            *self.APPLY)
        self.assertNotEqual(run.returncode, 0, run)
        self.assertLess(took, INTERRUPT_BOUND, run)
        sid = self.state_ids().get(SERVER)
        self.assertTrue(sid, "the server was lost from the state")
        self.assertFalse(self.values(SERVER)["power"])
        self.assertIn("interrupted while waiting for server %s to start" % sid, flat(run.output))
        self.emu.control("PATCH", "/settings", {"power_delay": 0})
        self.destroy()


class PowerFailureTest(InterruptBase):
    """A power change that the platform refuses is an error, and the state
    keeps the power the server has, so that the next plan proposes it."""

    def failed_start_at_create(self):
        """An apply whose create makes the server but cannot start it: the
        error names the server, and the server stays in the state, off."""
        self.write_main(server_config(power=True))
        self.emu.fault("PATCH", "/objects/servers/", 500, "hypervisor busy")
        run = self.apply(ok=False)
        sid = self.state_ids().get(SERVER)
        self.assertTrue(sid, "the server was lost from the state")
        self.assertIn('norvane_server "web" (%s): the server was created, but starting it '
                      'failed: [Error] statuscode 500 returned: hypervisor busy' % sid,
                      flat(run.output), run)
        self.assertFalse(self.values(SERVER)["power"])
        self.assertEqual(self.server(sid)["power"], False)
        return sid

    def server(self, sid):
        status, props = self.emu.get("servers", sid)
        self.assertEqual(status, 200, props)
        return props

    def test_failed_power_on_at_create_is_replaced_next(self):
        sid = self.failed_start_at_create()
        # The host keeps an object whose create failed tainted, so the next
        # plan replaces the server rather than powering this one on.
        self.assertEqual(self.planned_actions(), {SERVER: ["delete", "create"]})
        mark = self.emu.mark()
        self.apply()
        deletes = self.emu.requests(method="DELETE", path="/objects/servers/" + sid, since=mark)
        self.assertEqual(len(deletes), 1, deletes)
        self.assertLess(deletes[0]["status"], 300, deletes)
        new = self.state_ids()[SERVER]
        self.assertNotEqual(new, sid)
        self.assertEqual(self.emu.get("servers", sid)[0], 404)
        self.assertTrue(self.values(SERVER)["power"])
        self.assertTrue(self.server(new)["power"])
        self.assert_no_changes()
        self.destroy()

    def test_failed_power_on_at_create_untainted_is_started_in_place(self):
        sid = self.failed_start_at_create()
        self.tf("untaint", "-no-color", SERVER)
        self.assertEqual(self.planned_actions(), {SERVER: ["update"]})
        mark = self.emu.mark()
        self.apply()
        self.assertEqual(self.state_ids()[SERVER], sid)
        self.assert_no_request(mark, method="POST", prefix="/objects/servers")
        self.assertTrue(self.server(sid)["power"])
        self.assertTrue(self.values(SERVER)["power"])
        self.assert_no_changes()
        self.destroy()

    def test_failed_power_on_at_update(self):
        self.write_main(server_config(power=False))
        self.apply()
        sid = self.state_ids()[SERVER]
        self.write_main(server_config(power=True))
        self.emu.fault("PATCH", "/objects/servers/%s/power" % sid, 500, "hypervisor busy")
        run = self.apply(ok=False)
        self.assertIn('norvane_server "web" (%s): starting the server failed: [Error] statuscode '
                      '500 returned: hypervisor busy' % sid, flat(run.output), run)
        self.assertFalse(self.values(SERVER)["power"])
        self.assertEqual(self.planned_actions(), {SERVER: ["update"]})
        self.apply()
        self.assertTrue(self.values(SERVER)["power"])
        self.destroy()

    def test_a_failed_delete_names_its_object(self):
        self.write_main(server_config(power=False, name="db"))
        self.apply()
        sid = self.state_ids()[SERVER]
        self.emu.fault("DELETE", "/objects/servers/", 500, "locked by a backup")
        run = self.destroy(ok=False)
        self.assertIn('norvane_server "db" (%s): [Error] statuscode 500 returned: locked by a '
                      'backup' % sid, flat(run.output), run)
        self.destroy()


class HostKilledTest(InterruptBase):
    """SIGKILL of terraform while a request is in flight."""

    def test_plugin_exits_when_terraform_is_killed(self):
        self.write_main(storage_config())
        # The create's answer is held, so the plug-in is inside a request.
        self.emu.control("POST", "/faults", {"action": "delay", "method": "POST",
                                             "path": "/objects/storages", "seconds": 120})
        mark = self.emu.mark()
        args = ("apply", "-auto-approve", "-input=false", "-no-color")
        proc, log_path = self.start_tf(*args)
        self.wait_for("the create in flight",
                      lambda: self.emu.requests(method="POST", path="/objects/storages",
                                                since=mark) or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "terraform ended before the kill")
        plugins = [p for p, comm in children(proc.pid).items()
                   if comm.startswith("terraform-prov")]
        self.assertTrue(plugins, "no plug-in process under terraform: %r" % children(proc.pid))
        proc.kill()
        proc.wait(timeout=30)
        proc.communicate(timeout=30)
        deadline = time.monotonic() + ORPHAN_BOUND
        while time.monotonic() < deadline and any(alive(p) for p in plugins):
            time.sleep(0.2)
        left = [p for p in plugins if alive(p)]
        for p in left:
            os.kill(p, signal.SIGKILL)
        self.assertEqual(left, [], "the plug-in outlived its killed host")


if __name__ == "__main__":
    unittest.main()
