#!/usr/bin/env python3
"""lasgen writes every LAS version and point format, with extra bytes, the waveform data packet
record and EVLRs, and a header true of them.

Each file is read back here at the standard's offsets: the version, format, record length (the
format's size plus the extra bytes), header size and OffsetToData; the counts (in 1.4 the 64-bit
count and 15 by return, the legacy ones 0 from format 6 on) recounted from the records with the
format's return bits (three below format 6, four from it); the positions of what follows the
points and the chain of 60-byte record headers from there to the end of the file.

Usage: lasgen_versions_test.py <lasgen> <work folder>
"""
import os
import shutil
import struct
import subprocess
import sys

lasgen, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

SIZE = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}
HEADER = {0: 227, 1: 227, 2: 227, 3: 235, 4: 375}
LAST = {0: 3, 1: 3, 2: 3, 3: 5, 4: 10}
N = 300

failed = 0
cases = []
for minor in range(5):
    for fmt in range(LAST[minor] + 1):
        cases.append((minor, fmt, 0, False, 0))
        cases.append((minor, fmt, 5, minor >= 3, 3 if minor == 4 else 0))
for minor, fmt, extra, wave, evlrs in cases:
    name = f"v1{minor}_f{fmt}_e{extra}.las"
    args = [lasgen, "-L", "-n", str(N), "-v", str(minor), "-f", str(fmt), "-e", str(extra), "-o", work, "-p", name]
    if wave:
        args.append("-W")
    if evlrs:
        args += ["-E", str(evlrs)]
    what = " ".join(args[2:-4])
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0 or r.stderr:
        print(f"FAIL {what}: lasgen ended with {r.returncode}: {r.stderr[:300]!r}")
        failed += 1
        continue
    with open(os.path.join(work, name), "rb") as f:
        d = f.read()
    problems = []
    length = SIZE[fmt] + extra
    hsize, offset = struct.unpack_from("<HI", d, 94)
    got = (d[24], d[25], d[104], struct.unpack_from("<H", d, 105)[0], hsize, offset)
    if got != (1, minor, fmt, length, HEADER[minor], HEADER[minor]):
        problems.append(f"version, format, length, HeaderSize, offset {got}")
    bits = 15 if fmt >= 6 else 7
    by_return = [0] * 16
    for k in range(N):
        by_return[d[offset + k * length + 14] & bits] += 1
    end = offset + N * length
    legacy = struct.unpack_from("<I5I", d, 107)
    if minor == 4:
        count = struct.unpack_from("<Q", d, 247)[0]
        ext = list(struct.unpack_from("<15Q", d, 255))
        if count != N or ext != by_return[1:16]:
            problems.append(f"64-bit counts {count} {ext}, records give {by_return[1:16]}")
        want_legacy = (N, *by_return[1:6]) if fmt < 6 else (0,) * 6
    else:
        want_legacy = (N, *by_return[1:6])
    if legacy != want_legacy:
        problems.append(f"legacy counts {legacy}, want {want_legacy}")
    waveform = struct.unpack_from("<Q", d, 227)[0] if minor >= 3 else 0
    evlr, nevlr = struct.unpack_from("<QI", d, 235) if minor == 4 else (0, 0)
    want_wave = end if wave else 0
    want_evlr = end if (minor == 4 and (wave or evlrs)) else 0
    want_n = evlrs + (1 if wave and minor == 4 else 0)
    if (waveform, evlr, nevlr) != (want_wave, want_evlr, want_n):
        problems.append(f"positions {(waveform, evlr, nevlr)}, want {(want_wave, want_evlr, want_n)}")
    # The records after the points, one 60-byte header each, to the end of the file.
    at, records = end, []
    while at + 60 <= len(d):
        user = d[at + 2:at + 18].rstrip(b"\0")
        rid, size = struct.unpack_from("<HQ", d, at + 18)
        records.append((user, rid))
        at += 60 + size
    want_records = ([(b"LASF_Spec", 65535)] if wave else []) + [(b"lasgen", k + 1) for k in range(evlrs)]
    if at != len(d) or records != want_records:
        problems.append(f"after the points {records} ending at {at} of {len(d)}, want {want_records}")
    if fmt in (4, 5, 9, 10):
        packet = offset + {4: 28, 5: 34, 9: 30, 10: 38}[fmt]
        index, where, size = struct.unpack_from("<BQI", d, packet + length)  # record 1
        if (index, where, size) != (1, 68, 8):
            problems.append(f"wave packet of record 1 {(index, where, size)}")
    if problems:
        print(f"FAIL {what}: " + "; ".join(problems))
        failed += 1
    else:
        print(f"ok   {what}")
sys.exit(1 if failed else 0)
