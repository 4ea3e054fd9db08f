#!/usr/bin/env python3
"""The run's threads (SLABSIFT_THREADS), end to end: the outputs and consoles of 2 and 8 threads
are byte for byte those of one, LAZ to LAZ and LAZ to LAS, over fixed chunks (lasgen's tiles of
format 3 and format 6, six chunks each) and variable ones (the real COPC file, when
../shared/data is there), and from LAS (read ahead of the pass, in 1 MiB blocks: a tile of
several blocks, the last one partly filled; the pass on the pool, plain, bilinear and with the
heights, over a grid read and a grid mapped, at random, and with fewer points than threads); a
value that is not a whole number from 1 to 256 is refused before any work; and a run killed while its pool decodes and encodes leaves no output and no stray file.

usage: test_threads.py <Slabsift> <lasgen> [<shared data folder>]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SLABSIFT, LASGEN = (os.path.abspath(p) for p in sys.argv[1:3])
DATA = sys.argv[3] if len(sys.argv) > 3 else ""
problems = []


def run(args, cwd, threads):
    env = dict(os.environ)
    if threads is None:
        env.pop("SLABSIFT_THREADS", None)
    else:
        env["SLABSIFT_THREADS"] = threads
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=300)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def same_runs(d, raster, tile, what, options=()):
    what = " ".join((what,) + tuple(options))
    for out in ("out.laz", "out.las"):
        seen = {}
        for threads in ("1", "2", "8"):
            r = run([SLABSIFT, *options, raster, tile, out, "0.5", "2"], d, threads)
            console = r.stdout.split(b"Completed in")[0].split(b" seconds")[0]
            seen[threads] = (r.returncode, r.stderr, console.replace(b"\r", b"\n").split(b"Updated")[0],
                             read(os.path.join(d, out)) if r.returncode == 0 else None)
            if r.returncode != 0:
                problems.append(f"{what} to {out}, {threads} threads: status {r.returncode} {r.stdout[-300:]!r}")
        for threads in ("2", "8"):
            if seen[threads] != seen["1"]:
                problems.append(f"{what} to {out}: {threads} threads differ from one")
        print(f"{what} to {out}: 1, 2 and 8 threads compared")


with tempfile.TemporaryDirectory(prefix="slabsift-threads-") as d:
    for fmt, version in ((3, "2"), (6, "4")):
        subprocess.run([LASGEN, "-n", "260000", "-v", version, "-f", str(fmt), "-r", "100", "-c", "150",
                        "-o", d, "-p", f"t{fmt}.laz"], check=True, stdout=subprocess.DEVNULL)
        same_runs(d, "dem.asc", f"t{fmt}.laz", f"format {fmt}, fixed chunks")
    # From LAS the pass itself runs on the pool over a grid held whole (read, or mapped): every
    # form of it, in scan order and at random, and a tile of fewer points than threads.
    subprocess.run([LASGEN, "-n", "90001", "-f", "1", "-e", "2", "-R", "-r", "100", "-c", "150",
                    "-o", d, "-p", "r1.las"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([LASGEN, "-n", "5", "-f", "3", "-r", "100", "-c", "150", "-o", d, "-p", "few.las"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([LASGEN, "-n", "100001", "-v", "4", "-f", "6", "-e", "3", "-r", "100", "-c", "150",
                    "-o", d, "-p", "t6.las"], check=True, stdout=subprocess.DEVNULL)
    for options in ((), ("--bilinear",), ("--height-above-ground",), ("--height-above-ground", "--bilinear")):
        for raster in ("dem.asc", "dem.flt"):
            same_runs(d, raster, "t6.las", f"LAS format 6 over {raster}", options)
        same_runs(d, "dem.flt", "r1.las", "LAS format 1 at random", options)
        same_runs(d, "dem.asc", "few.las", "LAS of 5 points", options)
    copc = os.path.join(DATA, "laz", "1.2-with-color.copc.laz") if DATA else ""
    if copc and os.path.exists(copc):
        # Its terrain: a flat grid under its points, which lie at about 400 to 500 m.
        with open(os.path.join(d, "flat.asc"), "w") as f:
            f.write("ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 10000000\nNODATA_value -9999\n440\n")
        same_runs(d, "flat.asc", copc, "the COPC file, variable chunks")
    else:
        print("SKIP the variable chunks: no shared data")

    # Values refused, and the ones taken as unset.
    for value in ("0", "257", "-2", "abc", "3x", " 4", "4 ", "99999999999999999999"):
        r = run([SLABSIFT, "dem.asc", "t3.laz", "refused.laz", "0.5", "2"], d, value)
        message = f'\nSLABSIFT_THREADS must be a whole number from 1 to 256, not "{value}"\n'.encode()
        if r.returncode != 255 or not r.stdout.endswith(message) or os.path.exists(os.path.join(d, "refused.laz")):
            problems.append(f"SLABSIFT_THREADS={value!r}: status {r.returncode}, {r.stdout[-200:]!r}")
    for value in (None, "", "256", "1"):
        r = run([SLABSIFT, "dem.asc", "t3.laz", "taken.laz", "0.5", "2"], d, value)
        if r.returncode != 0:
            problems.append(f"SLABSIFT_THREADS={value!r}: status {r.returncode}, {r.stdout[-200:]!r}")
    print("SLABSIFT_THREADS values checked")

    # Killed mid-pool: a tile large enough that the pass is still running when the output's
    # temporary file appears, then SIGTERM. Nothing may remain of the output.
    subprocess.run([LASGEN, "-n", "3000000", "-f", "3", "-r", "100", "-c", "150", "-o", d, "-p", "big.laz"],
                   check=True, stdout=subprocess.DEVNULL)
    kill = os.path.join(d, "kill")
    os.mkdir(kill)
    before = sorted(os.listdir(kill))
    env = dict(os.environ, SLABSIFT_THREADS="8")
    child = subprocess.Popen([SLABSIFT, os.path.join(d, "dem.asc"), os.path.join(d, "big.laz"), "out.laz",
                              "-1000", "1000"], cwd=kill, env=env, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while sorted(os.listdir(kill)) == before and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    time.sleep(0.05)
    child.send_signal(signal.SIGTERM)
    status = child.wait(timeout=60)
    if status != -signal.SIGTERM:
        problems.append(f"the killed run ended with {status}, not by SIGTERM (the pass ended first?)")
    if sorted(os.listdir(kill)) != before:
        problems.append(f"the killed run left {sorted(os.listdir(kill))}")
    print("a run killed mid-pool checked")

for p in problems:
    print("FAIL " + p)
sys.exit(1 if problems else 0)
