#!/usr/bin/env bash
# The README's way to run one fuzz target longer, from the repository's root with relative
# paths (tests/fuzz/run-target.sh build/fuzz/bin/NAME tests/fuzz/corpus/NAME WORK), on a
# stand-in target that checks what it is handed: the runner must find the binary and hand it
# the seed and work folders, wherever WORK lies.
#
#   fuzz-runner-paths.sh RUN-TARGET
set -euo pipefail
runner="$1"
root="$(mktemp -d "${TMPDIR:-/tmp}/orx-fuzz-runner-XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/tree/build/fuzz/bin" "$root/tree/tests/fuzz/corpus/probe"
echo seed > "$root/tree/tests/fuzz/corpus/probe/one"
# libFuzzer's last two arguments are the work folder (new inputs) and the seed folder.
cat > "$root/tree/build/fuzz/bin/stand_in" <<'TARGET'
#!/usr/bin/env bash
seeds="${@: -1}"
work="${@: -2:1}"
[ -f "$seeds/one" ] || { echo "stand-in: no seed folder at $seeds (from $PWD)"; exit 1; }
[ -d "$work" ] || { echo "stand-in: no work folder at $work (from $PWD)"; exit 1; }
echo "stand-in ran"
TARGET
chmod +x "$root/tree/build/fuzz/bin/stand_in"
status=0
for work in "$root/elsewhere/work" "build/fuzz/work-probe"; do
  if ! (cd "$root/tree" && "$runner" build/fuzz/bin/stand_in tests/fuzz/corpus/probe "$work"); then
    echo "run-target.sh failed with the work folder $work"
    status=1
  fi
done
exit $status
