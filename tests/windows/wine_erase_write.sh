#!/usr/bin/env bash
# The Windows eraser and writer, run under Wine against the Linux device emulator: erase the
# cart, write a 32 KB ROM, and compare the emulated cart's flash with the ROM; then read the
# cart back into a file and verify it against the ROM; then ROMs named in Japanese and with an
# accent, and a read into a Japanese name; then --help of every program, and -p with a port the
# registry maps (COM5, and COM42 beyond the search) and one it does not; then the settings file
# in a profile folder past 260 characters; then Ctrl+C in the middle of a write.
# Usage: wine_erase_write.sh EMULATOR WINDOWS_BUILD_DIR   (QUORVEL_WINDOWS_BUILD_DIR overrides)
# Exit code 77 (skipped) when Wine or the Windows build is missing.
set -u
emulator="${1:?emulator path}"
winDir="${QUORVEL_WINDOWS_BUILD_DIR:-${2:-}}"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v wine >/dev/null || skip "wine not found (Debian: apt-get install wine wine64)"
command -v wineserver >/dev/null || skip "wineserver not found"
writer="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1.exe"
eraser="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1_chip_erase.exe"
[ -f "$writer" ] && [ -f "$eraser" ] || skip "no Windows build in '$winDir' (cmake --preset windows && cmake --build --preset windows)"
[ -x "$emulator" ] || fail "emulator '$emulator' not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX") || fail "no temp dir"
emulatorPid=""
slowPid=""
dumpPid=""
saveDumpPid=""
cleanup() {
  for pid in $emulatorPid $slowPid $dumpPid $saveDumpPid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$work" || fail "wineboot failed: $(cat "$work/wineboot.log")"
mkdir -p "$work/ports"

# A ROM whose every block differs, and a cart that holds other data before the erase.
python3 - "$work/rom.gb" "$work/cart.bin" <<'PY' || fail "cannot write the ROM"
import sys
rom = bytes((i * 7 + (i >> 8) * 13 + 1) & 0xFF for i in range(32768))
open(sys.argv[1], "wb").write(rom)
open(sys.argv[2], "wb").write(bytes(0x5A for _ in range(32768)))
PY

# Wine 8 cannot set a rate such as 1,700,000 on a Unix line: it sets 38,400 instead and
# reports success. A device that treats bytes at another rate than its own as noise would
# then never understand the programs, so the emulator must take whatever rate the line shows
# (--any-baud). Only these Wine runs use it.
# An emulator on COM<com> with the options given (besides --any-baud), its output in
# $work/<name>.out and .err; its process id goes into the variable pidVar names at once, for the
# clean-up, and it returns once the device is ready.
start_device() {
  local pidVar=$1 name=$2 com=$3
  shift 3
  "$emulator" --port-dir "$work/ports" --com "$com" --any-baud "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  printf -v "$pidVar" '%s' "$!"
  for _ in $(seq 1 600); do
    grep -q '^ready' "$work/$name.out" 2>/dev/null && break
    kill -0 "${!pidVar}" 2>/dev/null || fail "emulator $name ended: $(cat "$work/$name.err")"
    sleep 0.1
  done
  grep -q '^ready' "$work/$name.out" || fail "emulator $name not ready within 60 s"
  [ -e "$work/ports/COM$com" ] || fail "emulator made no link COM$com: $(cat "$work/$name.err")"
}

start_device emulatorPid emulator 5 --cart "$work/cart.bin" --trace "$work/trace.txt"
# A second device on COM6 that programs slowly, for the interrupted write at the end.
start_device slowPid slow 6 --cart "$work/slow-cart.bin" --program-us 300 \
  --trace "$work/slow-trace.txt"

# A third device on COM9 holding a 256 KB MBC5 Game Boy cartridge, for the dump.
python3 "$(dirname "$0")/../../scripts/make_sample_rom.py" --gb --mbc5 --size 256K "$work/banked.gb" \
  "WINE DUMP" >/dev/null || fail "cannot write the banked ROM"
start_device dumpPid dumpdev 9 --gb-rom "$work/banked.gb"
# A fourth on COM10: a Game Boy Advance cartridge with a 32 KB SRAM save, for a dump with its save.
python3 "$(dirname "$0")/../../scripts/make_sample_rom.py" --gba --size 1M "$work/withsave.gba" \
  >/dev/null || fail "cannot write the Game Boy Advance ROM"
head -c 32768 /dev/urandom >"$work/cart.sav"
start_device saveDumpPid savedev 10 --gba-rom "$work/withsave.gba" --save sram256k \
  --save-file "$work/cart.sav"

# Wine takes its COM ports from the registry; the next wineserver start reads the new entry.
# COM42, beyond the search, is the device of COM5 again.
for com in 5 6 9 10; do
  wine reg add 'HKLM\Software\Wine\Ports' /v COM$com /d "$work/ports/COM$com" /f >/dev/null 2>&1 ||
    fail "wine reg add failed"
done
wine reg add 'HKLM\Software\Wine\Ports' /v COM42 /d "$work/ports/COM5" /f >/dev/null 2>&1 ||
  fail "wine reg add failed"
wineserver -k
wineserver -w
# A server that stays up between the runs: one that is shutting down when the next program
# starts resets that program's connection ("wine client error ... Connection reset by peer").
wineserver -p

run() {  # run NAME INPUT EXE [ARGS...]: exit code in $rc, output in $work/NAME.out
  local name=$1 input=$2
  shift 2
  printf '%s' "$input" | timeout 600 wine "$@" >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
  echo "---- $name (exit code $rc) ----"
  tr -d '\r' <"$work/$name.out"
  [ "$rc" -eq 0 ] || sed 's/^/stderr: /' "$work/$name.err"
}

run erase $'y\n' "$eraser"
[ "$rc" -eq 0 ] || fail "eraser ended with exit code $rc"
grep -q 'Connected on COM port: 5' "$work/erase.out" || fail "eraser did not find the device on COM5"
grep -q 'Erasing' "$work/erase.out" || fail "eraser did not erase"
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if d and d == b"\xff" * len(d) else 1)' \
  "$work/cart.bin" || fail "cart flash not erased"

