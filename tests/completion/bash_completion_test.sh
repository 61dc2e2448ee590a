#!/usr/bin/env bash
# bash's completion of the programs, as bash-completion runs it: the candidates for a few command
# lines. Arguments: the generated script, the zsh script (checked for its syntax).
set -u
script=$(realpath "$1")
zsh_script=$(realpath "$2")
if ! source /usr/share/bash-completion/bash_completion 2>/dev/null; then
  echo "SKIPPED: bash-completion is not installed (.ci/install-deps)"
  exit 77
fi
source "$script"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch game.gb color.gbc advance.gba notes.txt backup.sav
mkdir folder ports
touch ports/COM1 ports/COM7

# The sorted candidates for the line up to the cursor, one space after each.
candidates() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorvel_rw "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if [ ${#COMPREPLY[@]} -gt 0 ]; then
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  fi
}

status=0
check() {
  local got
  got=$(candidates "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' completes to '$got', not '$2'"
    status=1
  fi
}

check "quorvel-rw " "dump erase info list read save-write ui verify write "
check "quorvel-rw --" "--help --version "
check "quorvel-rw write --e" "--erase --events "
check "quorvel-rw dump --s" "--save "
check "quorvel-rw list --j" "--json "
check "quorvel-rw erase --j" ""
check "quorvel_rw_ostrel_flasher_v1.1_chip_erase -" "--events --help --no-pause --port --quiet --version --yes -V -h -n -p -q -y "
# Options after the operand, as the programs take them.
check "quorvel-rw verify game.gb --q" "--quiet "
check "quorvel-rw write " "advance.gba color.gbc folder game.gb ports "
check "quorvel_rw_ostrel_flasher_v1.1_read_rom g" "game.gb "
check "quorvel-rw dump -s " "backup.sav folder ports "
check "quorvel-rw save-write -y " "backup.sav folder ports "
check "quorvel_rw_cart_info " "advance.gba color.gbc folder game.gb ports "
check "quorvel-rw info -q " "advance.gba color.gbc folder game.gb ports "
QUORVEL_PORT_DIR=$dir/ports check "quorvel-rw write -p " "$dir/ports/COM1 $dir/ports/COM7 "
QUORVEL_PORT_DIR=$dir/ports check "quorvel_rw_cart_dump --port $dir/ports/COM7" "$dir/ports/COM7 "

if command -v zsh >/dev/null && ! zsh -n "$zsh_script"; then
  echo "FAIL: $zsh_script is no valid zsh"
  status=1
fi
[ $status -eq 0 ] && echo "PASS"
exit $status
