#!/usr/bin/env python3
"""The driver of scripts/bench.sh; see there for what it measures and how it
is configured. Prints figures and ratios; asserts nothing.

Per-process figures start the plug-in the way the host does (cookie, port
range, PLUGIN_PROTOCOL_VERSIONS=6,5 and a P-521 client certificate, so that
automatic mTLS is part of the start) and read /proc after the handshake line.
Terraform figures run the real terraform in temporary directories against
norvane-emulator (delays 0) and sample the plug-in processes that terraform
starts (its children) every few milliseconds for peak RSS and CPU time.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

COOKIE_KEY = "TF_PLUGIN_MAGIC_COOKIE"
COOKIE_VALUE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"
SSH_KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG7kM1mT2o0pOq9b3cUu1ZcYqv0Jx0yqzS3o6a5e2xQ1 "
           "bench@norvane")
CLK_TCK = os.sysconf("SC_CLK_TCK")
TERRAFORM = shutil.which("terraform")

# Figures of a Go SDK v2 plug-in (the public null provider v3.1.0, built from
# its own sources) measured earlier on this machine with the same host. They
# stand in for a peer when NV_BENCH_PEER is not given; a peer measured in the
# same run is always the better comparison.
REFERENCE_GO = {
    "handshake_ms": 11.4,
    "idle_rss_mib": 12.5,
    "plan200_s": 0.60,
    "plan1000_s": 2.0,
}
# The lower bound of an apply of 100 SSH keys at -parallelism=10: ten rounds
# of creates, each waiting at least for the first poll of its request (0.5 s).
APPLY100_FLOOR_S = 5.0


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --- /proc ------------------------------------------------------------------

def read_status(pid):
    """VmRSS, VmHWM (KiB) and Threads of a process, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            text = f.read()
    except OSError:
        return None
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM", "Threads", "RssAnon", "RssFile"):
            out[key] = int(value.split()[0])
    return out


def read_cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return int(fields[11]) + int(fields[12])  # utime + stime