# The scan's hit went to the settings file in the Windows profile folder, in text mode.
config=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -name quorvel-config.ini | head -n 1)
[ -n "$config" ] || fail "no quorvel-config.ini in the Windows profile folder"
[ "$(cat "$config")" = $'5\r\n1000000\r' ] || fail "settings file holds '$(od -c "$config")'"

romWin=$(winepath -w "$work/rom.gb" 2>/dev/null) || fail "winepath failed"
run write $'\n' "$writer" "$romWin"
[ "$rc" -eq 0 ] || fail "writer ended with exit code $rc"
grep -q 'Writing to ROM' "$work/write.out" || fail "writer did not write"
# The remembered port answered at once: no scan this time.
! grep -q 'unable to open comport' "$work/write.out" || fail "writer scanned despite the settings file"
grep -q 'Verified OK' "$work/write.out" || fail "writer did not verify"
cmp "$work/rom.gb" "$work/cart.bin" || fail "cart flash differs from the ROM"

# The ROM holds bytes 0x0A and 0x1A: a file written in text mode would not match.
readRom="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1_read_rom.exe"
verify="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1_verify.exe"
echo "an older backup" >"$work/backup.gb"
backupWin=$(winepath -w "$work/backup.gb" 2>/dev/null) || fail "winepath failed"
run read_rom $'\n' "$readRom" "$backupWin"
[ "$rc" -eq 0 ] || fail "read_rom ended with exit code $rc"
cmp "$work/rom.gb" "$work/backup.gb" || fail "read_rom's file differs from the cart"
[ "$(find "$work" -maxdepth 1 -name 'backup.gb*' | wc -l)" -eq 1 ] || fail "read_rom left a temporary file"
run verify $'\n' "$verify" "$romWin"
[ "$rc" -eq 0 ] || fail "verify ended with exit code $rc"
grep -q 'Verified OK' "$work/verify.out" || fail "verify did not find the cart equal"

