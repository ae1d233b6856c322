# shellcheck shell=bash disable=SC2034
# Shared helpers of the scripts in this folder; sourced, never run on its own.
# Every script that sources this runs with `set -euo pipefail`.

TK_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TK_ROOT="$(cd "$TK_SCRIPTS/.." && pwd)"
# Everything built once per machine lives here, outside the work tree, so a second run
# and a fresh clone on the same machine reuse it.
TK_CACHE="${TESSARK_CACHE:-$HOME/.cache/tessark}"
TK_WINE_TEMPLATE="$TK_CACHE/wine-template"

export DEBIAN_FRONTEND=noninteractive

# Wine maps Windows file names through the character set of the Unix locale: under the POSIX
# locale (no LANG, as in a fresh root or `env -i`) a file named with "ä", "€" or an emoji
# cannot be created. Every script here sources this file, so they all run with a UTF-8
# character set: a caller's UTF-8 locale is kept; otherwise the character set becomes C.UTF-8
# (present on every Debian system), and only that: messages and formats stay as they were.
tk_utf8_locale() {
  local charmap
  charmap="$(locale charmap 2>/dev/null || true)"
  case "$charmap" in
    UTF-8|utf-8|utf8) return 0 ;;
  esac
  if [ -n "${LC_ALL:-}" ]; then
    export LC_ALL=C.UTF-8
  else
    export LC_CTYPE=C.UTF-8
  fi
}
tk_utf8_locale

tk_say() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }
tk_warn() { printf '[%s] warning: %s\n' "$(basename "$0")" "$*" >&2; }
tk_die() { printf '[%s] error: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# The commands the README names (scripts/test, scripts/run, .ci/run, ...) must carry their run
# bit: a clone whose mode was lost would otherwise fail late with "Permission denied". Prints
# one line per command that is missing or not executable; fails when there is any.
tk_check_commands_executable() {
  local readme="$TK_ROOT/README.md" name bad=0
  [ -f "$readme" ] || return 0
  while IFS= read -r name; do
    case "$(basename "$name")" in *.*) continue ;; esac  # data files and sourced helpers
    if [ ! -e "$TK_ROOT/$name" ]; then
      printf '[%s] error: %s is named in README.md but missing\n' "$(basename "$0")" "$name" >&2
      bad=1
    elif [ ! -x "$TK_ROOT/$name" ]; then
      printf '[%s] error: %s is not executable (chmod +x %s, and record the mode in git)\n' \
        "$(basename "$0")" "$name" "$name" >&2
      bad=1
    fi
  done < <(grep -o -E '(\.ci|scripts)/[A-Za-z0-9_.-]*[A-Za-z0-9_-]' "$readme" | sort -u)
  return "$bad"
}

