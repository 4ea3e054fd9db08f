#!/bin/sh
# Runs update_header's unit tests on an emulated CPU without SSE4.1, where the loader picks the
# plain SSE2 record loop; skips when qemu-user is missing.
#   without_sse4_1.sh <unit_library>
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 (Debian package qemu-user) is missing: skipped"; exit 77; }
out=$(qemu-x86_64 -cpu core2duo "$1" --gtest_filter='Library.UpdateHeader*') || { echo "$out"; exit 1; }
echo "$out"
# A filter that matched no test would pass as well: demand that some ran.
echo "$out" | grep -q '^\[  PASSED  \] [1-9][0-9]* test' || { echo "no update_header test ran"; exit 1; }
