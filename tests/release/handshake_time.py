"""Start-up time of a plug-in binary as the host sees it: from exec to the
handshake line on standard output, over protocol 5 with a host certificate
(the plug-in makes its own), median of N runs. A measurement, not a test:

    python3 tests/release/handshake_time.py BINARY [RUNS] [HOST_CERT_PEM]

Without HOST_CERT_PEM a P-521 certificate like terraform's is made with the
openssl command."""

import os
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
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    cert = open(sys.argv[3]).read() if len(sys.argv) > 3 else host_cert()
    env = {COOKIE[0]: COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": "6,5", "PLUGIN_MIN_PORT": "10000",
           "PLUGIN_MAX_PORT": "25000", "PLUGIN_CLIENT_CERT": cert}
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = p.stdout.readline()
        times.append((time.perf_counter() - start) * 1000)
        p.terminate()
        p.wait()
        if not line.startswith(b"1|5|tcp|127.0.0.1:"):
            sys.exit("no handshake line from %s: %r" % (binary, line))
    print("%s: median %.1f ms (min %.1f, max %.1f), %d runs"
          % (binary, statistics.median(times), min(times), max(times), runs))


if __name__ == "__main__":
    main()
