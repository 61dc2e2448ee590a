#!/usr/bin/env bash
# The Windows programs must run on a bare Windows: they may import only DLLs that every
# Windows has, never the MinGW runtime (libstdc++, libgcc, winpthread).
# Usage: static_executables.sh WINDOWS_BUILD_DIR   (QUORVEL_WINDOWS_BUILD_DIR overrides)
set -u
winDir="${QUORVEL_WINDOWS_BUILD_DIR:-${1:-}}"
skip() { echo "SKIPPED: $*"; exit 77; }

objdump=$(command -v x86_64-w64-mingw32-objdump) || skip "x86_64-w64-mingw32-objdump not found (install binutils-mingw-w64-x86-64)"
writer="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1.exe"
eraser="$winDir/tools/quorvel_rw_ostrel_flasher_v1.1_chip_erase.exe"
[ -f "$writer" ] && [ -f "$eraser" ] || skip "no Windows build in '$winDir' (cmake --preset windows && cmake --build --preset windows)"

exes=("$winDir"/tools/*.exe)

status=0
for exe in "${exes[@]}"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if [ -z "$dlls" ]; then
    echo "FAIL: no import table read from $exe"
    status=1
    continue
  fi
  while IFS= read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | user32.dll | ntdll.dll | winmm.dll | bcrypt.dll | \
        ws2_32.dll | mswsock.dll | shell32.dll) ;;
      *)
        echo "FAIL: $(basename "$exe") needs $dll, which a bare Windows does not have"
        status=1
        ;;
    esac
  done <<<"$dlls"
  echo "$(basename "$exe"): imports $(echo $dlls)"
done
exit $status
