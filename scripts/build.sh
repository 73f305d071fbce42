#!/usr/bin/env bash
# Configures and builds one configuration: build.sh release|asan|tsan|fuzz [targets...]
# (fuzz: clang with libFuzzer; build its targets by name, the label `fuzz` runs them)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
shift || true
case "$config" in
  release) sanitizer=none ;;
  asan) sanitizer=address ;;
  tsan) sanitizer=thread ;;
  fuzz) sanitizer=fuzz ;;
  *) echo "unknown configuration $config (release, asan, tsan or fuzz)" >&2; exit 2 ;;
esac
jobs="${ORX_JOBS:-$(nproc)}"
compilers=()
if [ "$config" = fuzz ]; then
  compilers=(-DCMAKE_C_COMPILER="${ORX_FUZZ_CC:-clang}" -DCMAKE_CXX_COMPILER="${ORX_FUZZ_CXX:-clang++}")
fi
cmake -S "$here" -B "$here/build/$config" -G Ninja -DORX_SANITIZER="$sanitizer" "${compilers[@]}" >/dev/null
if [ "$#" -gt 0 ]; then
  cmake --build "$here/build/$config" -j "$jobs" --target "$@"
else
  cmake --build "$here/build/$config" -j "$jobs"
fi