# Seconds since the epoch, for the timings printed at the end of a step.
tk_now() { date +%s; }
tk_elapsed() { local s=$(($(tk_now) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# Runs a command with its output sent to a log file; on failure shows the errors and the
# end of the log, then returns the command's status.
tk_logged() {
  local log="$1"; shift
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1 </dev/null; then
    return 0
  else
    local rc=$?
    tk_show_log_failure "$log"
    return "$rc"
  fi
}

tk_show_log_failure() {
  local log="$1"
  printf '%s\n' "---- errors in $log ----" >&2
  grep -n -E '(error|Error|ERROR|FAILED|undefined reference|No such file)' "$log" | head -n 60 >&2 || true
  printf '%s\n' "---- last lines of $log ----" >&2
  tail -n 80 "$log" >&2
  printf '%s\n' "---- end of $log ----" >&2
}

# Starts Xvfb on a display number it chooses itself (-displayfd) and exports DISPLAY.
# TK_XVFB_PID holds the process id; tk_stop_xvfb ends exactly that process.
TK_XVFB_PID=""
tk_start_xvfb() {
  local fdfile
  fdfile="$(mktemp)"
  # 5> sends the display number Xvfb picks to the file.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$fdfile" </dev/null >/dev/null 2>&1 &
  TK_XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    if [ -s "$fdfile" ] && grep -q '[0-9]' "$fdfile"; then break; fi
    if ! kill -0 "$TK_XVFB_PID" 2>/dev/null; then rm -f "$fdfile"; tk_die "Xvfb did not start"; fi
    sleep 0.1
  done
  local n
  n="$(tr -dc '0-9' <"$fdfile")"
  rm -f "$fdfile"
  [ -n "$n" ] || tk_die "Xvfb did not report a display number"
  export DISPLAY=":$n"
  tk_say "Xvfb running on display $DISPLAY (pid $TK_XVFB_PID)"
}

tk_stop_xvfb() {
  if [ -n "$TK_XVFB_PID" ] && kill -0 "$TK_XVFB_PID" 2>/dev/null; then
    kill "$TK_XVFB_PID" 2>/dev/null || true
    wait "$TK_XVFB_PID" 2>/dev/null || true
  fi
  TK_XVFB_PID=""
}

# The environment every Wine call of this project runs with: its own prefix and HOME
# (the prefix's profile folders link into that HOME), no debug channels, 64-bit only.
tk_wine_env() {
  local wine_dir="$1"
  export WINEPREFIX="$wine_dir/prefix"
  export HOME="$wine_dir/home"
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No desktop menu entries or file associations on the host.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
}

# The Wine version a template or prefix was booted with: a new Wine updates every prefix on
# its first start (slow, and it rewrites the files shared with the template).
tk_wine_version() { wine --version 2>/dev/null || echo unknown; }

tk_wine_template_ready() {
  [ -f "$TK_WINE_TEMPLATE/.complete" ] && [ "$(cat "$TK_WINE_TEMPLATE/.wine-version" 2>/dev/null)" = "$(tk_wine_version)" ]
}

# Copies the booted template into <wine_dir> (prefix and home) unless it is already there.
# The Windows folder (some 700 MB of programs and libraries that nothing here changes) is
# hard-linked, the registry and the profile are copied. The profile folders of the prefix
# are symbolic links into the template's HOME; they are pointed at the copy's HOME.
tk_wine_instantiate() {
  local wine_dir="$1"
  tk_wine_template_ready || tk_die "no booted Wine template for $(tk_wine_version) in $TK_WINE_TEMPLATE: run scripts/setup"
  if [ -f "$wine_dir/.complete" ] && cmp -s "$wine_dir/.wine-version" "$TK_WINE_TEMPLATE/.wine-version"; then
    return 0
  fi
  rm -rf "$wine_dir"
  mkdir -p "$(dirname "$wine_dir")"
  local tmp="$wine_dir.tmp.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp/prefix/drive_c"
  local item
  for item in "$TK_WINE_TEMPLATE"/* "$TK_WINE_TEMPLATE"/.[!.]*; do
    [ -e "$item" ] || [ -L "$item" ] || continue
    case "$(basename "$item")" in
      prefix|.complete) ;;
      *) cp -a "$item" "$tmp/" ;;
    esac
  done
  for item in "$TK_WINE_TEMPLATE"/prefix/* "$TK_WINE_TEMPLATE"/prefix/.[!.]*; do
    [ -e "$item" ] || [ -L "$item" ] || continue
    [ "$(basename "$item")" = drive_c ] || cp -a "$item" "$tmp/prefix/"
  done
  for item in "$TK_WINE_TEMPLATE"/prefix/drive_c/*; do
    [ -e "$item" ] || [ -L "$item" ] || continue
    if [ "$(basename "$item")" = windows ] && cp -al "$item" "$tmp/prefix/drive_c/" 2>/dev/null; then
      continue
    fi
    rm -rf "$tmp/prefix/drive_c/$(basename "$item")"
    cp -a "$item" "$tmp/prefix/drive_c/"
  done
  local link target
  while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    case "$target" in
      "$TK_WINE_TEMPLATE"/*) ln -sfn "$wine_dir${target#"$TK_WINE_TEMPLATE"}" "$link" ;;
    esac
  done < <(find "$tmp" -path "$tmp/prefix/drive_c/windows" -prune -o -type l -print0)
  mv "$tmp" "$wine_dir"
  touch "$wine_dir/.complete"
}