# The dump on COM9: the banked ROM byte for byte, with CRC32 (zlib) and SHA-1 (the CNG API) as
# Python gives them.
dump="$winDir/tools/quorvel_rw_cart_dump.exe"
if [ -f "$dump" ]; then
  dumpWin=$(winepath -w "$work/dumped.gb" 2>/dev/null) || fail "winepath failed"
  run dump $'\n' "$dump" -q -p COM9 "$dumpWin"
  [ "$rc" -eq 0 ] || fail "the dump ended with exit code $rc"
  cmp "$work/banked.gb" "$work/dumped.gb" || fail "the dump differs from the cartridge's ROM"
  figures=$(python3 -c 'import hashlib, sys, zlib; d = open(sys.argv[1], "rb").read(); print("CRC32: %08x\nSHA-1: %s" % (zlib.crc32(d), hashlib.sha1(d).hexdigest()))' "$work/banked.gb")
  tr -d '\r' <"$work/dump.out" | grep -qxF "$(echo "$figures" | head -n 1)" || fail "the dump's CRC32 is not zlib's"
  tr -d '\r' <"$work/dump.out" | grep -qxF "$(echo "$figures" | tail -n 1)" || fail "the dump's SHA-1 is not hashlib's"
  # Over older files: the ROM and the save replaced together, nothing left beside them.
  mkdir "$work/pair"
  echo "an older dump" >"$work/pair/game.gba"
  echo "an older save" >"$work/pair/game.sav"
  pairRom=$(winepath -w "$work/pair/game.gba" 2>/dev/null) || fail "winepath failed"
  pairSave=$(winepath -w "$work/pair/game.sav" 2>/dev/null) || fail "winepath failed"
  run dump_save $'\n' "$dump" -q -f -p COM10 -s "$pairSave" "$pairRom"
  [ "$rc" -eq 0 ] || fail "the dump with its save ended with exit code $rc"
  cmp "$work/withsave.gba" "$work/pair/game.gba" || fail "the dump differs from the cartridge's ROM"
  cmp "$work/cart.sav" "$work/pair/game.sav" || fail "the dumped save differs from the cartridge's"
  [ "$(ls "$work/pair" | tr '\n' ' ')" = "game.gba game.sav " ] || fail "the dump left $(ls "$work/pair")"
fi

# A file past 4 GB (sparse, nothing stored) must measure large, not by its low 32 bits.
truncate -s $((4294967296 + 1000)) "$work/huge.gb" || fail "cannot make the large file"
hugeWin=$(winepath -w "$work/huge.gb" 2>/dev/null) || fail "winepath failed"
run huge $'\n' "$writer" "$hugeWin"
rm -f "$work/huge.gb"
[ "$rc" -eq 1 ] || fail "writer took a file past 4 GB (exit code $rc)"
tr -d '\r' <"$work/huge.out" | grep -q '^File size is larger than the available Flash cart space of 32KB$' ||
  fail "writer did not refuse a file past 4 GB as too large"
! grep -q 'Writing to ROM' "$work/huge.out" || fail "writer wrote a file past 4 GB"
cmp "$work/rom.gb" "$work/cart.bin" || fail "cart flash changed by the refused file"

# File names outside the prefix's ANSI code page (1252) and inside it. Each ROM keeps some bits of
# the one before, so each write changes the cart without an erase.
previous="$work/rom.gb"
for entry in 'テスト.gb 0xF7' 'café.gb 0x7F'; do
  read -r name mask <<<"$entry"
  python3 -c 'import sys; open(sys.argv[2], "wb").write(bytes(b & int(sys.argv[3], 0) for b in open(sys.argv[1], "rb").read()))' \
    "$previous" "$work/$name" "$mask" || fail "cannot write $name"
  nameWin=$(winepath -w "$work/$name" 2>/dev/null) || fail "winepath failed"
  run "write $name" $'\n' "$writer" "$nameWin"
  [ "$rc" -eq 0 ] || fail "writer ended with exit code $rc for $name"
  tr -d '\r' <"$work/write $name.out" | grep -qxF "Writing to ROM (Flash cart) from $name" ||
    fail "writer did not show the name $name"
  grep -q 'Verified OK' "$work/write $name.out" || fail "writer did not verify $name"
  cmp "$work/$name" "$work/cart.bin" || fail "cart flash differs from $name"
  previous="$work/$name"
