#!/usr/bin/env bash
# Builds the programs and the emulator, then erases and writes a sample ROM on an emulated
# Quorvel RW device (the writer reads it back to verify), reads the cart back into a file and
# shows that the file is that ROM byte for byte.
# Usage: scripts/demo.sh [--keep]   (--keep: leave the demo's folder and say where it is)
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
case "${1:-}" in
  "") ;;
  --keep) keep=true ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac
started=$(date +%s%N)

cmake --preset default
# Only what the demo runs; the tests are not built.
cmake --build build --target quorvel_rw_ostrel_flasher_v1.1 quorvel_rw_ostrel_flasher_v1.1_chip_erase \
  quorvel_rw_ostrel_flasher_v1.1_read_rom quorvel_rw_emulator

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")"
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid"
    wait "$emulator_pid" 2>/dev/null || true
  fi
  if $keep; then
    echo "The demo's files (ROM, cart, read-back file, trace, settings) are kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

root=$PWD
# Everything below runs in the demo's folder, so the programs show short names.
cd "$work"
mkdir -p ports home
# The programs find the device through the port folder and keep their settings in this HOME,
# so nothing of the user's is touched.
export QUORVEL_PORT_DIR="$work/ports"
export HOME="$work/home"
unset USERPROFILE

python3 "$root/scripts/make_sample_rom.py" sample.gb "OSTREL DEMO"

# The cart still holds an old image (all bytes 0), so the erase has work to do.
head -c 32768 /dev/zero >cart.bin

echo
echo "== Starting the emulated Quorvel RW on COM3 (real line and chip timing), cart file cart.bin"
"$root/build/emulator/quorvel_rw_emulator" --port-dir ports --com 3 --cart cart.bin \
  --realistic --trace trace.txt >emulator.out 2>emulator.err &
emulator_pid=$!
for _ in $(seq 200); do
  grep -q '^ready' emulator.out 2>/dev/null && break
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    cat emulator.err >&2
    exit 1
  fi
  sleep 0.05
done
grep -q '^ready' emulator.out || { echo "the emulator did not start" >&2; exit 1; }

echo
echo "== Erasing the flash chip (answering y)"
echo y | "$root/build/tools/quorvel_rw_ostrel_flasher_v1.1_chip_erase"

echo
echo "== Writing sample.gb (the writer reads the cart back and verifies it)"
"$root/build/tools/quorvel_rw_ostrel_flasher_v1.1" sample.gb </dev/null

echo
echo "== Reading the cart back into readback.gb"
"$root/build/tools/quorvel_rw_ostrel_flasher_v1.1_read_rom" readback.gb </dev/null

kill -TERM "$emulator_pid"
wait "$emulator_pid" || true
emulator_pid=""

echo
echo "== Comparing the file read from the cart with the ROM"
python3 "$root/scripts/make_sample_rom.py" --check readback.gb
if cmp sample.gb readback.gb; then
  echo "The cart holds the sample ROM byte for byte ($(stat -c %s readback.gb) bytes)."
else
  echo "The cart differs from the sample ROM." >&2
  exit 1
fi
elapsed=$((($(date +%s%N) - started) / 1000000))
printf 'The demo took %d.%01d s.\n' $((elapsed / 1000)) $((elapsed % 1000 / 100))
$keep || echo "Its temporary folder is removed now; scripts/demo.sh --keep keeps it."
