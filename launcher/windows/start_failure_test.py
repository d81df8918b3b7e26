#!/usr/bin/env python3
"""Starts a launcher program where its web view cannot come up and checks that it ends at once
with exit code 101 and one start-up report on standard error that names what is missing.

usage: start_failure_test.py EMULATOR PROGRAM.exe EXPECTED_TEXT...
"""
import subprocess
import sys


def main():
    emulator, program, *expected = sys.argv[1:]
    command = ([emulator] if emulator else []) + [program, "--ignored", "argument"]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    errors = done.stderr.decode("utf-8", "replace")
    reports = [line for line in errors.splitlines() if line.startswith("fatal error in thread 'main'")]
    print("exit code:", done.returncode)
    print("standard error:", errors, sep="\n")
    failed = []
    if done.returncode != 101:
        failed.append("exit code %d, not 101" % done.returncode)
    if len(reports) != 1:
        failed.append("%d start-up reports, not one" % len(reports))
    for text in expected:
        if not any(text in report for report in reports):
            failed.append("no report names %r" % text)
    for reason in failed:
        print("FAIL", reason)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
