"""Start-up time of a plug-in binary as the host sees it: from exec to the
handshake line on standard output, over protocol 5 with a host certificate
(the plug-in makes its own), median of N runs. A measurement, not a test:

    python3 tests/release/handshake_time.py [--warmup N] [--under COMMAND]
        [--env NAME=VALUE ...] [--compare OTHER ...] BINARY [RUNS] [HOST_CERT_PEM]

--warmup starts the binary N more times first, unmeasured (default 0).
--under starts it under an emulator, e.g. --under qemu-aarch64-static, or
--under /usr/lib/wine/wine64 --env WINEPREFIX=DIR --env WINEDEBUG=-all
(COMMAND is split as the shell splits words). --compare measures OTHER
binaries in the same run, each start of BINARY followed by one of each, so
that the machine's load weighs on all alike. Without HOST_CERT_PEM a P-521
certificate like terraform's is made with the openssl command."""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

COOKIE = ("TF_PLUGIN_MAGIC_COOKIE", "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")


def host_cert():
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-521",
                        "-nodes", "-keyout", os.path.join(d, "k"), "-out", os.path.join(d, "c"),
                        "-days", "1", "-subj", "/CN=localhost"], check=True, capture_output=True)
        with open(os.path.join(d, "c")) as f:
            return f.read()


def main():
    parser = argparse.ArgumentParser(description="start-up time: exec to handshake line")
    parser.add_argument("--warmup", type=int, default=0, help="unmeasured starts first")
    parser.add_argument("--under", default="", help="emulator command to start the binary with")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the emulator, on top of the host's")
    parser.add_argument("--compare", action="append", default=[], metavar="OTHER",
                        help="another binary to measure in the same run, interleaved")
    parser.add_argument("binary")
    parser.add_argument("runs", nargs="?", type=int, default=21)
    parser.add_argument("cert", nargs="?", help="the host's certificate (PEM)")
    args = parser.parse_args()
    binary = args.binary
    cert = open(args.cert).read() if args.cert else host_cert()
    env = {COOKIE[0]: COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": "6,5", "PLUGIN_MIN_PORT": "10000",
           "PLUGIN_MAX_PORT": "25000", "PLUGIN_CLIENT_CERT": cert}
    for pair in args.env:
        name, sep, value = pair.partition("=")
        if not sep or not name:
            parser.error("--env wants NAME=VALUE, not %r" % pair)
        env[name] = value
    binaries = [binary] + args.compare
    times = {b: [] for b in binaries}
    for i in range(args.warmup + args.runs):
        for b in binaries:
            command = shlex.split(args.under) + [b]
            start = time.perf_counter()
            p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = p.stdout.readline()
            if i >= args.warmup:
                times[b].append((time.perf_counter() - start) * 1000)
            p.terminate()
            p.wait()
            if not line.startswith(b"1|5|tcp|127.0.0.1:"):
                sys.exit("no handshake line from %s: %r" % (" ".join(command), line))
    under = " under %s" % args.under if args.under else ""
    for b in binaries:
        t = times[b]
        print("%s%s: median %.1f ms (min %.1f, max %.1f), %d runs after %d warm-up"
              % (b, under, statistics.median(t), min(t), max(t), args.runs, args.warmup))


if __name__ == "__main__":
    main()
