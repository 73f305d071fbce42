#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus and then for ORX_FUZZ_SECONDS (default 30):
# run-target.sh BINARY SEEDS WORK. New inputs go to WORK (the seed folder stays as checked in);
# a finding fails the run and leaves its input in WORK's parent folder.
set -euo pipefail
# Paths relative to the caller's folder are made whole first: the run moves to WORK's parent.
binary="$(realpath -m -- "$1")" seeds="$(realpath -m -- "$2")" work="$(realpath -m -- "$3")"
mkdir -p "$work"
cd "$(dirname "$work")"
# Standard output closed: the builders print their progress lines there.
exec "$binary" -max_total_time="${ORX_FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
  -print_final_stats=1 "$work" "$seeds"
