"""Real files from other software: one LAS file of ../shared/data that lies over the DEM there,
run with each of the DEM's three forms (ASCII grid, binary grid with GDAL's EHdr header, binary
grid with the classic header) and one band, as a user would:

    Slabsift ../shared/data/dem/autzen_ground.flt ../shared/data/las/autzen_trim.las out.las 2 30

The three outputs must be byte-identical and hold exactly the records a straightforward reading
of the rule picks from the input (the cell under the point, the band, no-data); with
--with-reader, loaders.gl must read each output as its bytes say. Skips when the data folder
(or, with --with-reader, the reader) is absent.
"""
import argparse
import os
import re
import subprocess
import sys

import readback

DEMS = ("autzen_ground.asc", "autzen_ground.flt", "autzen_ground_esri.flt")


def run(slabsift, work, dem, las, out, low, high):
    """One invocation with paths relative to the working folder, as typed at a prompt."""
    args = [slabsift, os.path.relpath(dem, work), os.path.relpath(las, work), out, low, high]
    done = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done, args


def comparable(stdout, dem, out):
    """The console output with what legitimately differs between two runs masked: the raster's
    and the output's names and the elapsed time."""
    text = stdout.replace(dem.encode(), b"<raster>").replace(out.encode(), b"<output>")
    return re.sub(rb"Completed in \d+\.\d{3} seconds", b"Completed in #.### seconds", text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--slabsift", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--las", required=True, help="file name in the data folder's las/")
    p.add_argument("--band", nargs=2, default=["2", "30"], metavar=("LOW", "HIGH"))
    p.add_argument("--work", required=True, help="a folder for the outputs")
    p.add_argument("--node-dir", help="the build folder holding loaders.gl: also read every output with it")
    a = p.parse_args()

    if not os.path.isdir(a.data):
        return readback.finish([], f"no real data at {a.data}")
    why = a.node_dir and readback.reader_unavailable(a.node_dir)
    if why:
        return readback.finish([], f"the independent LAS reader cannot run: {why}")

    os.makedirs(a.work, exist_ok=True)
    las_path = os.path.join(a.data, "las", a.las)
    source = readback.read_las(las_path)
    grid = readback.AsciiGrid(os.path.join(a.data, "dem", DEMS[0]))
    low, high = a.band
    kept, counts = readback.select(source, grid, float(low), float(high))
    failures = []
    if not 0 < len(kept) < len(source.records):
        failures.append(f"the band keeps {len(kept)} of {len(source.records)} points: choose one that "
                        "keeps some and drops others")

    outputs, consoles = [], []
    for k, dem in enumerate(DEMS):
        out = f"out_{k}.las"
        done, args = run(a.slabsift, a.work, os.path.join(a.data, "dem", dem), las_path, out, low, high)
        label = " ".join(args[1:])
        if done.returncode != 0:
            failures.append(f"{label}: exit status {done.returncode}, the console ending in\n"
                            + done.stdout[-400:].decode(errors="replace"))
            continue
        if readback.summary_counts(done.stdout) != counts:
            failures.append(f"{label}: summary counts {readback.summary_counts(done.stdout)}, expected {counts}")
        consoles.append(comparable(done.stdout, args[1], out))
        output = readback.read_las(os.path.join(a.work, out))
        outputs.append((label, out, output))
        failures += [f"{label}: {problem}" for problem in readback.check_output(output, source, kept)]
    if a.node_dir and outputs:
        seen = readback.read_with_reader(a.node_dir, [os.path.join(a.work, out) for _, out, _ in outputs])
        for (label, _, output), view in zip(outputs, seen):
            failures += [f"{label}, read by loaders.gl: {problem}"
                         for problem in readback.reader_disagreements(view, output)]
    for _, out, _ in outputs:
        os.remove(os.path.join(a.work, out))

    if len(outputs) == len(DEMS) and any(o.data != outputs[0][2].data for _, _, o in outputs):
        failures.append("the three rasters give different output files")
    # Both binary headers describe the grid in the same words; after the description, all three
    # runs print the same lines.
    if len(consoles) == len(DEMS):
        if consoles[1] != consoles[2]:
            failures.append("GDAL's header and the classic header print different consoles")
        tails = {c[c.index(b"Limiting values"):] for c in consoles}
        if len(tails) != 1:
            failures.append("the runs print different lines after the raster description")
    print(f"{a.las}, band {low} {high}: {len(source.records)} points, {counts[0]} kept, {counts[1]} outside the band, "
          f"{counts[2]} over no-data, {counts[3]} outside the raster")
    return readback.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
