#!/usr/bin/env python3
"""Runs Steinberg's VST3 validator on a module and fails on every failed validator test,
except the few that follow from the product's own rules, each accepted by name with its reason.

usage: validator_check.py --validator <path> --bundle <module.vst3> --module <NAME> [--extensive]
"""

import argparse
import re
import subprocess
import sys

import vst3host

# module -> [(validator test name, pattern every ERROR line of that test must match, reason)]
UNNAMED_PROGRAM = ("Scan Programs", r"Programlist \d+->Program \d+: has no name!*",
                   "the module's single program has an empty name by design")
ACCEPTED = {
    "ZIRRA": [UNNAMED_PROGRAM],
    "DRAVLEN": [UNNAMED_PROGRAM],
    "FENOX": [UNNAMED_PROGRAM],
}


def failed_tests(output):
    """{test name: [ERROR lines]} for every test the validator marked as failed."""
    failed, name, errors = {}, None, []
    for line in output.splitlines():
        line = line.strip()
        header = re.fullmatch(r"\[(.+)\]", line)
        if header is None:
            if line.startswith("ERROR:"):
                errors.append(line[len("ERROR:"):].strip())
            continue
        verdict = header.group(1)
        if verdict == "Succeeded":
            name, errors = None, []
        elif "Failed" in verdict:
            failed[name or "?"] = errors
            name, errors = None, []
        else:
            name, errors = verdict, []
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--validator", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--extensive", action="store_true")
    args = parser.parse_args()

    command = [args.validator] + (["-e"] if args.extensive else []) + [args.bundle]
    try:
        # Like every host of these tests: the modules' per-user files (the tuning bus among them)
        # live in a scratch folder, not in the real user's, which other test processes share.
        proc = subprocess.run(command, capture_output=True, text=True, timeout=120, env=vst3host.host_env())
    except FileNotFoundError:
        sys.exit(f"validator not found: {args.validator} (scripts/setup.sh builds it)")
    output = proc.stdout + proc.stderr
    result = re.search(r"Result: (\d+) tests passed, (\d+) tests failed", output)
    if proc.returncode not in (0, 255) or result is None:
        print(output)
        sys.exit(f"validator did not finish (exit {proc.returncode})")

    failed = failed_tests(output)
    if len(failed) != int(result.group(2)) or (proc.returncode != 0 and not failed):
        print(output)
        sys.exit(f"could not attribute every failure: {result.group(0)}, found {sorted(failed)}")

    problems = []
    for name, errors in failed.items():
        accepted = [(pattern, reason) for test, pattern, reason in ACCEPTED.get(args.module, []) if test == name]
        if accepted and errors and all(re.fullmatch(accepted[0][0], e) for e in errors):
            print(f"accepted: [{name}] {'; '.join(errors)} ({accepted[0][1]})")
        else:
            problems.append(f"[{name}] " + ("; ".join(errors) or "failed"))
    print(result.group(0))
    if problems:
        print(output)
        sys.exit("validator failures:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    main()
