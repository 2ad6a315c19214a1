#!/usr/bin/env bash
# One entry point for building, testing and running the demo.
#
#   ./build.sh test [native|asan|armhf|tsan ...]  install what is missing, build
#                                                the configurations (default, as
#                                                CI: asan armhf tsan), run tests
#   ./build.sh demo [codes] [PICTURE...]         build the example host program,
#                                                write the default tree and run
#                                                it on the text and code samples
#                                                (or on the PNG pictures named,
#                                                with `codes` for codes)
#   ./build.sh build <config>                    build one configuration only
#   ./build.sh bench [native|armhf]              build and run the benchmarks
#                                                (armhf: the short ARM ones
#                                                under qemu-arm, indicative)
#   ./build.sh fuzz [target] [seconds]           build the fuzz targets (clang,
#                                                libFuzzer) and run one or all
#                                                from their seeds (default 60 s)
#   ./build.sh soak [minutes]                    the host-interface soak (native,
#                                                8 host threads, default 10 min)
#   ./build.sh syntax                            gcc's front end over the sources
#                                                the demo does not build (the
#                                                tests; CI runs it after the demo)
# armhf-gcc: the armhf configuration compiled by the cross gcc (not in CI).
# QV_UNITY=ON: the native configuration in unity batches too (CI's demo).
# QV_DEBUG_INFO=OFF: the native configuration without debug info (CI's demo:
# about 0.7 of the processor time).
# tsan builds only the test sources listed as THREADED (tests/*/CMakeLists.txt)
# and runs the entries labelled `threads`.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")" && pwd)"
JOBS="${JOBS:-$(nproc)}"
DEFAULT_CONFIGS=(asan armhf tsan)

. "$ROOT/scripts/stage_times.sh"
# What the demo builds: the example host program and the tools that write
# its tree and pictures.
DEMO_TARGETS=(qvivs_demo qvivs_make_default qvivs_render_text qvivs_render_code)

configure() {
  local config="$1" dir="$ROOT/build/$1"
  local args=(-S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  # The sanitizer builds use clang: it compiles the same checks in about half
  # of gcc's processor time (tsan: 0.53 of gcc's on the platform_sim and
  # utility_sdk suites, their runs 0.77 of gcc's time).
  local clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  case "$config" in
    # One object per source unless QV_UNITY=ON: CI builds the demo's
    # targets in the CI configurations' unity batches, in 0.4 of the
    # processor time.
    native) args+=(-DQV_BUILD_BENCH=ON -DQV_UNITY="${QV_UNITY:-OFF}"
                   -DQV_DEBUG_INFO="${QV_DEBUG_INFO:-ON}") ;;
    asan)   args+=(-DQV_SANITIZE=asan "${clang[@]}") ;;
    tsan)   args+=(-DQV_SANITIZE=tsan "${clang[@]}") ;;
    # armhf is compiled by clang for the target: the same tests in about
    # half of the cross gcc's processor time (cold, 2 cores: 1,032 s against
    # 1,804 s). armhf-gcc: the same by the cross gcc (not in CI).
    armhf)  args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake"
                  -DQV_ARMHF_COMPILER=clang
                  -DQV_BUILD_BENCH="${QV_ARMHF_BENCH:-OFF}") ;;
    armhf-gcc) args+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake"
                  -DQV_ARMHF_COMPILER=gcc
                  -DQV_BUILD_BENCH="${QV_ARMHF_BENCH:-OFF}") ;;
    fuzz)   args+=(-DQV_SANITIZE=fuzz "${clang[@]}") ;;
    # gcc's front end alone over the CI configurations' unity batches.
    syntax) args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
                  -DQV_UNITY=ON -DQV_SYNTAX_ONLY=ON) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  cmake "${args[@]}" >/dev/null
}

build_config() {
  local target=()
  configure "$1"
  if [ "$1" = tsan ]; then target=(--target threads_tests); fi
  if [ "$1" = fuzz ]; then target=(--target fuzz_targets); fi
  cmake --build "$ROOT/build/$1" -j "$JOBS" "${target[@]}"
}

run_tests() {
  local config="$1" dir="$ROOT/build/$1"
  local runner=() select=()
  # ThreadSanitizer needs a fixed memory layout.
  if [ "$config" = tsan ]; then runner=(setarch "$(uname -m)" -R); select=(-L threads); fi
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$ROOT/cmake/lsan_suppressions.txt:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "${runner[@]}" ctest --test-dir "$dir" -j "$JOBS" --output-on-failure "${select[@]}"
}

# The failing cases and sanitizer reports of a configuration's last ctest run,
# short enough to survive in the tail of a CI log.
failure_digest() {
  local log="$ROOT/build/$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  echo "== failures in $1:"
  grep -E -A6 '^\[  FAILED  \]|: Failure$|ERROR: (Address|Undefined|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:|Death test:|timed out|Timeout' "$log" \
    | grep -v '^\[ *OK *\]' | head -n 80 || true
}

