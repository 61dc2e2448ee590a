#!/usr/bin/env bash
# Runs an installed writer against the installed emulator: a sample ROM goes into an erased
# emulated cart, which must then hold the ROM and 0xFF after it. Every installed program must
# have its man page.
# Usage: installed_writer.sh PREFIX SAMPLE_ROM_MAKER
set -u
prefix="${1:?install prefix}"
maker="${2:?make_sample_rom.py}"
fail() { echo "FAIL: $*"; exit 1; }

for program in quorvel_rw_ostrel_flasher_v1.1 quorvel_rw_ostrel_flasher_v1.1_chip_erase \
  quorvel_rw_cart_info quorvel_rw_emulator; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program not installed"
done
[ -x "$prefix/bin/quorvel-rw-sample-rom" ] || fail "no sample ROM maker in $prefix/bin"
for program in "$prefix"/bin/quorvel*; do
  page="$prefix/share/man/man1/$(basename "$program").1.gz"
  [ -f "$page" ] || fail "no man page $page"
  # Its SEE ALSO names every other program.
  see_also=$(gzip -dc "$page" | sed -n '/^\.SH SEE ALSO/,$p')
  for other in "$prefix"/bin/quorvel*; do
    [ "$other" = "$program" ] && continue
    name=$(basename "$other" | sed 's/-/\\-/g')
    grep -qF ".BR $name (1)" <<<"$see_also" || fail "SEE ALSO of $page does not name $(basename "$other")"
  done
done
for doc in README.md CHANGELOG.md LICENSE; do
  [ -f "$prefix/share/doc/quorvel-rw/$doc" ] || fail "no $doc in $prefix/share/doc/quorvel-rw"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installed.XXXXXX") || fail "no temp dir"
trap 'rm -rf "$work"' EXIT
python3 "$maker" --gb "$work/game.gb" >/dev/null || fail "cannot make the ROM"

HOME="$work" "$prefix/bin/quorvel_rw_emulator" --port-dir "$work/ports" --com 2 --cart "$work/cart.bin" \
  -- "$prefix/bin/quorvel_rw_ostrel_flasher_v1.1" "$work/game.gb" </dev/null >"$work/out.txt" 2>&1
rc=$?
cat "$work/out.txt"
[ "$rc" -eq 0 ] || fail "the installed writer ended with exit code $rc"
grep -q '^Connected on COM port: 2 at ' "$work/out.txt" || fail "the writer did not find the device on COM2"
python3 - "$work/game.gb" "$work/cart.bin" <<'PY' || fail "the cart does not hold the ROM"
import sys
rom = open(sys.argv[1], "rb").read()
cart = open(sys.argv[2], "rb").read()
sys.exit(0 if cart == rom + b"\xff" * (32768 - len(rom)) else 1)
PY
echo "PASS: the writer in $prefix wrote the ROM"
