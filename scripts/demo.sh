#!/usr/bin/env bash
# Builds the project, then erases and writes a sample ROM on an emulated Quorvel RW device and
# shows that the emulated cart now holds that ROM byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default
cmake --build build

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")"
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid"
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ports" "$work/home"
# The programs find the device through the port folder and keep their settings in this HOME,
# so nothing of the user's is touched.
export QUORVEL_PORT_DIR="$work/ports"
export HOME="$work/home"
unset USERPROFILE

python3 scripts/make_sample_rom.py "$work/sample.gb" "OSTREL DEMO"

# The cart still holds an old image (all bytes 0), so the erase has work to do.
head -c 32768 /dev/zero >"$work/cart.bin"

echo
echo "== Starting the emulated Quorvel RW on COM3 (real line and chip timing), cart file $work/cart.bin"
build/emulator/quorvel_rw_emulator --port-dir "$work/ports" --com 3 --cart "$work/cart.bin" \
  --realistic --trace "$work/trace.txt" >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
for _ in $(seq 200); do
  grep -q '^ready' "$work/emulator.out" 2>/dev/null && break
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    cat "$work/emulator.err" >&2
    exit 1
  fi
  sleep 0.05
done
grep -q '^ready' "$work/emulator.out" || { echo "the emulator did not start" >&2; exit 1; }

echo
echo "== Erasing the flash chip (answering y)"
echo y | build/tools/quorvel_rw_ostrel_flasher_v1.1_chip_erase

echo
echo "== Writing $work/sample.gb"
build/tools/quorvel_rw_ostrel_flasher_v1.1 "$work/sample.gb" </dev/null

kill -TERM "$emulator_pid"
wait "$emulator_pid" || true
emulator_pid=""

echo
echo "== Comparing the cart with the ROM"
python3 scripts/make_sample_rom.py --check "$work/cart.bin"
if cmp "$work/sample.gb" "$work/cart.bin"; then
  echo "The cart holds the sample ROM byte for byte ($(stat -c %s "$work/cart.bin") bytes)."
else
  echo "The cart differs from the sample ROM." >&2
  exit 1
fi
