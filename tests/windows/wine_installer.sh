#!/usr/bin/env bash
# The Windows installer under Wine, silently (/S), for each PATH of a table: the programs, the
# README, the license and the uninstaller in Program Files, the Start-menu entry, the folder on
# the system PATH exactly once (also after a second install over the first), the installed
# quorvel-rw.exe answering --version by its path and through PATH in a Command Prompt; then the
# silent uninstall, after which the prefix holds what it held before: no file, no registry key,
# the PATH as it was. A PATH too long for the installer's strings is left alone.
# Usage: wine_installer.sh INSTALLER VERSION PROGRAM_LIST   (PROGRAM_LIST: installed-programs.txt)
set -u
installer="${1:?installer}"
version="${2:?version}"
programList="${3:?program list}"
fail() { echo "FAIL: $*"; exit 1; }
command -v wine >/dev/null && command -v wineserver >/dev/null || fail "wine not found (Debian: apt-get install wine wine64)"
[ -f "$installer" ] || fail "no installer $installer"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-installer.XXXXXX") || fail "no temp dir"
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$work" || fail "wineboot failed: $(cat "$work/wineboot.log")"

environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
folder='C:\Program Files\Quorvel RW'
unixFolder="$WINEPREFIX/drive_c/Program Files/Quorvel RW"
startMenu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvel RW"
keys=('HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel RW' 'HKLM\Software\Vantorix')

# Each run waits for the server to end: the uninstaller goes on in a copy of itself after the
# program started ends.
run() {
  wine "$@" >"$work/run.out" 2>"$work/run.err"
  local rc=$?
  wineserver -w
  return $rc
}
system_path() {
  wine reg query "$environment" /v Path 2>/dev/null | tr -d '\r' | sed -n 's/^    Path    REG_EXPAND_SZ    //p'
  wineserver -w
}
# Every entry of the system PATH that names the install folder.
entries() { system_path | tr ';' '\n' | grep -cixF "$folder"; }
# The files and folders of the prefix's C: drive. The uninstaller runs from a copy in %TEMP% that
# goes at the next start of Windows (wineboot -r); Wine can leave its folder, empty.
files() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp/~nsu*.tmp' -prune -o -print) | sort
  find "$WINEPREFIX/drive_c/users" -path '*/Temp/~nsu*.tmp/*'
}

wine reg query "$environment" /v Path >/dev/null 2>&1 || fail "reg query failed"
wineserver -w
winePath=$(system_path)
[ -n "$winePath" ] || fail "Wine's prefix has no system PATH"
longPath="$winePath;C:\\$(printf 'x%.0s' $(seq 1 1100))"

expected=$( (sed 's/$/.exe/' "$programList"; printf '%s\n' LICENSE README.txt Uninstall.exe) | sort)
# start PATH|entries after the install
for entry in "$winePath|1" "$winePath;|1" "$longPath|0"; do
  start=${entry%|*}
  want=${entry##*|}
  label="PATH of ${#start} characters"
  run reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$start" /f || fail "reg add failed"
  [ "$(system_path)" = "$start" ] || fail "$label: the PATH did not take"
  before=$(files)

  for install in first second; do
    run "$installer" /S || fail "$label: the $install install ended with exit code $?: $(cat "$work/run.err")"
    [ "$(cd "$unixFolder" 2>/dev/null && ls | sort)" = "$expected" ] ||
      fail "$label: the install folder holds $(ls "$unixFolder" 2>&1 | tr '\n' ' ')"
    [ -f "$startMenu/Quorvel RW.lnk" ] || fail "$label: no Start-menu entry 'Quorvel RW'"
    # The entry opens an installed file (QUORVEL_START_MENU_COMMAND says which).
    target=$(strings -a "$startMenu/Quorvel RW.lnk" | grep -m 1 -F "$folder\\")
    [ -f "$unixFolder/${target#"$folder\\"}" ] || fail "$label: the Start-menu entry opens '$target'"
    [ "$(entries)" -eq "$want" ] || fail "$label: the $install install put the folder $(entries) times on PATH: $(system_path)"
  done
  [ "$want" -eq 0 ] && [ "$(system_path)" != "$start" ] && fail "$label: the install changed a PATH it could not hold"

  run "$folder\\quorvel-rw.exe" --version || fail "$label: quorvel-rw.exe --version ended with exit code $?"
  [ "$(tr -d '\r' <"$work/run.out")" = "quorvel-rw $version" ] ||
    fail "$label: quorvel-rw.exe --version printed '$(cat "$work/run.out")'"
  if [ "$want" -eq 1 ]; then
    # A new console takes PATH from the registry, as a new Command Prompt does.
    run cmd /c quorvel-rw --version || fail "$label: 'quorvel-rw --version' in cmd ended with exit code $?"
    [ "$(tr -d '\r' <"$work/run.out")" = "quorvel-rw $version" ] ||
      fail "$label: 'quorvel-rw --version' in cmd printed '$(cat "$work/run.out")'"
  fi

  run "$folder\\Uninstall.exe" /S || fail "$label: the uninstall ended with exit code $?"
  wineboot -r >/dev/null 2>&1
  wineserver -w
  [ ! -e "$unixFolder" ] || fail "$label: the uninstall left $(find "$unixFolder" | tr '\n' ' ')"
  [ "$(system_path)" = "$start" ] || fail "$label: the uninstall left the PATH as $(system_path)"
  for key in "${keys[@]}"; do
    ! wine reg query "$key" >/dev/null 2>&1 || fail "$label: the uninstall left the key $key"
    wineserver -w
  done
  after=$(files)
  [ "$after" = "$before" ] || fail "$label: the uninstall changed the files: $(diff <(echo "$before") <(echo "$after") | grep "^[<>]" | tr "\n" " ")"
  echo "ok: $label"
done
echo "PASS: installed, ran quorvel-rw --version ($version) from the install folder and PATH, and uninstalled without a trace"
