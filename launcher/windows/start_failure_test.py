#!/usr/bin/env python3
"""Starts a launcher program where its web view cannot come up and checks that it ends at once
with exit code 101 and one start-up report on standard error that names what is missing.

With --on-display PREFIX the program runs under Wine on an X display of its own (Xvfb), in the
Wine prefix PREFIX (made on first use through EMULATOR), and the check also asks that no window
is shown while it runs or left behind: the display's visible windows are sampled throughout the
run and its window tree is listed before and after. Without an Xvfb program, or without an
emulator (on Windows itself), that test is skipped with exit code 77.

usage: start_failure_test.py [--on-display PREFIX] EMULATOR PROGRAM.exe EXPECTED_TEXT...
"""
import os
import shutil
import subprocess
import sys
import threading
import time

SKIPPED = 77


def check_run(done, expected):
    """The failures of a finished run: exit code and start-up report."""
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
    return failed


def run(command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=240,
                          env=env)


def x_output(display, *command):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                          timeout=30).stdout.decode("utf-8", "replace")


def visible_windows(display):
    """The ids of the display's mapped and viewable windows, the root among them."""
    return set(x_output(display, "xdotool", "search", "--onlyvisible", "--name", "").split())


class Xvfb:
    """An X server on a free display, for as long as the object is used."""

    def __init__(self, program):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [program, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=30)


def run_on_display(prefix, emulator, program, expected):
    xvfb = shutil.which("Xvfb")
    wine = shutil.which("wine")
    if not emulator:
        print("SKIP: no emulator; the display check is for Wine")
        return SKIPPED
    if not xvfb:
        print("SKIP: no Xvfb program found")
        return SKIPPED
    if not wine or not shutil.which("xdotool") or not shutil.which("xwininfo"):
        print("SKIP: wine, xdotool or xwininfo not found")
        return SKIPPED

    # A prefix of this test's own: another test's Wine session, started without a display,
    # would otherwise be the one that this run's windows go to.
    prefix_env = dict(os.environ, VANTAE_WINEPREFIX=prefix)
    made = run([emulator, "cmd", "/c", "exit", "0"], env=prefix_env)
    if made.returncode != 0:
        print("FAIL the Wine prefix could not be made:", made.stderr.decode("utf-8", "replace"))
        return 1

    failed = []
    with Xvfb(xvfb) as server:
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=server.display)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            before = x_output(server.display, "xwininfo", "-root", "-tree")
            shown_before = visible_windows(server.display)
            shown = set()
            running = True

            def sample():
                while running:
                    shown.update(visible_windows(server.display) - shown_before)
                    time.sleep(0.05)

            sampler = threading.Thread(target=sample)
            sampler.start()
            try:
                done = run([wine, program, "--ignored", "argument"], env=env)
            finally:
                running = False
                sampler.join()
            shown.update(visible_windows(server.display) - shown_before)
            after = x_output(server.display, "xwininfo", "-root", "-tree")
        finally:
            # End this prefix's Wine session (its desktop process) before its display goes.
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    print("display windows before:", before, sep="\n")
    print("display windows after:", after, sep="\n")
    failed += check_run(done, expected)
    if shown:
        failed.append("windows shown: %s" % ", ".join(sorted(shown)))
    name = os.path.basename(program)
    if name.lower() in after.lower():
        failed.append("a window of %s is left on the display" % name)
    return report(failed)


def report(failed):
    for reason in failed:
        print("FAIL", reason)
    return 1 if failed else 0


def main():
    args = sys.argv[1:]
    if args and args[0] == "--on-display":
        prefix = args[1]
        emulator, program, *expected = args[2:]
        return run_on_display(prefix, emulator, program, expected)
    emulator, program, *expected = args
    command = ([emulator] if emulator else []) + [program, "--ignored", "argument"]
    return report(check_run(run(command), expected))


if __name__ == "__main__":
    sys.exit(main())
