#!/usr/bin/env python3
"""Instructions per call of the provider's hot paths, counted by callgrind.

Runs nv_provider_bench under valgrind --tool=callgrind and, for each
function named below, divides the inclusive instruction count of all its
calls by the number of calls. Counting instructions instead of time gives
figures that do not depend on the machine's load.

  tests/bench/callgrind_per_call.py build-bench/tests/bench/nv_provider_bench

A Release build (cmake -DCMAKE_BUILD_TYPE=Release) gives the figures worth
comparing. Not a test: it prints numbers and asserts nothing.
"""
import os
import re
import subprocess
import sys
import tempfile

# benchmark filter -> (label, regular expression matching the function's name)
MEASURED = [
    ("BM_ReadResource", "ReadResource (service call)",
     r"^nv::plugin::tfplugin5::.*::ReadResource\(grpc::ServerContext"),
    ("BM_JsonDecodeServerRecord", "JSON decode of a server record",
     r"^\(anonymous namespace\)::DecodeServerRecord\("),
    ("BM_PlanResourceChange", "PlanResourceChange (service call)",
     r"^nv::plugin::tfplugin5::.*::PlanResourceChange\(grpc::ServerContext"),
    ("BM_MsgpackDecodeServer", "msgpack decode of a server",
     r"^nv::plugin::tfplugin5::DecodeMsgpack\("),
    ("BM_MsgpackEncodeServer", "msgpack encode of a server",
     r"^nv::plugin::tfplugin5::EncodeMsgpack\("),
    ("BM_FlatmapFlatten", "flat-map Flatten of a server", r"^nv::schema::Flatten\("),
    ("BM_FlatmapUnflatten", "flat-map Unflatten of a server", r"^nv::schema::Unflatten\("),
]


def per_call(out_file, pattern):
    """(calls, inclusive instructions) of the functions matching pattern."""
    names = {}
    want = re.compile(pattern)
    calls = 0
    cost = 0
    pending = None  # call count of the last calls= line to a wanted function
    current_cfn = None
    with open(out_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(("fn=", "cfn=", "cfi=", "cob=", "fl=", "fi=", "fe=", "ob=")):
                key, _, rest = line.partition("=")
                m = re.match(r"\((\d+)\)(?: (.*))?$", rest)
                name = rest
                if m:
                    if m.group(2) is not None:
                        names[(key in ("fn", "cfn"), m.group(1))] = m.group(2)
                    name = names.get((key in ("fn", "cfn"), m.group(1)), "")
                if key == "cfn":
                    current_cfn = name
                elif key == "fn":
                    current_cfn = None
                continue
            if line.startswith("calls="):
                if current_cfn is not None and want.search(current_cfn):
                    pending = int(line[len("calls="):].split()[0])
                continue
            if pending is not None:
                parts = line.split()
                if len(parts) >= 2:
                    calls += pending
                    cost += int(parts[1])
                pending = None
    return calls, cost


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    only = os.environ.get("NV_BENCH_ONLY", "")
    for filt, label, pattern in MEASURED:
        if only and not re.search(only, filt):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "callgrind.out")
            subprocess.run(
                ["valgrind", "--tool=callgrind", "--dump-instr=no", "--compress-pos=no",
                 f"--callgrind-out-file={out}", bench, f"--benchmark_filter=^{filt}(/|$)",
                 "--benchmark_min_time=1"],
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            calls, cost = per_call(out, pattern)
        if calls == 0:
            print(f"{label:40s} no calls seen ({pattern})")
        else:
            print(f"{label:40s} {cost // calls:>10,} instructions per call ({calls} calls)")


if __name__ == "__main__":
    main()
