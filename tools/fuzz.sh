#!/usr/bin/env bash
# Builds every fuzz target in tests/fuzz with clang's libFuzzer (address and undefined-behaviour
# sanitizers on) and runs them all at once, each for a set time.
#
#   tools/fuzz.sh [SECONDS] [--merge] [--workers N] [--build-only] [TARGET...]
#
#   SECONDS       how long each target runs; 600 when not given
#   --merge       afterwards, add the new inputs that reach new code to tests/fuzz/corpus/TARGET/
#                 (without it the seed corpus is left as it is)
#   --workers N   fuzzing processes per target (default 1)
#   --build-only  build the targets and stop
#   TARGET...     only these targets (file names in tests/fuzz without .cpp); all when none given
#
# Inputs that crash, hang or trip a sanitizer are saved in tests/fuzz/crashes/TARGET/. The run
# ends with one line per target and exits non-zero when anything was found.
# Environment: CXX_FUZZ (default clang++), KEYQUILL_FUZZ_OUT (default build-fuzz/libfuzzer).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
merge=0
workers=1
build_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --merge) merge=1 ;;
    --workers) workers=$2; shift ;;
    --build-only) build_only=1 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) seconds=$1 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    case "$name" in replay_main|fuzz_support) ;; *) targets+=("$name") ;; esac
  done
fi

cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (Debian: apt-get install clang)" >&2; exit 2; }
out=${KEYQUILL_FUZZ_OUT:-$root/build-fuzz/libfuzzer}
mkdir -p "$out/obj" "$out/bin" "$out/logs"
# The list of a home's files is a header the build writes from cmake/home_files.txt.
cmake -DKEYQUILL_SOURCE_DIR="$root" -DKEYQUILL_GENERATED_DIR="$out/generated" -P "$root/cmake/write_home_files.cmake"
# The version the build passes to the program, from the project line of CMakeLists.txt.
version=$(sed -n 's/^project(keyquill VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
common=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=all -I"$root" -I"$out/generated"
        -DKEYQUILL_VERSION="\"$version\"")

# The program's sources and the targets' shared helpers once, instrumented for coverage;
# main.cpp stays out, since the engine brings its own main. src/coach, a program of its own with
# libraries keyquill does not use, goes into an archive that only the coach's targets (coach_*)
# link, so that the linker takes just the parts they call; its dispatcher and the sources that
# need files the build generates stay out.
echo "fuzz.sh: building with $cxx into $out"
objects=()
coach_objects=()
pids=()
# The coach's sources lie in the folders of its layers as well.
shopt -s nullglob
program_sources=("$root"/src/*/*.cpp "$root"/src/coach/*/*.cpp)
shopt -u nullglob
for source in "${program_sources[@]}" "$root"/tests/fuzz/fuzz_support.cpp \
    "$root"/tests/support/{files,scratch,read_only,printable,models}.cpp; do
  # Named by the path below the tree, so that files of one name in two folders stay apart.
  relative=${source#"$root"/}
  relative=${relative#src/}
  object="$out/obj/${relative//\//_}"
  object="${object%.cpp}.o"
  case "$source" in
    "$root"/src/coach/main.cpp|"$root"/src/coach/app.cpp) continue ;;
    "$root"/src/coach/*)
      grep -q -e 'drill_words.hpp' "$source" && continue
      coach_objects+=("$object") ;;
    *) objects+=("$object") ;;
  esac
  "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "fuzz.sh: the build failed" >&2; exit 1; }; done
rm -f "$out/obj/coach.a"
ar rcs "$out/obj/coach.a" "${coach_objects[@]}"
pids=()
for target in "${targets[@]}"; do
  case "$target" in replay_main|fuzz_support) echo "fuzz.sh: no target $target" >&2; exit 2 ;; esac
  [ -f "$root/tests/fuzz/$target.cpp" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  coach=()
  case "$target" in coach_*) coach=("$out/obj/coach.a" -licui18n -licuuc -licudata) ;; esac
  "$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined "$root/tests/fuzz/$target.cpp" \
    "${objects[@]}" "${coach[@]}" -o "$out/bin/$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "fuzz.sh: the build failed" >&2; exit 1; }; done
[ "$build_only" = 1 ] && { echo "fuzz.sh: built ${targets[*]}"; exit 0; }

# All targets at once. Each keeps going after a find (fork mode with -ignore_*), so one early
# crash does not cut the others' time short; its new inputs go to a working corpus in $out.
echo "fuzz.sh: running ${#targets[@]} targets for ${seconds}s each, $workers worker(s) each"
pids=()
for target in "${targets[@]}"; do
  crashes="$root/tests/fuzz/crashes/$target"
  mkdir -p "$out/corpus/$target" "$out/tmp/$target" "$crashes"
  (
    cd "$out/tmp/$target"
    TMPDIR="$out/tmp/$target" exec "$out/bin/$target" -fork="$workers" -ignore_crashes=1 \
      -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" "$out/corpus/$target" "$root/tests/fuzz/corpus/$target"
  ) >"$out/logs/$target.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

found=0
for target in "${targets[@]}"; do
  log="$out/logs/$target.log"
  crashes="$root/tests/fuzz/crashes/$target"
  # Fork mode's status lines read "#EXECUTIONS: cov: ... time: SECONDSs ...".
  status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
  executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status")
  ran=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$status")
  coverage=$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$status")
  finds=$(find "$crashes" -maxdepth 1 -type f | wc -l)
  found=$((found + finds))
  printf 'fuzz: %-14s %6ss %12s executions, coverage %5s, %d finds\n' \
    "$target" "${ran:-?}" "${executions:-?}" "${coverage:-?}" "$finds"
  [ "$finds" -gt 0 ] && echo "      saved in $crashes; log $log"
  rmdir "$crashes" 2>/dev/null || true
  if [ "$merge" = 1 ]; then
    (cd "$out/tmp/$target" && "$out/bin/$target" -merge=1 "$root/tests/fuzz/corpus/$target" \
      "$out/corpus/$target") >>"$out/logs/$target.merge.log" 2>&1
    echo "      corpus now $(find "$root/tests/fuzz/corpus/$target" -type f | wc -l) inputs"
  fi
done
rmdir "$root/tests/fuzz/crashes" 2>/dev/null || true
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $found finds"
[ "$found" -eq 0 ]
