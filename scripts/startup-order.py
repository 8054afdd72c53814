"""Writes the release link's start-up order (cmake/startup-order.txt): the
functions of the plug-in that run from exec until it idles after the
handshake, one symbol a line, sorted (so that a new list differs from the
old one by what the start runs, not by the order of a profile's lines).

    python3 scripts/startup-order.py BINARY [OUT]

BINARY is an unstripped release build (build-release/src/terraform-provider-norvane);
the start is recorded with valgrind's callgrind (apt-get install valgrind)
over protocol 5 with a host certificate, as the host starts the plug-in,
RUNS times (the threads' first rounds differ from start to start; the list
holds what any of them ran).
The linker packs the code of these functions together, so that the pages
the start touches are few and adjacent (cmake/NvRelease.cmake). A list
that has gone stale only costs footprint: symbols no longer in the binary
are ignored, new start-up code lands where it would without a list. The release
test (tests/release, staleness() below) says when the list has drifted from
what the start runs; run this again then."""

import os
import re
import subprocess
import sys
import tempfile
import time

COOKIE = ("TF_PLUGIN_MAGIC_COOKIE", "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")
HERE = os.path.dirname(os.path.abspath(__file__))


def host_cert(d):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-521",
                    "-nodes", "-keyout", os.path.join(d, "k"), "-out", os.path.join(d, "c"),
                    "-days", "1", "-subj", "/CN=localhost"], check=True, capture_output=True)
    with open(os.path.join(d, "c")) as f:
        return f.read()


def record(binary, d):
    out = os.path.join(d, "callgrind.out")
    env = dict(os.environ)
    env.update({COOKIE[0]: COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": "6,5", "PLUGIN_MIN_PORT": "10000",
                "PLUGIN_MAX_PORT": "25000", "PLUGIN_CLIENT_CERT": host_cert(d)})
    p = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                          "--callgrind-out-file=" + out, binary],
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    line = p.stdout.readline()
    if not line.startswith(b"1|5|tcp|"):
        p.kill()
        p.wait()
        sys.exit("startup-order: no handshake line from %s: %r" % (binary, line))
    time.sleep(2)  # the threads' first rounds, under valgrind's slowness
    # The profile up to here, idle after the handshake; the shutdown's code
    # stays out of the list.
    dump = subprocess.run(["callgrind_control", "--dump", str(p.pid)], capture_output=True, text=True)
    p.kill()
    p.wait()
    if dump.returncode != 0 or not os.path.exists(out + ".1"):
        sys.exit("startup-order: callgrind_control --dump failed: %s" % (dump.stdout + dump.stderr))
    return out + ".1"


def functions_in_order(profile):
    # Names are defined once, as "fn=(id) name" or "cfn=(id) name", where
    # first seen; later mentions give the id alone.
    names, order = {}, []
    with open(profile) as f:
        for line in f:
            m = re.match(r"^c?fn=\((\d+)\) (.+)$", line.rstrip("\n"))
            if m and m.group(1) not in names:
                name = re.sub(r"'\d+$", "", m.group(2))  # callgrind's recursion depth
                names[m.group(1)] = name
                order.append(name)
    return order


def code_symbols(binary):
    nm = subprocess.run(["nm", "--defined-only", binary], check=True, capture_output=True, text=True)
    out = set()
    for line in nm.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in "tTwWiI":
            out.add(parts[2])
    return out


RUNS = 3
LIST = os.path.join(HERE, "..", "cmake", "startup-order.txt")


def start_up_functions(binary, symbols_from=None):
    """The code symbols that one start of `binary` runs until it idles after
    its handshake. `symbols_from` is a file with the binary's symbol table
    when the binary itself is stripped (its separate debug file)."""
    with tempfile.TemporaryDirectory() as d:
        order = functions_in_order(record(binary, d))
    symbols = code_symbols(symbols_from or binary)
    return set(name for name in order if name in symbols), symbols


def staleness(binary, symbols_from=None, listed_in=LIST, runs=2):
    """How far the list has drifted from the binary: (the functions every one
    of `runs` starts ran, those of them not in the list, the listed names the
    binary no longer has). Only what every start runs counts, so that a
    thread's timing does not change the answer."""
    ran = None
    for _ in range(runs):
        once, symbols = start_up_functions(binary, symbols_from)
        ran = once if ran is None else ran & once
    with open(listed_in) as f:
        listed = set(f.read().split())
    return ran, ran - listed, listed - symbols


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    dest = sys.argv[2] if len(sys.argv) > 2 else LIST
    ran = set()
    for _ in range(RUNS):
        ran |= start_up_functions(binary)[0]
    out = sorted(ran)
    with open(dest, "w") as f:
        f.write("\n".join(out) + "\n")
    print("startup-order: %d functions into %s" % (len(out), dest))


if __name__ == "__main__":
    main()
