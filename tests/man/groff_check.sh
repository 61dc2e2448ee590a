#!/usr/bin/env bash
# Each page given reads in groff without a warning (-ww) and has its NAME, SYNOPSIS, OPTIONS and
# EXIT STATUS sections.
status=0
for page; do
  out=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "FAIL: $page: $out"
    status=1
  fi
  for section in NAME SYNOPSIS OPTIONS "EXIT STATUS"; do
    grep -qx ".SH $section" "$page" || { echo "FAIL: $page has no $section"; status=1; }
  done
done
[ $status -eq 0 ] && echo "PASS: $# pages"
exit $status
