#!/usr/bin/env bash
# Compares the emulator's interpreter in this tree with the one of an older revision over many
# random sessions (bench/emulator_sessions.cpp): replies, traces and the state at the end must be
# the same, byte for byte. Prints the number of sessions compared and each one that differs.
#
# usage: bench/compare_emulator_sessions.sh REVISION [SESSIONS] [FIRST_SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
revision=${1:?usage: $0 REVISION [SESSIONS] [FIRST_SEED]}
sessions=${2:-5000}
first=${3:-1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/old"
git archive "$revision" emulator | tar -x -C "$work/old"

build() {  # build SOURCE_DIR OUTPUT
  local sources=()
  for source in "$1"/*.cpp; do
    [ "$(basename "$source")" = main.cpp ] || sources+=("$source")
  done
  g++ -std=c++17 -O2 -pthread -I "$1" bench/emulator_sessions.cpp "${sources[@]}" -o "$2"
}
build "$work/old/emulator" "$work/old_sessions" &
build emulator "$work/new_sessions" &
wait %1 && wait %2

"$work/old_sessions" "$first" "$sessions" >"$work/old.txt"
"$work/new_sessions" "$first" "$sessions" >"$work/new.txt"
differing=$(diff "$work/old.txt" "$work/new.txt" | grep -c '^>' || true)
bytes=$(awk '{ sum += $3 } END { print sum }' "$work/new.txt")
echo "$sessions sessions (seeds $first to $((first + sessions - 1)), $bytes bytes of replies," \
  "traces and state): $differing differ from $revision"
if [ "$differing" -ne 0 ]; then
  diff "$work/old.txt" "$work/new.txt" | grep '^>' | head -n 20
  exit 1
fi
