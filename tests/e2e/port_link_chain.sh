#!/usr/bin/env bash
# A port folder as a user makes it for a stable name: COM1 is a link to a by-id style link,
# which points on (relative, as udev makes it) to the device. The writer must find the device
# on COM1 through both links and write the cart.
# Usage: port_link_chain.sh EMULATOR WRITER SAMPLE_ROM_MAKER
set -u
emulator="${1:?emulator}"
writer="${2:?writer}"
maker="${3:?make_sample_rom.py}"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-links.XXXXXX") || fail "no temp dir"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dev/serial/by-id" "$work/ports" "$work/home"
python3 "$maker" --gb "$work/game.gb" || fail "cannot make the ROM"

# The emulator's own link is dev/ttyUSB7, standing for the device node.
ln -s ../../ttyUSB7 "$work/dev/serial/by-id/usb-Quorvel_RW_0001-if00-port0"
ln -s "$work/dev/serial/by-id/usb-Quorvel_RW_0001-if00-port0" "$work/ports/COM1"
HOME="$work/home" "$emulator" --port-dir "$work/emu" --com 8 --cart "$work/cart.bin" \
  -- bash -c 'ln -s "$QUORVEL_PORT_DIR/COM8" "$1/dev/ttyUSB7" &&
              QUORVEL_PORT_DIR="$1/ports" exec "$2" "$3" </dev/null' _ "$work" "$writer" "$work/game.gb" \
  >"$work/out.txt" 2>&1
rc=$?
cat "$work/out.txt"
[ "$rc" -eq 0 ] || fail "the writer ended with exit code $rc"
grep -q '^Connected on COM port: 1 at ' "$work/out.txt" || fail "the device was not found on COM1"
cmp "$work/game.gb" "$work/cart.bin" || fail "the cart does not hold the ROM"
echo "PASS: found and written through COM1 -> by-id link -> device"