cmd="${1:-test}"
shift || true
case "$cmd" in
  test)
    configs=("$@")
    [ ${#configs[@]} -eq 0 ] && configs=("${DEFAULT_CONFIGS[@]}")
    stage "install dependencies"; "$ROOT/scripts/install_deps.sh"; stage_done "install dependencies"
    failed=0
    failed_configs=()
    for c in "${configs[@]}"; do
      stage "build $c"; build_config "$c"; stage_done "build $c"
      stage "test $c"
      if ! run_tests "$c"; then failed=1; failed_configs+=("$c"); echo "== tests of $c FAILED"; fi
      stage_done "test $c"
    done
    for c in "${failed_configs[@]}"; do failure_digest "$c"; done
    exit "$failed"
    ;;
  build)
    build_config "${1:-native}"
    ;;
  demo)
    "$ROOT/scripts/install_deps.sh"
    configure native
    cmake --build "$ROOT/build/native" -j "$JOBS" --target "${DEMO_TARGETS[@]}"
    # The default configuration tree and the samples, made fresh each time.
    tree="$ROOT/build/native/examples/demo"
    "$ROOT/build/native/examples/qvivs_make_default" "$tree"
    demo="$ROOT/build/native/examples/qvivs_demo"
    if [ "${1:-}" = codes ]; then
      shift
      if [ $# -eq 0 ]; then
        set -- "$tree/samples/qr_code.png" "$tree/samples/code128.png" "$tree/samples/data_matrix.png"
      fi
      "$demo" --cfg "$tree/cfg/codes.json" "$@"
    elif [ $# -eq 0 ]; then
      "$demo" --cfg "$tree/cfg/graph.json" \
        "$tree/samples/hook42.png" "$tree/samples/two_lines.png" "$tree/samples/no_text.png"
      "$demo" --cfg "$tree/cfg/codes.json" \
        "$tree/samples/qr_code.png" "$tree/samples/code128.png" "$tree/samples/data_matrix.png"
    else
      "$demo" --cfg "$tree/cfg/graph.json" "$@"
    fi
    ;;
  syntax)
    # The test command compiles with clang alone, and the demo builds the
    # library with gcc: gcc's front end goes over every other source (the
    # tests and their support), so that a warning only gcc gives stops CI
    # before it stops the native build.
    "$ROOT/scripts/install_deps.sh"
    configure syntax
    dir="$ROOT/build/syntax"
    mapfile -t demo_objects < <(ninja -C "$dir" -t inputs "${DEMO_TARGETS[@]}" | grep '\.o$')
    mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' |
                           grep -vxF -f <(printf '%s\n' "${demo_objects[@]}"))
    if [ ${#objects[@]} -eq 0 ]; then echo "syntax: no source to check" >&2; exit 1; fi
    echo "syntax: ${#objects[@]} compiles beside the demo's ${#demo_objects[@]}"
    cmake --build "$dir" -j "$JOBS" --target "${objects[@]}"
    ;;
  bench)
    if [ "${1:-native}" = armhf ]; then
      QV_ARMHF_BENCH=ON build_config armhf
      ctest --test-dir "$ROOT/build/armhf" -L bench --output-on-failure
    else
      build_config native
      for b in "$ROOT"/build/native/bench/*/*_bench; do "$b"; done
    fi
    ;;
  fuzz)
    "$ROOT/scripts/install_deps.sh"
    build_config fuzz
    target="${1:-}" seconds="${2:-60}"
    failed=0
    for exe in "$ROOT"/build/fuzz/fuzz/*_fuzz; do
      name="$(basename "$exe")"
      if [ -n "$target" ] && [ "$name" != "$target" ]; then continue; fi
      stage "fuzz $name"
      if ! "$ROOT/fuzz/run_fuzz.sh" "$exe" "$ROOT/fuzz/dict/$name.dict" \
          "$ROOT/build/fuzz/fuzz/corpus/$name" "$seconds"; then
        failed=1; echo "== $name found a fault"
      fi
      stage_done "fuzz $name"
    done
    exit "$failed"
    ;;
  soak)
    minutes="${1:-10}"
    configure native
    cmake --build "$ROOT/build/native" -j "$JOBS" --target QVAIApp_tests
    QV_SOAK_SECONDS=$(( minutes * 60 )) QV_SOAK_FEEDERS=8 \
      "$ROOT/build/native/tests/QVAIApp/QVAIApp_tests" --gtest_filter='VdsTextSoakStress.*'
    ;;
  *)
    sed -n '2,25p' "$0"; exit 2 ;;
esac
