#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS, new inputs kept in a scratch corpus.
# Usage: fuzz.sh BUILD_DIR SECONDS. Exit 0 when no target failed, 1 on a finding, 77 when it cannot run.
set -uo pipefail

skip=77
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
# Absolute: the score file target works in a scratch directory of its own.
mkdir -p "$build" && build=$(cd "$build" && pwd)
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS}
# The system's clang (the clang package); its version's floor is in cmake/compilers.cmake.
cxx=${FUZZ_CXX:-clang++}
targets=(score_file_fuzz script_fuzz tape_fuzz replay_fuzz inflate_fuzz)

if ! command -v "$cxx" >/dev/null; then
  echo "SKIPPED: $cxx is not installed (Debian's clang package)"
  exit $skip
fi
# Linking a fuzz target is the check: where the runtime lies differs between clang's versions.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
  major=$("$cxx" -dumpversion | cut -d. -f1)
  echo "SKIPPED: $cxx cannot link a fuzz target: libFuzzer's and the sanitizers' runtime" \
    "(libclang-rt-$major-dev, or libclang-rt-dev for the default clang) is missing: $(tail -1 "$probe/log")"
  exit $skip
fi

# A build directory configured from fuzz/, as the fuzz build once was, starts again.
grep -qsx "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt" &&
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
cmake -S "$here/.." -B "$build" -DZALKE_FUZZ=ON -DZALKE_WERROR=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" -j "$(nproc)" >/dev/null || { echo "FAILED: the fuzz build"; exit 1; }

failed=0
for t in "${targets[@]}"; do
  scratch="$build/corpus-$t"
  artifacts="$build/findings/$t"
  mkdir -p "$scratch" "$artifacts"
  echo "== $t for $seconds s"
  # The scratch corpus comes first: libFuzzer adds its new inputs there, never to the committed one.
  if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$scratch" "$here/corpus/$t" >"$build/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$t.log" | tail -2
  else
    failed=1
    tail -60 "$build/$t.log"
    echo "FAILED: $t; reproducer in $artifacts"
  fi
done
exit $failed
