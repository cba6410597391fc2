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

from common import Failure
from rig import Rig

# Group name -> module with setup(rig, resources) -> context and scenarios(context) -> [(name, fn)].
GROUPS = {
    "desktop": "group_desktop",
    "fidelity": "group_fidelity",
    "wayland": "group_wayland",
    "panel": "group_panel",
    "health": "group_health",
    "reliability": "group_reliability",
    "accessibility": "group_accessibility",
    "input": "group_input",
    "orca": "group_orca",
    "kde": "group_kde",
    "lxqt": "group_lxqt",
    "xfce": "group_xfce",
    "gnome": "group_gnome",
    "mate": "group_mate",
    "cinnamon": "group_cinnamon",
    "windows": "group_windows",
}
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


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--resources", required=True, type=Path)
    parser.add_argument("--artefacts", required=True, type=Path)
    parser.add_argument("--group", default="desktop", choices=sorted(GROUPS))
    parser.add_argument("--only", nargs="*", default=[],
                        help="scenario numbers to run (all of the group's when none are given)")
    args = parser.parse_args()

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
    module = importlib.import_module(GROUPS[args.group])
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
