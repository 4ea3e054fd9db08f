#!/usr/bin/env bash
# The many-tiles script end to end: a few generated tiles over one DEM (two with points in the
# band, one without, one cut short) run with two jobs; its report, exit status and outputs.
#   tiles_test.sh <Slabsift> <lasgen> <slabsift-tiles> <work folder>
set -euo pipefail
slabsift=$1 lasgen=$2 tiles_script=$3 work=$4

if ! command -v parallel >/dev/null; then
  echo "SKIP: GNU parallel is not installed (scripts/install-deps installs it)"
  exit 77
fi

rm -rf "$work" && mkdir -p "$work/tiles" && cd "$work"
"$lasgen" -n 0 -r 50 -c 60 -o . -p empty.las >/dev/null
"$lasgen" -L -n 3000 -r 50 -c 60 -s 1 -o tiles -p "north 1.las" >/dev/null
"$lasgen" -L -n 3000 -r 50 -c 60 -s 2 -o tiles -p south.las >/dev/null
"$lasgen" -L -n 1000 -r 50 -c 60 -s 3 -k 0 -o tiles -p bare.las >/dev/null
head -c 5000 tiles/south.las > tiles/cut.las

status=0
"$tiles_script" -j2 --slabsift "$slabsift" dem.asc tiles out 0.5 2 2>stderr.txt || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1 (a tile failed)"; exit 1; }

tab=$'\t'
expected="tile${tab}status${tab}outcome${tab}points${tab}selected${tab}not_selected${tab}on_nodata${tab}outside${tab}message
tiles/bare.las${tab}1${tab}no points${tab}1000${tab}0${tab}961${tab}39${tab}0${tab}
tiles/cut.las${tab}255${tab}failed${tab}${tab}${tab}${tab}${tab}${tab}File tiles/cut.las holds 140 whole point records, fewer than the 3000 its header states
tiles/north 1.las${tab}0${tab}written${tab}3000${tab}887${tab}1958${tab}155${tab}0${tab}
tiles/south.las${tab}0${tab}written${tab}3000${tab}822${tab}2043${tab}135${tab}0${tab}"
if [ "$(cat out/report.tsv)" != "$expected" ]; then
  echo "FAIL: report differs"
  diff <(echo "$expected") out/report.tsv || true
  exit 1
fi
grep -qx "4 tiles: 2 written, 1 with no points, 1 failed" stderr.txt || { echo "FAIL: summary line"; cat stderr.txt; exit 1; }

# The outputs are what Slabsift writes when run by hand, and none is left for the tiles
# without a selection.
"$slabsift" dem.asc "tiles/north 1.las" by_hand.las 0.5 2 >/dev/null
cmp "out/north 1.las" by_hand.las
[ -f out/south.las ] && [ ! -e out/bare.las ] && [ ! -e out/cut.las ] || { echo "FAIL: outputs"; ls out; exit 1; }

# Outputs written into the tile folder would replace the tiles: refused.
if "$tiles_script" --slabsift "$slabsift" dem.asc tiles tiles 0.5 2 2>/dev/null; then
  echo "FAIL: output folder equal to the tile folder accepted"
  exit 1
fi
echo "PASS"
