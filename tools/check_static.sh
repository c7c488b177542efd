#!/usr/bin/env bash
# check_static.sh: the static checks of the first-party C++ sources: includes that point only down the
# layers (tools/check_layers.py), no merge conflict markers in the tracked text files, the house format
# (clang-format), the lint checks of .clang-tidy (clang-tidy) and cppcheck. Prints each command it runs and
# what it found; exits 1 when any of them found something, 2 when a tool is missing.
#
#   tools/check_static.sh [BUILD_DIR]
#
# BUILD_DIR is the build directory whose compile_commands.json clang-tidy and cppcheck read (default:
# build-static below the top of the repo). It is configured here, so that the list holds every source of
# the tree; nothing is compiled. A new one is configured with clang and the fuzz targets where clang++ is
# installed, so that the fuzz targets are checked too; an existing one keeps its compiler and options.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

build_dir="${1:-build-static}"
case "$build_dir" in /*) ;; *) build_dir="$top/$build_dir" ;; esac

# The tools of one major version first, so that a newer one's extra checks and rules do not fail the run.
find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return 0
    fi
  done
  return 1
}
missing=()
clang_format="$(find_tool clang-format-14 clang-format)" || missing+=("clang-format (apt package clang-format)")
clang_tidy="$(find_tool clang-tidy-14 clang-tidy)" || missing+=("clang-tidy (apt package clang-tidy)")
cppcheck="$(find_tool cppcheck)" || missing+=("cppcheck (apt package cppcheck)")
for name in cmake python3; do
  command -v "$name" >/dev/null 2>&1 || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'check_static.sh: missing tool: %s\n' "${missing[@]}" >&2
  exit 2
fi

if [ -f "$build_dir/CMakeCache.txt" ]; then
  echo "+ cmake $build_dir"
  cmake "$build_dir" >/dev/null
else
  configure=(cmake -S "$top" -B "$build_dir" -G Ninja)
  if clang_cxx="$(find_tool clang++-14 clang++)"; then
    configure+=(-DCMAKE_CXX_COMPILER="$clang_cxx" -DHOSTTOOLS_FUZZ=ON)
  fi
  echo "+ ${configure[*]}"
  "${configure[@]}" >/dev/null
fi
compile_commands="$build_dir/compile_commands.json"

# The formatted files: every first-party C++ source and header.
mapfile -t formatted < <(ls common/*/*.cc common/*/*.h hullmix/*.cc hullmix/*.h picmove/*.cc picmove/*.h \
                            opslabel/*.cc opslabel/*.h tests/*.cc tools/*.cc tools/fuzz/*.cc tools/fuzz/*.h \
                            tools/bench/*.cc 2>/dev/null)
# The linted sources: those the build compiles (headers are checked through them, by HeaderFilterRegex in
# .clang-tidy).
mapfile -t compiled < <(python3 - "$compile_commands" "$top" <<'EOF'
import json, os, sys
top = sys.argv[2] + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if path.startswith(top) and path[len(top):].split(os.sep)[0] in (
            "common", "hullmix", "picmove", "opslabel", "tests", "tools"):
        print(path[len(top):])
EOF
)
if ! printf '%s\n' "${compiled[@]}" | grep -q '^tools/fuzz/'; then
  echo "note: the fuzz targets are not linted: $build_dir is not configured with clang and HOSTTOOLS_FUZZ=ON"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
status=0

# Text files only: a binary file (a fuzz seed) may hold such a line by chance, and git merges none.
echo "+ no merge conflict markers in the tracked text files"
if git -C "$top" grep -I -n -E '^(<{7} |>{7} |={7}$)' -- . 2>/dev/null; then
  echo "check_static.sh: a merge conflict was committed unresolved (see above)" >&2
  status=1
fi

echo "+ python3 tools/check_layers.py"
if ! python3 tools/check_layers.py; then
  echo "check_static.sh: an include points up a layer (see above)" >&2
  status=1
fi

echo "+ $clang_format --dry-run -Werror <${#formatted[@]} files>"
if ! "$clang_format" --dry-run -Werror "${formatted[@]}"; then
  echo "check_static.sh: clang-format: files differ from the house format (run clang-format -i on them)" >&2
  status=1
fi

tidy_log="$(mktemp)"
trap 'rm -f "$tidy_log"' EXIT
# clang-tidy prints a count of the warnings it generated and suppressed in system headers for every file.
tidy_noise='^([0-9]+ warnings?( and [0-9]+ errors?)? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)'
echo "+ $clang_tidy -p $build_dir --quiet --warnings-as-errors='*' <each of ${#compiled[@]} files, $jobs at a time>"
if ! printf '%s\n' "${compiled[@]}" |
    xargs -P "$jobs" -n 1 "$clang_tidy" -p "$build_dir" --quiet --warnings-as-errors='*' >"$tidy_log" 2>&1; then
  grep -v -E "$tidy_noise" "$tidy_log" >&2 || true
  echo "check_static.sh: clang-tidy: findings above" >&2
  status=1
fi

# The library files teach cppcheck GoogleTest's macros and POSIX. readdirCalled is off: it asks for
# readdir_r, which the C library deprecates; readdir is the safe call on a stream one thread reads.
cppcheck_common=(--enable=warning,performance,portability --std=c++20 --inline-suppr --error-exitcode=1
                 --quiet --library=googletest,posix --suppress=readdirCalled)
cppcheck_args=("${cppcheck_common[@]}" -j "$jobs" --project="$compile_commands" -i"$build_dir")
echo "+ $cppcheck ${cppcheck_args[*]}"
if ! "$cppcheck" "${cppcheck_args[@]}"; then
  echo "check_static.sh: cppcheck: findings above" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then echo "check_static.sh: clean"; fi
exit "$status"
