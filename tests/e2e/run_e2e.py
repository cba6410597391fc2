#!/usr/bin/env python3
"""End-to-end tier: real Quorvel stations used the way people use them.

Each group of scenarios gets a LAN of its own (rig.py): the real program in network
namespaces on one bridge, each station on its own Xvfb desktop with a real notification-area
host, driven by real input, checked on the wire by a plain UDP peer. A group's scenarios run
in order and build on each other; the first failure ends the group. Everything a group
creates is removed when it ends, also when a step fails.

Needs root (network namespaces); re-runs itself through sudo -n when started as another user.
"""
import argparse
import importlib
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from common import HERE, Failure
from rig import Rig

# Every group is a module group_NAME.py beside this one, found by its name: setup(rig,
# resources) -> context, scenarios(context) -> [(name, fn)], a one-line DESCRIPTION, and the
# Debian packages it needs beyond the rig's own: PACKAGES, and PACKAGES_NO_RECOMMENDS
# (whole desktops, installed without what they only recommend).
GROUPS = sorted(path.stem[len("group_"):] for path in HERE.glob("group_*.py"))
# What every group runs on: the screens, the input and screenshots, the namespace LAN and
# its peer, the desktops' session buses (the Japanese font comes with the build's packages).
RIG_PACKAGES = ["xvfb", "xauth", "trayer", "xdotool", "imagemagick", "x11-utils", "iproute2",
                "python3", "procps", "dbus"]
TIME_LIMIT_S = 600
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tests


def run_group(module, rig: Rig, resources: Path, only) -> tuple[int, int, int]:
    passed = failed = 0
    wanted = 0
    try:
        context = module.setup(rig, resources)
        scenarios = module.scenarios(context)
        if only:
            scenarios = [s for s in scenarios if s[0].split()[0] in only]
        wanted = len(scenarios)
        for name, scenario in scenarios:
            started = time.monotonic()
            try:
                summary = scenario()
            except Failure as failure:
                failed += 1
                print(f"e2e: scenario {name}: FAILED: {failure}", flush=True)
                for station in rig.stations_to_photograph():
                    try:
                        station.screenshot(f"failed-{name.split()[0]}")
                    except Exception:
                        pass
                break
            passed += 1
            print(f"e2e: scenario {name}: ok ({time.monotonic() - started:.1f} s): {summary}",
                  flush=True)
    except Failure as failure:
        failed += 1
        print(f"e2e: rig: FAILED: {failure}", flush=True)
    return passed, failed, wanted


def group_module(name):
    return importlib.import_module(f"group_{name}")


def packages(groups, no_recommends):
    """The Debian packages of these groups (every group's when none are named), each once,
    the rig's own first: those installed with what they recommend, or the others."""
    wanted = [] if no_recommends else list(RIG_PACKAGES)
    for name in groups or GROUPS:
        module = group_module(name)
        for package in getattr(module, "PACKAGES_NO_RECOMMENDS" if no_recommends
                               else "PACKAGES", []):
            if package not in wanted:
                wanted.append(package)
    return wanted


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", type=Path)
    parser.add_argument("--resources", type=Path)
    parser.add_argument("--artefacts", type=Path)
    parser.add_argument("--group", default="desktop", choices=GROUPS)
    parser.add_argument("--only", nargs="*", default=[],
                        help="scenario numbers to run (all of the group's when none are given)")
    parser.add_argument("--list", action="store_true",
                        help="print each group with what it proves, and end")
    parser.add_argument("--packages", nargs="*", metavar="GROUP",
                        help="print the Debian packages of these groups (all when none are "
                        "given), one a line, and end")
    parser.add_argument("--no-recommends", action="store_true",
                        help="with --packages: those installed without what they recommend")
    args = parser.parse_args()
    if args.list:
        for name in GROUPS:
            print(f"{name:14} {group_module(name).DESCRIPTION}")
        return 0
    if args.packages is not None:
        unknown = sorted(set(args.packages) - set(GROUPS))
        if unknown:
            parser.error(f"no such group: {' '.join(unknown)}")
        print("\n".join(packages(args.packages, args.no_recommends)))
        return 0
    if not (args.program and args.resources and args.artefacts):
        parser.error("--program, --resources and --artefacts are needed to run a group")

    if os.geteuid() != 0:
        sudo = shutil.which("sudo")
        if sudo and subprocess.run([sudo, "-n", "true"], capture_output=True).returncode == 0:
            os.execv(sudo, [sudo, "-n", sys.executable, *sys.argv])
        print("e2e: skipped: needs root for network namespaces: run the tests as root or with "
              "sudo without a password")
        return SKIPPED

    artefacts = args.artefacts / args.group
    shutil.rmtree(artefacts, ignore_errors=True)
    artefacts.mkdir(parents=True)
    module = group_module(args.group)
    rig = Rig(args.program.resolve(), artefacts.resolve())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("time limit reached")))
    signal.alarm(getattr(module, "TIME_LIMIT_S", TIME_LIMIT_S))
    try:
        passed, failed, wanted = run_group(module, rig, args.resources.resolve(), args.only)
    finally:
        signal.alarm(0)
        rig.cleanup()
    print(f"e2e: screenshots and logs in {artefacts}")
    print(f"e2e: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed == wanted else 1


if __name__ == "__main__":
    sys.exit(main())
