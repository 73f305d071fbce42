#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz/ with clang (address and undefined-behaviour
# sanitizers) and runs each from its seed corpus for a bounded time. A crash fails the run and
# leaves its input in build/fuzz/ (make it a test). The Y4M, WAV and --set targets are built
# here directly; the prescan, index-builder, index-file, playback-text and platform-text targets,
# which need the engine library, the software GPU runtime's IL program target, the scaler's
# format record target, the preset parameter target (on the plug-in as orx-export loads it),
# and the call-sequence targets of the video and audio encoders, the
# multiplexer and the scaler come from the fuzz configuration (scripts/build.sh fuzz) and run
# as its CTest label `fuzz`.
#
# ORX_FUZZ_SECONDS: the time each target runs (default 40 for the direct targets, 20 for the
# engine's).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${ORX_FUZZ_SECONDS:-40}"
out="$here/build/fuzz"
mkdir -p "$out"
cxx="${ORX_FUZZ_CXX:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$here")

# name, seed folder, then its sources and libraries.
build() {
  local name="$1"; shift
  "$cxx" "${flags[@]}" -o "$out/$name" "$@"
}
build y4m_reader_fuzz "$here/tests/fuzz/y4m_reader_fuzz.cpp" "$here/host/frame_source.cpp" \
  "$here/host/stream_read_scope.cpp" \
  "$here/support/stream_read_ahead.cpp" "$here/support/y4m.cpp" "$here/support/test_pattern.cpp" \
  -lpthread
build wav_reader_fuzz "$here/tests/fuzz/wav_reader_fuzz.cpp" "$here/support/audio_clip.cpp" \
  "$here/support/wav_reader.cpp" "$here/support/stream_read_ahead.cpp" "$here/host/wav_stream.cpp" \
  "$here/host/stream_read_scope.cpp" -lsoxr -lpthread
build param_value_fuzz "$here/tests/fuzz/param_value_fuzz.cpp" "$here/host/param_store.cpp" \
  "$here/host/file_name_utf16.cpp" "$here/platform/host_sdk/utf16_text.cpp"

status=0
# The three run at once: each runs for its wall-clock time whatever the processors, so running
# them one after another only made the run longer.
names=()
for target in y4m_reader:y4m wav_reader:wav param_value:param; do
  name="${target%%:*}_fuzz"
  seeds="$here/tests/fuzz/corpus/${target##*:}"
  work="$out/corpus-${target##*:}"
  mkdir -p "$work"
  echo "=== fuzz: $name for $seconds s"
  rm -f "$out/$name.status"
  { if (cd "$out" && "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=0 "$work" "$seeds" 2>"$out/$name.log"); then
      echo 0 >"$out/$name.status"
    else
      echo 1 >"$out/$name.status"
    fi; } &
  names+=("$name")
done
wait
for name in "${names[@]}"; do
  if [ "$(cat "$out/$name.status" 2>/dev/null)" != 0 ]; then
    tail -40 "$out/$name.log"
    echo "=== fuzz: $name found a fault (its input is in $out)"
    status=1
  else
    echo "=== fuzz: $name: $(grep -E "^Done [0-9]+ runs" "$out/$name.log" | tail -n 1)"
  fi
done
echo "=== fuzz: the engine's targets (fuzz configuration)"
if ORX_JOBS="${ORX_JOBS:-$(nproc)}" "$here/scripts/build.sh" fuzz fuzz_probes fuzz_prescan fuzz_index_file \
    fuzz_config fuzz_graph_language fuzz_commands fuzz_platform_texts \
    fuzz_venc_calls fuzz_aenc_calls fuzz_mux_calls fuzz_vscaler_calls fuzz_il_program fuzz_scaler_formats fuzz_preset_params; then
  # Each target stops itself after its seconds; the limit only catches a run that hangs, and
  # follows the seconds asked for so that a long run is not cut short as a failure.
  engine_seconds="${ORX_FUZZ_SECONDS:-20}"
  if ! (cd "$here/build/fuzz" && ORX_FUZZ_SECONDS="$engine_seconds" \
        ctest -L fuzz -j "${ORX_JOBS:-$(nproc)}" --timeout $((engine_seconds + 280)) --output-on-failure); then
    echo "=== fuzz: an engine target found a fault (its input is in $out/tests/fuzz)"
    status=1
  fi
else
  echo "=== fuzz: the fuzz configuration did not build"
  status=1
fi
exit $status
