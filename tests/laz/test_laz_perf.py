#!/usr/bin/env python3
"""Every LAZ file the library's encoder writes decodes in laz-perf, the reference decoder, to
exactly the records written: byte-built records of every point format 0 to 3 and 6 to 8, and
the records of the real files of ../shared/data/laz when it is there (said when it is not).

usage: test_laz_perf.py --writer <write_laz_cases> --node-dir <folder with node_modules>
                        --work <folder> [--data <shared data folder>]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--writer", required=True)
    ap.add_argument("--node-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--data")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.node_dir, "loaders_gl.installed")):
        print("SKIP: the npm packages are not installed (reader.npm_setup skipped or failed)")
        return SKIP
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    args = [a.writer, a.work]
    if a.data and os.path.isdir(os.path.join(a.data, "laz")):
        args.append(a.data)
    else:
        print(f"note: no shared data at {a.data}; only the byte-built cases run")
    subprocess.run(args, check=True)
    files = sorted(os.path.join(a.work, f) for f in os.listdir(a.work) if f.endswith(".laz"))
    run = subprocess.run(["node", os.path.join(a.node_dir, "read_laz_perf.mjs")] + files,
                         cwd=a.node_dir, stdout=subprocess.PIPE, text=True, check=True)
    decoded = {d["path"]: d for d in json.loads(run.stdout)}
    failures = 0
    for path in files:
        with open(path[:-4] + ".records", "rb") as f:
            expected = f.read()
        with open(path + ".lazperf", "rb") as f:
            got = f.read()
        d = decoded[path]
        ok = got == expected and d["count"] * d["length"] == len(expected)
        if not ok:
            first = next((i for i, (x, y) in enumerate(zip(got, expected)) if x != y), min(len(got), len(expected)))
            print(f"FAIL {os.path.basename(path)}: {len(got)} bytes decoded, {len(expected)} written, "
                  f"first difference at byte {first} (record {first // max(d['length'], 1)})")
            failures += 1
        else:
            print(f"ok   {os.path.basename(path)}: {d['count']} records of {d['length']} bytes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
