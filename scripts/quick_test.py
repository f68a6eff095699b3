"""The tests that use what the last build rebuilt, as one ctest -R expression (nothing if none).

    quick_test.py BUILD_DIR STAMP

A target counts as rebuilt when one of its files is newer than STAMP (touched before the build).
A test is picked when its command names a rebuilt file, or a file of a target whose own
dependencies (linked or merely built first, such as a program the test starts) include a
rebuilt target.
"""
import json
import os
import re
import subprocess
import sys


def code_model(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        model = next(o for o in json.load(f)["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model["jsonFile"])) as f:
        configuration = json.load(f)["configurations"][0]
    targets = {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            target = json.load(f)
        files = [os.path.normpath(os.path.join(build, a["path"])) for a in target.get("artifacts", [])]
        targets[target["id"]] = {"files": files, "needs": [d["id"] for d in target.get("dependencies", [])]}
    return targets


def main():
    build, stamp = os.path.abspath(sys.argv[1]), sys.argv[2]
    since = os.stat(stamp).st_mtime
    targets = code_model(build)

    def rebuilt(t):
        return any(os.path.exists(f) and os.stat(f).st_mtime >= since for f in targets[t]["files"])

    touched = {}

    def uses_rebuilt(t, seen=()):
        if t not in touched:
            touched[t] = rebuilt(t) or any(uses_rebuilt(d, seen + (t,)) for d in targets[t]["needs"]
                                           if d not in seen)
        return touched[t]

    affected_files = set()
    for t in targets:
        if uses_rebuilt(t):
            affected_files.update(targets[t]["files"])

    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    names = []
    for test in json.loads(listing).get("tests", []):
        command = [os.path.normpath(c) for c in test.get("command", [])]
        if any(c in affected_files for c in command):
            names.append(test["name"])
    if names:
        print("^(" + "|".join(re.escape(n) for n in names) + ")$")


main()
