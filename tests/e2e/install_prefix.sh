#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed writer from there.
# Usage: install_prefix.sh BUILD_DIR SOURCE_DIR
set -u
build="${1:?build folder}"
source="${2:?source folder}"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-prefix.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
bash "$source/tests/e2e/installed_writer.sh" "$work/usr" "$work/usr/bin/quorvel-rw-sample-rom"
