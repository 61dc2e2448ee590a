#!/usr/bin/env bash
# The programs reach the device library through setup.h alone: every other header of setup/ is
# the library's own. Lists each include that breaks this and fails.
set -euo pipefail
cd "$1"
status=0
for header in setup/*.h; do
  name=$(basename "$header")
  [ "$name" = setup.h ] && continue
  if grep -rn --include='*.cpp' --include='*.h' "#include \"$name\"" tools/; then
    status=1
  fi
done
exit $status
