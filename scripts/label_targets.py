#!/usr/bin/env python3
"""Prints the build targets that the tests carrying a label need.

Usage: label_targets.py BUILD_DIR LABEL

Reads the CTestTestfile.cmake files of a configured (not yet built) build
directory: every path inside the build directory that a test with LABEL
names, in its command or its ENVIRONMENT, is taken as a program to build,
and kept when the build knows a target of that name. The sanitizer builds use
this to compile only what their runs start.
"""
import os
import re
import subprocess
import sys


def tests_with_label(build, label):
    quoted = re.compile(r'"((?:[^"\\]|\\.)*)"')
    commands, labels, envs = {}, {}, {}
    for root, _, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(root, "CTestTestfile.cmake"), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"add_test\(\[=\[(.*?)\]=\]\s+(.*)\)\s*$", line)
                if m:
                    commands[m.group(1)] = quoted.findall(m.group(2))
                    continue
                m = re.match(r"set_tests_properties\(\[=\[(.*?)\]=\]\s+PROPERTIES\s+(.*)\)\s*$", line)
                if m:
                    props = m.group(2)
                    lm = re.search(r'LABELS "([^"]*)"', props)
                    if lm:
                        labels[m.group(1)] = lm.group(1).split(";")
                    em = re.search(r'ENVIRONMENT "([^"]*)"', props)
                    if em:
                        envs[m.group(1)] = [v.split("=", 1)[-1] for v in em.group(1).split(";")]
    for name, cmd in commands.items():
        if label in labels.get(name, []):
            yield cmd + envs.get(name, [])


def main():
    build, label = os.path.abspath(sys.argv[1]), sys.argv[2]
    helptext = subprocess.run(["cmake", "--build", build, "--target", "help"],
                              check=True, capture_output=True, text=True).stdout
    known = {line.split(":")[0] for line in helptext.splitlines() if ":" in line}
    wanted = set()
    for words in tests_with_label(build, label):
        for word in words:
            if word.startswith(build + os.sep):
                name = os.path.basename(word)
                if name in known:
                    wanted.add(name)
    print(" ".join(sorted(wanted)))


if __name__ == "__main__":
    main()
