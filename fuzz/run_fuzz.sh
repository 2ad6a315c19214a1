#!/usr/bin/env bash
# run_fuzz.sh <target executable> <dictionary> <corpus directory> <seconds>
# Writes the target's seeds into the corpus directory, then fuzzes from it
# for the given time (or until QV_FUZZ_RUNS executions, when set); new
# inputs stay in the directory, findings go to
# <corpus directory>/../findings/<target>/. A finding fails the run.
set -euo pipefail
exe="$1" dict="$2" corpus="$3" seconds="$4"
name="$(basename "$exe")"
findings="$(dirname "$corpus")/../findings/$name"
mkdir -p "$corpus" "$findings"
# Absolute paths: the console target works inside its scratch directory.
corpus="$(cd "$corpus" && pwd)" findings="$(cd "$findings" && pwd)"
dict="$(cd "$(dirname "$dict")" && pwd)/$(basename "$dict")"
QV_FUZZ_WRITE_SEEDS="$corpus" "$exe" >/dev/null
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The sanitizer allocator's periodic return of freed memory to the system
# stalled whole runs for seconds on a loaded machine (read as time-outs);
# the fuzzers keep their memory instead, within the limit below.
# A 16 MiB quarantine instead of 256: with the large one each small input's
# buffers landed on memory not touched for a quarter gigabyte, a page fault
# and a fill each (ini target: 15% less processor time, 447 -> 83 MB).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1:quarantine_size_mb=16"
extra=()
if [ -n "${QV_FUZZ_RUNS:-}" ]; then extra=(-runs="$QV_FUZZ_RUNS"); fi
# The handle targets run the framework's threads, which free after the
# input returns: the leak check after each such input stopped every thread
# under a tracer, for seconds each (2 against 10 inputs a second). Leaks
# are still looked for when the process ends.
case "$name" in vds_*) extra+=(-detect_leaks=0) ;; esac
# The library prints on both streams; libFuzzer keeps its own reports.
exec "$exe" "$corpus" -dict="$dict" -max_total_time="$seconds" "${extra[@]}" -timeout=10 \
  -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
  -artifact_prefix="$findings/"
