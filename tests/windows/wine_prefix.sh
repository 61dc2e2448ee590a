# Sourced by the Wine tests. wine_prefix WORK: a Wine prefix and home of the test's own under
# WORK (no desktop integration, no Mono/Gecko prompts), booted and with its server stopped
# again. Returns 1, with the log in WORK/wineboot.log, when the prefix cannot be made.
wine_prefix() {
  local work=$1
  export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all
  # Wine turns the arguments into UTF-16 from the locale's encoding; the prefix's ANSI code page
  # stays 1252 (a Western Windows).
  export LC_ALL=C.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME"
  wineboot -i >"$work/wineboot.log" 2>&1 || return 1
  wineserver -w
}