done
readWin=$(winepath -w "$work/読み出し.gb" 2>/dev/null) || fail "winepath failed"
run "read_rom 読み出し.gb" $'\n' "$readRom" "$readWin"
[ "$rc" -eq 0 ] || fail "read_rom ended with exit code $rc for 読み出し.gb"
cmp "$previous" "$work/読み出し.gb" || fail "read_rom's 読み出し.gb differs from the cart"

# --help: the usage on stdout, exit code 0, no pause (no input) and not a byte to any device.
lines() { cat "$@" 2>/dev/null | wc -l; }
traffic() { lines "$work/trace.txt" "$work/slow-trace.txt"; }
before=$(traffic)
for exe in "$winDir"/tools/*.exe; do
  program=$(basename "$exe" .exe)
  run "$program --help" '' "$exe" --help
  [ "$rc" -eq 0 ] || fail "$program --help ended with exit code $rc"
  head -n 1 "$work/$program --help.out" | tr -d '\r' | grep -q "^Usage: $program " ||
    fail "$program --help printed no usage"
done
[ "$(traffic)" -eq "$before" ] || fail "--help sent bytes to a device"

# -p names the only port, also one beyond COM30, whatever the settings file remembers (COM6,
# the slow device, which must see nothing); the settings file stays as it was.
printf '6\r\n1000000\r\n' >"$config"
slowBefore=$(lines "$work/slow-trace.txt")
cartInfo="$winDir/tools/quorvel_rw_cart_info.exe"
# A port of the search's table is shown by its number, as the search shows it.
for entry in 'COM5|COM port: 5' 'COM42|port: COM42'; do
  port=${entry%%|*}
  run "cart_info -p $port" $'\n' "$cartInfo" -p "$port"
  [ "$rc" -eq 0 ] || fail "cart_info -p $port ended with exit code $rc"
  tr -d '\r' <"$work/cart_info -p $port.out" | grep -qx "Connected on ${entry#*|} at 1.7M Baud" ||
    fail "cart_info -p $port did not connect on $port"
done
[ "$(lines "$work/slow-trace.txt")" -eq "$slowBefore" ] || fail "-p let the remembered COM6 be tried"
[ "$(cat "$config")" = $'6\r\n1000000\r' ] || fail "-p rewrote the settings file: '$(od -c "$config")'"
run "cart_info -p COM7" $'\n' "$cartInfo" -p COM7
[ "$rc" -eq 1 ] || fail "cart_info -p COM7 (no such port) ended with exit code $rc"
tr -d '\r' <"$work/cart_info -p COM7.err" | grep -qx 'COM7: no such port' ||
  fail "cart_info -p COM7 did not say why: $(cat "$work/cart_info -p COM7.err")"

# A profile folder past MAX_PATH (260): the scan's hit is saved there all the same, and the next
# run reads it back; a ROM file there is written and read. Wine sets USERPROFILE itself, so the Command Prompt sets it for the program.
longProfile="$work/profile"
for part in a b c; do
  longProfile="$longProfile/$(printf "$part%.0s" $(seq 1 100))"
done
mkdir -p "$longProfile"
# winepath cuts its answer at 260 characters; Wine's Z: is the Unix root.
longWin="Z:${longProfile//\//\\}"
[ ${#longWin} -gt 300 ] || fail "the long profile path has only ${#longWin} characters"
cartInfoWin=$(winepath -w "$cartInfo" 2>/dev/null) || fail "winepath failed"
for pass in scan remembered; do
  run "cart_info, long profile, $pass" $'\n' cmd /c "set USERPROFILE=$longWin&& $cartInfoWin -n"
  [ "$rc" -eq 0 ] || fail "cart_info with a long profile path ended with exit code $rc ($pass)"
  [ "$(cat "$longProfile/quorvel-config.ini" 2>/dev/null)" = $'5\r\n1000000\r' ] ||
    fail "no settings file in the long profile folder ($pass): $(ls "$longProfile")"
done
! grep -q 'Config file not found' "$work/cart_info, long profile, remembered.err" ||
  fail "the settings file in the long profile folder was not read back"
! grep -q 'unable to open comport' "$work/cart_info, long profile, remembered.out" ||
  fail "the remembered port of the long profile folder was not tried first"
# One past what the settings path may be (1,023 characters) is skipped and said, as on Linux.
tooLong="$longProfile"
for part in d e f g h i j; do
  tooLong="$tooLong/$(printf "$part%.0s" $(seq 1 120))"
done
mkdir -p "$tooLong"
run "cart_info, too long a profile" $'\n' cmd /c "set USERPROFILE=Z:${tooLong//\//\\}&& $cartInfoWin -n"
[ "$rc" -eq 0 ] || fail "cart_info with too long a profile path ended with exit code $rc"
[ "$(tr -d '\r' <"$work/cart_info, too long a profile.err" | grep -c '^quorvel-config.ini skipped: the path of the profile folder is too long$')" -eq 2 ] ||
  fail "too long a profile path was not said on reading and on saving: $(cat "$work/cart_info, too long a profile.err")"
[ -z "$(ls "$tooLong")" ] || fail "a settings file was saved in too long a profile path"
# A file named by a path that long: read into, then verified.
run "read_rom, long path" $'\n' "$readRom" -p COM5 "$longWin\\read.gb"
[ "$rc" -eq 0 ] || fail "read_rom into a long path ended with exit code $rc"
cmp "$previous" "$longProfile/read.gb" || fail "read_rom's file in the long path differs from the cart"
run "verify, long path" $'\n' "$verify" -p COM5 "$longWin\\read.gb"
[ "$rc" -eq 0 ] || fail "verify of a file in a long path ended with exit code $rc"

# Ctrl+C (Wine makes SIGINT a console control event) at block 200 of a write on COM6 (the port
# the settings file remembers now): the block in flight is finished, the cart powered down, and
# the exit code is 128 + 2.
wine "$writer" "$romWin" </dev/null >"$work/interrupted.out" 2>"$work/interrupted.err" &
writerPid=$!
for _ in $(seq 1 1200); do
  [ "$(grep -c ' T ' "$work/slow-trace.txt" 2>/dev/null)" -ge 200 ] && break
  kill -0 "$writerPid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$writerPid" 2>/dev/null
for _ in $(seq 1 600); do
  kill -0 "$writerPid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$writerPid" 2>/dev/null
wait "$writerPid"
rc=$?
echo "---- interrupted write (exit code $rc) ----"
tr -d '\r' <"$work/interrupted.out"
[ "$rc" -eq 130 ] || fail "interrupted writer ended with exit code $rc"
tr -d '\r' <"$work/interrupted.out" | grep -q '^Interrupted: the cart holds an incomplete ROM\.$' ||
  fail "interrupted writer did not say so"
[ "$(awk '$3 != "close" {last = $3} END {print last}' "$work/slow-trace.txt")" = "." ] ||
  fail "interrupted writer did not power the cart down last"
# The window: quorvel-rw ui serves its page, refuses a foreign Host, runs the report of COM5 as a
# job of its own, and ends at Ctrl+C.
wine "$winDir/tools/quorvel-rw.exe" ui --no-browser </dev/null >"$work/window.out" 2>"$work/window.err" &
windowPid=$!
for _ in $(seq 1 600); do
  grep -q 'token=' "$work/window.out" 2>/dev/null && break
  kill -0 "$windowPid" 2>/dev/null || break
  sleep 0.1
done
windowUrl=$(tr -d '\r' <"$work/window.out" | grep -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9a-f]*')
[ -n "$windowUrl" ] || fail "the window printed no address: $(cat "$work/window.out" "$work/window.err")"
python3 "$(dirname "$0")/wine_window.py" "$windowUrl" COM5 gb || fail "the window under Wine"
kill -INT "$windowPid" 2>/dev/null
for _ in $(seq 1 300); do
  kill -0 "$windowPid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$windowPid" 2>/dev/null
wait "$windowPid"
rc=$?
[ "$rc" -eq 0 ] || fail "the window ended with exit code $rc at Ctrl+C"
echo "PASS: erased, wrote, read back and verified the ROM under Wine, dumped a banked cartridge, refused a file past 4 GB, took file names beyond the code page, answered --help, used the port of -p, replaced a ROM and its save together, kept the settings in a long profile path, stopped a write at Ctrl+C, served the window"