def children(pid):
    out = set()
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out.update(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def read_rollup(pid):
    """Pss and private (unique) memory in KiB: what a process costs beyond
    the library pages it shares with every other process."""
    out = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Pss", "Private_Clean", "Private_Dirty"):
                    out[key] = int(value.split()[0])
    except OSError:
        return {}
    return {"pss": out.get("Pss", 0), "private": out.get("Private_Clean", 0) + out.get("Private_Dirty", 0)}


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def shared_objects(pid):
    libs = set()
    try:
        with open("/proc/%d/maps" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 6 and ".so" in os.path.basename(parts[5]):
                    libs.add(parts[5])
    except OSError:
        return None
    return len(libs)


class Sampler(threading.Thread):
    """Follows the plug-in processes of one terraform run: the peak of their
    VmHWM, their CPU time, their number, and terraform's own VmHWM."""

    def __init__(self, pid, interval=0.005):
        super().__init__(daemon=True)
        self.pid = pid
        self.interval = interval
        self.plugins = {}  # pid -> {"hwm": KiB, "cpu": ticks, "threads": max}
        self.host_hwm = 0
        self._done = threading.Event()
        self.host_exe = os.path.realpath(TERRAFORM)

    def run(self):
        while not self._done.is_set():
            st = read_status(self.pid)
            if st:
                self.host_hwm = max(self.host_hwm, st.get("VmHWM", 0))
            for c in children(self.pid):
                # Between fork and exec a child still runs terraform's image
                # (and shares its memory): not a plug-in yet.
                exe = exe_of(c)
                if exe is None or exe == self.host_exe:
                    continue
                rec = self.plugins.setdefault(c, {"hwm": 0, "cpu": 0, "threads": 0})
                cst = read_status(c)
                ticks = read_cpu_ticks(c)
                if cst:
                    rec["hwm"] = max(rec["hwm"], cst.get("VmHWM", 0))
                    rec["threads"] = max(rec["threads"], cst.get("Threads", 0))
                if ticks is not None:
                    rec["cpu"] = max(rec["cpu"], ticks)
            self._done.wait(self.interval)

    def stop(self):
        self._done.set()
        self.join()

    def result(self):
        procs = list(self.plugins.values())
        return {
            "starts": len(procs),
            "peak_rss_mib": max((p["hwm"] for p in procs), default=0) / 1024.0,
            "cpu_s": sum(p["cpu"] for p in procs) / CLK_TCK,
            "host_peak_rss_mib": self.host_hwm / 1024.0,
        }


# --- subjects ---------------------------------------------------------------

class Subject:
    """What is measured: a plug-in binary with its resource type, or
    terraform's built-in terraform_data (binary None)."""

    def __init__(self, label, binary, source, resource_block):
        self.label = label
        self.binary = binary
        self.source = source
        self.resource_block = resource_block  # function(count, prefix) -> HCL

    def config(self, count, prefix):
        head = ""
        if self.source:
            local = self.source.split("/")[-1]
            head = ('terraform {\n  required_providers {\n    %s = { source = "%s" }\n  }\n}\n\n'
                    % (local, self.source))
        return head + self.resource_block(count, prefix)


def norvane_block(count, prefix):
    return ('resource "norvane_sshkey" "k" {\n  count  = %d\n  name   = "%s-${count.index}"\n'
            '  sshkey = "%s"\n}\n' % (count, prefix, SSH_KEY))


def terraform_data_block(count, prefix):
    return ('resource "terraform_data" "d" {\n  count = %d\n  input = "%s-${count.index}"\n}\n'
            % (count, prefix))


def peer_subject():
    path = os.environ.get("NV_BENCH_PEER", "")
    if not path:
        return None
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit("bench: NV_BENCH_PEER %s is not an executable" % path)
    base = os.path.basename(path)
    name = base[len("terraform-provider-"):] if base.startswith("terraform-provider-") else base
    name = name.split("_")[0]
    source = os.environ.get("NV_BENCH_PEER_SOURCE", "hashicorp/" + name)
    rtype = os.environ.get("NV_BENCH_PEER_RESOURCE", name + "_resource")

    def block(count, prefix):
        del prefix
        return 'resource "%s" "r" {\n  count = %d\n}\n' % (rtype, count)

    return Subject("peer (%s)" % base, path, source, block)


# --- per-process figures ----------------------------------------------------

def client_certificate(workdir):
    """A P-521 certificate like the one the host hands its plug-ins."""
    key = os.path.join(workdir, "client.key")
    cert = os.path.join(workdir, "client.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-521", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(cert) as f:
        return f.read()


def plugin_env(cert_pem):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PLUGIN_", "TF_", "NORVANE_"))}
    env.update({COOKIE_KEY: COOKIE_VALUE, "PLUGIN_PROTOCOL_VERSIONS": "6,5",
                "PLUGIN_MIN_PORT": "10000", "PLUGIN_MAX_PORT": "25000",
                "PLUGIN_CLIENT_CERT": cert_pem})
    return env


def start_once(binary, env, errlog):
    """Seconds from exec to the handshake line, then the idle figures."""
    t0 = time.perf_counter()
    p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=errlog, env=env, close_fds=True)
    line = p.stdout.readline()
    t1 = time.perf_counter()
    try:
        if not line:
            raise RuntimeError("%s wrote no handshake line (exit %s)" % (binary, p.wait()))
        time.sleep(0.3)  # let start-up threads settle
        st = read_status(p.pid) or {}
        mem = read_rollup(p.pid)
        libs = shared_objects(p.pid)
    finally:
        p.kill()
        p.wait()
        p.stdout.close()
    return {"handshake_ms": (t1 - t0) * 1000.0, "idle_rss_mib": st.get("VmRSS", 0) / 1024.0,
            "idle_anon_mib": st.get("RssAnon", 0) / 1024.0,
            "idle_file_mib": st.get("RssFile", 0) / 1024.0,
            "idle_pss_mib": mem.get("pss", 0) / 1024.0,
            "idle_private_mib": mem.get("private", 0) / 1024.0,
            "threads": st.get("Threads", 0), "shared_objects": libs}


def measure_startup(subjects, runs, workdir):
    env = plugin_env(client_certificate(workdir))
    samples = {s.label: [] for s in subjects if s.binary}
    errlogs = {}
    for s in subjects:
        if s.binary:
            errlogs[s.label] = os.path.join(workdir, "stderr-%d.log" % len(errlogs))
    # Interleaved, so that the machine's mood falls on every subject alike;
    # one start each first to warm the page cache.
    for i in range(runs + 1):
        for s in subjects:
            if not s.binary:
                continue
            with open(errlogs[s.label], "ab") as errlog:
                r = start_once(s.binary, env, errlog)
            if i > 0:
                samples[s.label].append(r)
    out = {}
    for label, rs in samples.items():
        with open(errlogs[label], "rb") as f:
            err_lines = f.read().decode("utf-8", "replace").splitlines()
        out[label] = {
            "handshake_ms": statistics.median(r["handshake_ms"] for r in rs),
            "handshake_min_ms": min(r["handshake_ms"] for r in rs),
            "idle_rss_mib": statistics.median(r["idle_rss_mib"] for r in rs),
            "idle_pss_mib": statistics.median(r["idle_pss_mib"] for r in rs),
            "idle_anon_mib": statistics.median(r["idle_anon_mib"] for r in rs),
            "idle_file_mib": statistics.median(r["idle_file_mib"] for r in rs),
            "idle_private_mib": statistics.median(r["idle_private_mib"] for r in rs),
            "threads": statistics.median(r["threads"] for r in rs),
            "shared_objects": rs[-1]["shared_objects"],
            # Error records, and gRPC's own unformatted lines ("E1221 ...").
            "error_lines_per_start": sum(
                1 for line in err_lines
                if '"@level":"error"' in line or line[:1] in ("E", "W")
                and line[1:5].isdigit()) / (runs + 1),
            # Ports that another process took between the probe and gRPC's
            # bind (on a shared machine other plug-ins search the same range).
            "bind_retries_per_start": sum(
                1 for line in err_lines if "No address added" in line) / (runs + 1),
        }
    return out


# --- terraform figures ------------------------------------------------------

class Emulator:
    def __init__(self, binary, workdir):
        self.user = "0f8e3c4a-1111-4222-8333-944455556666"
        self.token = "bench-token-" + os.urandom(8).hex()
        self.log = open(os.path.join(workdir, "emulator.log"), "wb")
        env = {k: v for k, v in os.environ.items() if not k.startswith("NORVANE_")}
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--user", self.user, "--token", self.token,
             "--request-delay", "0", "--power-delay", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log, env=env)
        self.url = self.proc.stdout.readline().decode().strip().rstrip("/")
        if not self.url.startswith("http://127.0.0.1:"):
            self.stop()
            sys.exit("bench: norvane-emulator did not start (see %s)" % self.log.name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.log.close()


class Terraform:
    def __init__(self, workdir, subjects, emulator):
        self.workdir = workdir
        overrides = []
        for s in subjects:
            if not s.binary:
                continue
            # dev_overrides starts DIR/terraform-provider-TYPE; a link of
            # that name lets any file (a release build, say) be measured.
            d = os.path.join(workdir, "plugins-%d" % len(overrides))
            os.makedirs(d)
            os.symlink(os.path.abspath(s.binary),
                       os.path.join(d, "terraform-provider-" + s.source.split("/")[-1]))
            overrides.append('    "%s" = "%s"\n' % (s.source, d))
        self.cli_config = os.path.join(workdir, "terraform.rc")
        with open(self.cli_config, "w") as f:
            # dev_overrides only: no installation method that could leave
            # the machine.
            f.write("provider_installation {\n  dev_overrides {\n%s  }\n}\n" % "".join(overrides))
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("TF_", "NORVANE_", "PLUGIN_"))}
        self.env.update({
            "CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1",
            "TF_CLI_CONFIG_FILE": self.cli_config, "HOME": workdir, "NO_PROXY": "127.0.0.1",
            "NORVANE_URL": emulator.url, "NORVANE_UUID": emulator.user,
            "NORVANE_TOKEN": emulator.token,
        })
        self.counter = 0

    def new_dir(self, subject, count):
        self.counter += 1
        d = os.path.join(self.workdir, "tf-%03d" % self.counter)
        os.makedirs(d)
        with open(os.path.join(d, "main.tf"), "w") as f:
            f.write(subject.config(count, "bench%d" % self.counter))
        return d

    def run(self, d, *args):
        cmd = [TERRAFORM] + list(args) + ["-input=false", "-no-color"]
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=d, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        sampler = Sampler(p.pid)
        sampler.start()
        out = p.communicate()[0]
        seconds = time.perf_counter() - t0
        sampler.stop()
        if p.returncode != 0:
            sys.exit("bench: terraform %s failed in %s:\n%s"
                     % (" ".join(args), d, out.decode("utf-8", "replace")[-3000:]))
        r = sampler.result()
        r["seconds"] = seconds
        return r


