#!/usr/bin/env python3
"""Corrupt LAZ input, end to end through Slabsift: one row a file changed at an explicit offset.

usage: laz_corpus.py <path to Slabsift> <path to lasgen>

The bases are LAZ tiles that lasgen writes over its own terrain: 120000 format 3 points (chunks
of 50000, 50000 and 20000) and 110000 format 6 points of LAS 1.4 (50000, 50000 and 10000). Each
row changes one and must be refused: status 255, one message line naming the file (and the
chunk, where one is to blame), nothing on stderr, no memory taken for what the header merely
claims, no output left behind and a previous output untouched: the refusals found in the pass
come after the output is opened, and the run must still leave nothing. Each row runs with one
thread and with eight (SLABSIFT_THREADS), which must print the same console.

A header that states fewer points than the chunks hold is read for its own count, with a warning
that names both.
"""
import os
import struct
import subprocess
import sys
import tempfile

from hostile_common import failures_of_refusal, run

PEAK_RSS_LIMIT_KIB = 256 * 1024
SLABSIFT, LASGEN = (os.path.abspath(p) for p in sys.argv[1:3])
PREVIOUS = b"a previous output, which a refused run must leave as it is\n"


def patched(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


def flipped(data, offset, count):
    """count bytes from offset, each with its bits inverted."""
    b = bytearray(data)
    for k in range(offset, offset + count):
        b[k] ^= 0xFF
    return bytes(b)


def main():
    with tempfile.TemporaryDirectory(prefix="slabsift-laz-hostile-") as parent:
        subprocess.run([LASGEN, "-n", "120000", "-f", "3", "-r", "40", "-c", "60", "-o", parent, "-p", "base.laz"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(parent, "base.laz"), "rb") as f:
            base = f.read()
        subprocess.run([LASGEN, "-n", "110000", "-v", "4", "-f", "6", "-r", "40", "-c", "60", "-o", parent,
                        "-p", "base6.laz"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(parent, "base6.laz"), "rb") as f:
            base6 = f.read()
        with open(os.path.join(parent, "dem.asc"), "rb") as f:
            dem = f.read()
        # LAS 1.4: the 64-bit point count at 247 (format 6 leaves the legacy one at 107 zero).
        assert struct.unpack_from("<IQ", base6, 107)[0] == 0 and struct.unpack_from("<Q", base6, 247)[0] == 110000, \
            "lasgen's format 6 tile is not laid out as this test expects"
        # The base's layout, read at the standard's offsets: 227-byte header, one VLR (the
        # laszip one, 54 + 34 + 3 x 6 bytes: format 3 has three items), then the chunk table's position.
        offset = struct.unpack_from("<I", base, 96)[0]
        vlr = 227
        payload = vlr + 54
        table = struct.unpack_from("<q", base, offset)[0]
        assert (base[104], offset, base[vlr + 2:vlr + 16], struct.unpack_from("<H", base, payload + 32)[0]) == \
            (131, 227 + 54 + 34 + 18, b"laszip encoded", 3), "lasgen's LAZ tile is not laid out as this test expects"
        first = offset + 8  # the first chunk

        rows = [
            ("cut in the middle of its chunks", base[:first + 1000],
             f"the file is cut short ({first + 1000} bytes, where its chunk table at byte {table} needs {table + 8} "
             "at least)"),
            ("cut inside its chunk table", base[:table + 10], "its chunk table is cut short"),
            ("cut at its chunk table's position", base[:offset + 4], "the file ends before its chunk table's position"),
            ("chunk table position -1 without the position at the end",
             patched(base, offset, "<q", -1), "lies outside its point data"),
            ("chunk table position inside the first chunk", patched(base, offset, "<q", first + 5000),
             "Failed to decode points.laz: its chunk table is of version"),
            ("chunk table of version 1", patched(base, table, "<I", 1), "its chunk table is of version 1, not 0"),
            ("chunk table listing 2 chunks", patched(base, table + 4, "<I", 2),
             "its chunk table lists 2 chunks, its 120000 points need 3"),
            ("header counting a billion points", patched(base, 107, "<I", 10 ** 9),
             "its chunk table lists 3 chunks, its 1000000000 points need 20000"),
            ("bytes inverted in its first chunk", flipped(base, first + 20000, 64),
             "Failed to decode points.laz: chunk 1 of 3 (236198 bytes from byte 341) does not decode"),
            ("bytes inverted in its last chunk", flipped(base, table - 3000, 64),
             "Failed to decode points.laz: chunk 3 of 3 (96868 bytes from byte 472547) does not decode"),
            ("no laszip VLR", patched(base, vlr + 2, "<16s", b"laszip encodeX"), "holds no laszip encoded VLR"),
            ("compressor 1", patched(base, payload, "<H", 1), "compressor 1"),
            ("coder 1", patched(base, payload + 2, "<H", 1), "coder 1"),
            ("an item of a record length it does not fit", patched(base, 105, "<H", 40),
             "items of 34 bytes in all for records of 40 bytes"),
            ("plain format byte under a .laz name", patched(base, 104, "<B", 3),
             "is named .laz but its points are not compressed (PointDataFormatID 3)"),
            # A header counting more points than the chunks hold: the last chunk is whole, and
            # the message says what disagrees rather than blame its bytes.
            ("format 6 header counting 30000 points more than its chunks", patched(base6, 247, "<Q", 140000),
             "chunk 3 of 3 holds 10000 points, where its header's 140000 points leave it 40000"),
            ("format 3 header counting 10000 points more than its chunks", patched(base, 107, "<I", 130000),
             "chunk 3 of 3 (96868 bytes from byte 472547) does not decode as the 30000 points its header's 130000 "
             "leave it"),
        ]
        failed = 0
        for name, data, phrase in rows:
            folder = os.path.join(parent, name.replace(" ", "_"))
            os.mkdir(folder)
            for file, content in (("dem.asc", dem), ("points.laz", data), ("out.laz", PREVIOUS)):
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(content)
            before = sorted(os.listdir(folder))
            r = run([SLABSIFT, "dem.asc", "points.laz", "out.laz", "0.5", "2"], folder, env=threads(1))
            problems = failures_of_refusal(r, "points.laz", phrase)
            pooled = run([SLABSIFT, "dem.asc", "points.laz", "out.laz", "0.5", "2"], folder, env=threads(8))
            if (pooled.returncode, pooled.stdout, pooled.stderr) != (r.returncode, r.stdout, r.stderr):
                problems.append(f"with 8 threads: status {pooled.returncode}, console {pooled.stdout[-300:]!r}")
            if r.peak_rss_kib > PEAK_RSS_LIMIT_KIB:
                problems.append(f"took {r.peak_rss_kib} KiB")
            if sorted(os.listdir(folder)) != before:
                problems.append(f"left {sorted(set(os.listdir(folder)) - set(before))}")
            with open(os.path.join(folder, "out.laz"), "rb") as f:
                if f.read() != PREVIOUS:
                    problems.append("the previous output was changed")
            with open(os.path.join(folder, "points.laz"), "rb") as f:
                if f.read() != data:
                    problems.append("the input was changed")
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
        print(f"{len(rows) - failed} of {len(rows)} rows passed")

        # Fewer points stated than the chunks hold: the header's 50000 are read, with a warning.
        folder = os.path.join(parent, "fewer_stated")
        os.mkdir(folder)
        for file, content in (("dem.asc", dem), ("points.laz", patched(base6, 247, "<Q", 50000))):
            with open(os.path.join(folder, file), "wb") as f:
                f.write(content)
        warning = b"\nWarning: points.laz holds 110000 points in its 3 chunks, more than the 50000 its header " \
                  b"states: only those are read\n"
        for n in (1, 8):
            r = run([SLABSIFT, "dem.asc", "points.laz", "out.laz", "-1000", "1000"], folder, env=threads(n))
            ok = r.returncode == 0 and not r.stderr and r.stdout.count(warning) == 1 and b"50000 points" in r.stdout
            print(("ok   " if ok else "FAIL ") + f"fewer points stated than the chunks hold, {n} threads")
            if not ok:
                print(f"     status {r.returncode}, console {r.stdout[-600:]!r}, stderr {r.stderr[:300]!r}")
                failed += 1
        return 1 if failed else 0


def threads(n):
    return dict(os.environ, SLABSIFT_THREADS=str(n))


if __name__ == "__main__":
    sys.exit(main())
