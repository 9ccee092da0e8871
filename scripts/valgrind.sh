#!/usr/bin/env bash
# Runs every test program of the suite under valgrind memcheck, from a plain
# g++ build in build-valgrind/ (valgrind and the sanitizers do not mix).
#
# The programs come from ctest's own list: a GoogleTest program registered
# once per test case runs once, with all its cases; any other test runs with
# its own command line. Each runs with the test's environment and working
# directory, under --error-exitcode, so any memcheck error (invalid read or
# write, use of uninitialised memory, a leak) fails the run. Nothing is
# excluded silently: a test whose command is not a program built here (a
# script) is listed as not run, with that reason, and so are the test cases
# in EXCLUDED below.
#
# One suppression, for GoogleTest itself: it prints a test parameter that has
# no printer as the raw bytes of the object, padding included, which memcheck
# reports as a use of uninitialised memory inside the printer.
#
# Usage: scripts/valgrind.sh    (JOBS=n sets the parallelism, default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-valgrind"
jobs=${JOBS:-2}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"

cat > "$build/valgrind.supp" <<'SUPP'
{
   googletest-prints-parameter-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
{
   googletest-prints-parameter-padding-cond
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP

ctest --test-dir "$build" --show-only=json-v1 > "$build/tests.json"
python3 - "$build" "$jobs" <<'PY'
import concurrent.futures, json, os, subprocess, sys, time

build, jobs = sys.argv[1], int(sys.argv[2])
tests = json.load(open(os.path.join(build, "tests.json")))["tests"]
valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--track-origins=yes", "--quiet",
            "--suppressions=" + os.path.join(build, "valgrind.supp")]

# Test cases that cannot hold under valgrind, with the reason.
EXCLUDED = {
    "VelloxDecodeFull.WideImageIsStreamedWithinBoundedMemory":
        "bounds the peak resident memory of a child process, which a fork from "
        "under valgrind inherits (about 170 MB) until it runs the tool",
}

runs, skipped = {}, []
for t in tests:
    cmd = t.get("command") or []
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        k, _, v = item.partition("=")
        env[k] = v
    cwd = props.get("WORKING_DIRECTORY", build)
    if not cmd or not os.path.realpath(cmd[0]).startswith(os.path.realpath(build) + os.sep):
        skipped.append((t["name"], "not a program built here: " + " ".join(cmd[:2])))
        continue
    gtest = any(a.startswith("--gtest_filter=") for a in cmd[1:])
    if gtest:
        key, argv = cmd[0], [cmd[0]]  # the whole GoogleTest program at once
    else:
        key, argv = " ".join(cmd), cmd
    runs.setdefault(key, [argv, env, cwd, []])
    if t["name"] in EXCLUDED:
        skipped.append((t["name"], EXCLUDED[t["name"]]))
        if gtest:
            runs[key][3].append(t["name"])
        else:
            del runs[key]

def run(item):
    argv, env, cwd, excluded = item
    if excluded:
        argv = argv + ["--gtest_filter=-" + ":".join(excluded)]
    start = time.time()
    p = subprocess.run(valgrind + argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, errors="replace")
    return argv, p.returncode, time.time() - start, p.stdout

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for argv, rc, secs, out in pool.map(run, runs.values()):
        name = " ".join(os.path.relpath(a, build) if i == 0 else a for i, a in enumerate(argv))
        print("%-6s %6.1fs  %s" % ("ok" if rc == 0 else "FAIL", secs, name), flush=True)
        if rc != 0:
            failed += 1
            print(out[-6000:])
for name, why in skipped:
    print("not run  %s (%s)" % (name, why))
print("valgrind.sh: %d programs, %d failed, %d tests not run" % (len(runs), failed, len(skipped)))
sys.exit(1 if failed or not runs else 0)
PY