def median_run(runs, key="seconds"):
    ordered = sorted(runs, key=lambda r: r[key])
    return ordered[len(ordered) // 2]


def measure_terraform(subjects, emulator, workdir):
    tf = Terraform(workdir, subjects, emulator)
    out = {}
    for s in subjects:
        log("bench: terraform figures of %s" % s.label)
        r = {}
        for n in (200, 1000):
            d = tf.new_dir(s, n)
            applied = tf.run(d, "apply", "-auto-approve")
            if n == 1000:
                r["apply1000"] = applied
            r["plan%d" % n] = median_run([tf.run(d, "plan") for _ in range(3)])
        for par in (10, 50):
            r["apply100_p%d" % par] = median_run(
                [tf.run(tf.new_dir(s, 100), "apply", "-auto-approve", "-parallelism=%d" % par)
                 for _ in range(3)])
        out[s.label] = r
    return out


# --- report -----------------------------------------------------------------

def fmt(v, unit, digits=2):
    if v is None:
        return "-"
    if isinstance(v, str):
        return v
    return ("%.*f %s" % (digits, v, unit)).strip()


def ratio(a, b):
    if a is None or b is None or isinstance(a, str) or isinstance(b, str) or not b:
        return "-"
    return "%.2fx" % (a / b)


def print_table(headers, rows):
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    for r in [headers, ["-" * w for w in widths]] + rows:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))


