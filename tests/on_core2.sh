#!/bin/sh
# Runs GoogleTest programs on an emulated Core 2 CPU, which has SSSE3 but neither SSE4.1, POPCNT
# nor BMI2, so that the forms picked for such CPUs run: update_header's plain SSE2 record loop,
# and the ASCII grid reader with the cell kernel it picks there (SSE2). Skips when qemu-user is
# missing.
#   on_core2.sh <unit test program> <gtest filter>
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 (Debian package qemu-user) is missing: skipped"; exit 77; }
out=$(qemu-x86_64 -cpu core2duo "$1" --gtest_filter="$2") || { echo "$out"; exit 1; }
echo "$out"
# A filter that matched no test would pass as well: demand that some ran.
echo "$out" | grep -q '^\[  PASSED  \] [1-9][0-9]* test' || { echo "no test matched $2"; exit 1; }
