#!/usr/bin/env bash
# run.sh: builds the fuzz targets with clang in build-fuzz/, replays each seed corpus, then fuzzes each
# target for FUZZ_SECONDS seconds (default 30). Exits non-zero when a target crashes or finds a wrong
# result; exits 0 with the reason when clang++ or its libFuzzer is missing.
#
#   FUZZ_SECONDS=N      time per target, 0 to replay the corpus only
#   FUZZ_TARGETS="..."  the targets to run (default: opslabel picmove number_text)
#   FUZZ_CXX=...        the clang++ to use (default: clang++)
#
# A failing input is kept in build-fuzz/fuzz-artifacts/; build-fuzz/bin/<target>_fuzz FILE runs it again.
# New seeds: change tools/fuzz/make_corpus.py, run it (with --bin of a build), and commit tools/fuzz/corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-opslabel picmove number_text}
cxx=${FUZZ_CXX:-clang++}
build="$root/build-fuzz"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: skipped: $cxx is not installed, and libFuzzer comes only with clang"
  exit 0
fi
probe=$(mktemp -d)
# The targets' scratch files go below one directory of this run, on the memory file system where there is one.
FUZZ_SCRATCH=$(mktemp -d -p /dev/shm hosttools-fuzz-run-XXXXXX 2>/dev/null || mktemp -d)
export FUZZ_SCRATCH
trap 'rm -rf "$probe" "$FUZZ_SCRATCH"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cc"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cc" -o "$probe/p" >"$probe/log" 2>&1; then
  echo "fuzz: skipped: $cxx cannot build a libFuzzer target (no libFuzzer runtime for it):"
  sed 's/^/  /' "$probe/log" | head -5
  exit 0
fi

echo "== fuzz: building the targets in $build"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHOSTTOOLS_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  exit 1
fi
# print_facts gives the seed generator the labels, sizes and positions of the programs being fuzzed.
cmake --build "$build" --target fuzzers print_facts

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# The committed seeds are exactly what the generator writes, so that a change of an input layout cannot leave
# seeds behind that no longer mean what their names say.
if command -v python3 >/dev/null 2>&1; then
  python3 "$root/tools/fuzz/make_corpus.py" --bin "$build/bin" --out "$probe/corpus" >/dev/null
  if ! diff -r "$probe/corpus" "$root/tools/fuzz/corpus" >/dev/null; then
    echo "fuzz: tools/fuzz/corpus differs from what tools/fuzz/make_corpus.py writes; run it and commit the seeds"
    exit 1
  fi
fi
failed=()
for t in $targets; do
  bin="$build/bin/${t}_fuzz"
  seeds="$root/tools/fuzz/corpus/$t"
  work="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts"
  mkdir -p "$work" "$artifacts"
  if [ ! -x "$bin" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: $t: no target $bin or no seeds in $seeds"
    failed+=("$t")
    continue
  fi

  echo "== fuzz: $t: replaying $(find "$seeds" -type f | wc -l) seeds"
  if ! "$bin" -artifact_prefix="$artifacts/$t-" "$seeds"/* >"$build/$t-replay.log" 2>&1; then
    tail -40 "$build/$t-replay.log"
    echo "fuzz: $t: a seed fails (log: $build/$t-replay.log)"
    failed+=("$t")
    continue
  fi

  if [ "$seconds" -gt 0 ]; then
    echo "== fuzz: $t: fuzzing for $seconds s"
    # New inputs go to the work corpus in the build directory; the committed seeds are only read.
    if ! "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work" "$seeds" >"$build/$t-fuzz.log" 2>&1; then
      tail -40 "$build/$t-fuzz.log"
      echo "fuzz: $t: failed; the input is in $artifacts (log: $build/$t-fuzz.log)"
      failed+=("$t")
      continue
    fi
    grep -E '^stat::number_of_executed_units' "$build/$t-fuzz.log" | sed "s/^/fuzz: $t: /" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: clean: $targets"