def report(subjects, startup, terraform):
    ours, data = subjects[0], subjects[1]
    peer = subjects[2] if len(subjects) > 2 else None
    no_process = "(no process)"

    def per_process(label, key):
        if label == data.label:
            return no_process
        return startup.get(label, {}).get(key)

    def tfig(label, key, field="seconds"):
        run = terraform.get(label, {}).get(key)
        return None if run is None else run.get(field)

    def cpu_per_resource(label, key, n):
        if label == data.label:
            return no_process
        cpu = tfig(label, key, "cpu_s")
        return None if cpu is None else cpu * 1000.0 / n

    figures = [
        ("handshake: exec to handshake line, median", "ms", 1,
         lambda lb: per_process(lb, "handshake_ms")),
        ("handshake: fastest start", "ms", 1, lambda lb: per_process(lb, "handshake_min_ms")),
        ("idle RSS after the handshake", "MiB", 1, lambda lb: per_process(lb, "idle_rss_mib")),
        ("  of it private to the process (USS)", "MiB", 1,
         lambda lb: per_process(lb, "idle_private_mib")),
        ("  proportional share (PSS)", "MiB", 1, lambda lb: per_process(lb, "idle_pss_mib")),
        # Pages of the program's files (its code, mapped from the page
        # cache) against memory of its own making (heap, stacks).
        ("  file-backed (program and libraries)", "MiB", 1,
         lambda lb: per_process(lb, "idle_file_mib")),
        ("  anonymous (heap, stacks)", "MiB", 1, lambda lb: per_process(lb, "idle_anon_mib")),
        ("threads at idle", "", 0, lambda lb: per_process(lb, "threads")),
        ("shared objects mapped", "", 0, lambda lb: per_process(lb, "shared_objects")),
        ("error lines on stderr per start", "", 2,
         lambda lb: per_process(lb, "error_lines_per_start")),
        ("ports taken between probe and bind, per start", "", 2,
         lambda lb: per_process(lb, "bind_retries_per_start")),
    ]
    if terraform:
        figures += [
            ("plan, 200 resources, refresh (median of 3)", "s", 2,
             lambda lb: tfig(lb, "plan200")),
            ("  plug-in starts in that plan", "", 0,
             lambda lb: no_process if lb == data.label else tfig(lb, "plan200", "starts")),
            ("  plug-in CPU per resource", "ms", 2,
             lambda lb: cpu_per_resource(lb, "plan200", 200)),
            ("plan, 1,000 resources, refresh (median of 3)", "s", 2,
             lambda lb: tfig(lb, "plan1000")),
            ("  plug-in CPU per resource", "ms", 2,
             lambda lb: cpu_per_resource(lb, "plan1000", 1000)),
            ("apply, 100 resources, -parallelism=10 (median of 3)", "s", 2,
             lambda lb: tfig(lb, "apply100_p10")),
            ("apply, 100 resources, -parallelism=50 (median of 3)", "s", 2,
             lambda lb: tfig(lb, "apply100_p50")),
            ("apply, 1,000 resources", "s", 1, lambda lb: tfig(lb, "apply1000")),
            ("  peak RSS of a plug-in process", "MiB", 1,
             lambda lb: no_process if lb == data.label
             else tfig(lb, "apply1000", "peak_rss_mib")),
            ("  peak RSS of terraform itself", "MiB", 1,
             lambda lb: tfig(lb, "apply1000", "host_peak_rss_mib")),
        ]

    headers = ["figure", ours.label, data.label] + ([peer.label] if peer else [])
    headers += ["ours/terraform_data"] + (["ours/peer"] if peer else [])
    rows = []
    for name, unit, digits, get in figures:
        vals = [get(s.label) for s in subjects]
        row = [name] + [fmt(v, unit, digits) for v in vals]
        row.append(ratio(vals[0], vals[1]))
        if peer:
            row.append(ratio(vals[0], vals[2]))
        rows.append(row)
    print()
    print_table(headers, rows)

    # The goals: against the peer of this run, else against the reference
    # figures of a Go SDK v2 plug-in measured earlier on this machine.
    print()
    basis = peer.label if peer else "reference Go SDK v2 figures (not this run)"
    print("Goals (ratio of this plug-in to %s):" % basis)

    def peer_value(key, startup_key=None, tf_key=None):
        if peer:
            if startup_key:
                return startup.get(peer.label, {}).get(startup_key)
            return tfig(peer.label, tf_key)
        return REFERENCE_GO.get(key)

    goals = [("handshake", startup.get(ours.label, {}).get("handshake_ms"),
              peer_value("handshake_ms", startup_key="handshake_ms"), 0.7),
             ("idle RSS", startup.get(ours.label, {}).get("idle_rss_mib"),
              peer_value("idle_rss_mib", startup_key="idle_rss_mib"), 0.8)]
    if terraform:
        goals += [("plan of 200", tfig(ours.label, "plan200"),
                   peer_value("plan200_s", tf_key="plan200"), 1.0),
                  ("plan of 1,000", tfig(ours.label, "plan1000"),
                   peer_value("plan1000_s", tf_key="plan1000"), 1.0),
                  ("apply of 100 / the 5 s floor", tfig(ours.label, "apply100_p10"),
                   APPLY100_FLOOR_S, 1.1)]
    grows = []
    for name, a, b, goal in goals:
        if a is None or not b:
            continue
        q = a / b
        grows.append([name, "%.2fx" % q, "<= %.1fx" % goal, "met" if q <= goal else "NOT met"])
    print_table(["goal", "ratio", "target", ""], grows)
    if terraform:
        own = tfig(data.label, "plan200")
        if own:
            print("\nThe host's own cost (terraform_data): plan of 200 %.2f s, of 1,000 %.2f s."
                  % (own, tfig(data.label, "plan1000") or 0))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "all"
    if mode not in ("all", "startup"):
        sys.exit("usage: bench.sh [all|startup]")
    if mode == "all" and not TERRAFORM:
        sys.exit("bench: terraform is not on PATH")
    runs = int(os.environ.get("NV_BENCH_RUNS", "21"))
    subjects = [
        Subject("norvane", os.path.abspath(os.environ["NV_BENCH_PROVIDER"]), "norvane/norvane",
                norvane_block),
        Subject("terraform_data", None, None, terraform_data_block),
    ]
    peer = peer_subject()
    if peer:
        subjects.append(peer)
    workdir = tempfile.mkdtemp(prefix="nv-bench-")
    emulator = None
    try:
        log("bench: %d starts of each plug-in" % (runs + 1))
        startup = measure_startup(subjects, runs, workdir)
        terraform = {}
        if mode == "all":
            emulator = Emulator(os.environ["NV_BENCH_EMULATOR"], workdir)
            terraform = measure_terraform(subjects, emulator, workdir)
        print("plug-in: %s" % subjects[0].binary)
        report(subjects, startup, terraform)
    finally:
        if emulator:
            emulator.stop()
        if os.environ.get("NV_BENCH_KEEP"):
            log("bench: kept %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
