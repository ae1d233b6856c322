#!/usr/bin/env bash
# Tests the Windows Installer package under Wine, in a Wine prefix of its own made fresh from
# the booted template (nothing of the other Windows tests' prefix is touched):
#   1. a first installation with msiexec /qn: the files, exactly the registrations in the
#      user's hive, the Start-menu shortcut, the "tk:" scheme dispatched by the shell to the
#      installed Tessark.exe, a native-messaging call through each browser's registered manifest;
#   2. uninstallation leaves no installed file and no key behind;
#   3. an upgrade from an older package while Tessark runs: the running program is asked to
#      quit through its main window and started again afterwards, a document in work stays in
#      the data folder, one product remains, and the older package cannot downgrade it;
#   4. a rebuild whose version differs in the fourth number only replaces the installed one too,
#      here while Notepad holds a document in work (with the development server of the ctest
#      fixture "devserver"): the restarted Tessark adopts the open Notepad, a save made after the
#      upgrade reaches the server by itself, and closing Notepad asks for the check-in;
#   5. the properties of a silent installation: AUTOSTART=0 (no start at logon) and
#      NOSHORTCUT=1 (no Start-menu shortcut);
#   6. TRUSTEDSERVERS adds servers to the user's trusted list, which the removal leaves.
#
#   installer_test.sh <build dir> <package> <version> <older package> <older version>
#                     <rebuild package> <rebuild version> <stand-in exe> <host name> <window tool>
#
# Needs DISPLAY (ctest's Windows run has an Xvfb). Every Wine call has a time limit.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

[ $# -eq 10 ] || { sed -n '2,19p' "$0" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
MSI="$2"; VERSION="$3"; OLD_MSI="$4"; OLD_VERSION="$5"; REBUILD_MSI="$6"; REBUILD_VERSION="$7"
STANDIN="$8"; NMH_NAME="$9"; WINDOW_TOOL="${10}"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$BUILD/installer-test"
LIMIT=120

PASSED=0
FAILED=0
ok() { PASSED=$((PASSED + 1)); echo "ok - $*"; }
not_ok() { FAILED=$((FAILED + 1)); echo "FAIL - $*"; }
check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}
w() { timeout "$LIMIT" wine "$@"; }
winpath() { timeout "$LIMIT" winepath -u "$1"; }

finish() {
  timeout 30 wineserver -k 2>/dev/null || true
  echo "installer: $PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}

# --- a fresh prefix --------------------------------------------------------------------------
rm -rf "$WORK"
mkdir -p "$WORK"
tk_wine_instantiate "$WORK/wine"
tk_wine_env "$WORK/wine"
w cmd /c exit >/dev/null 2>&1
LOCAL_WIN="$(w cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
ROAMING_WIN="$(w cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
INSTALL_WIN="$LOCAL_WIN\\Programs\\Tessark"
EXE_WIN="$INSTALL_WIN\\Tessark.exe"
INSTALL="$(winpath "$INSTALL_WIN")"
DATA="$(winpath "$ROAMING_WIN\\Tessark")"
SHORTCUT="$(winpath "$ROAMING_WIN\\Microsoft\\Windows\\Start Menu\\Programs\\Tessark.lnk")"
[ -n "$LOCAL_WIN" ] && [ -n "$INSTALL" ] || { not_ok "the prefix's profile folders"; finish; exit 1; }

msiexec() {  # msiexec <log name> <msiexec arguments...>: the exit code of msiexec
  local log="$1"; shift
  w msiexec "$@" /qn /l*v "$(timeout "$LIMIT" winepath -w "$WORK/$log.log")" >/dev/null 2>&1
}

# --- what a correct installation holds -------------------------------------------------------
EXPECTED_FILES="Tessark.exe
TessarkInstallHelper.exe
nmh/chrome/$NMH_NAME.json
nmh/chromium/$NMH_NAME.json
nmh/edge/$NMH_NAME.json
nmh/firefox/$NMH_NAME.json
tessark.ico
tessark/cacert.pem
tessark/locales/de/LC_MESSAGES/tessark.mo
tessark/locales/en/LC_MESSAGES/tessark.mo
tessark/locales/fr/LC_MESSAGES/tessark.mo"

installed_files() { (cd "$INSTALL" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
same_files() { [ "$(installed_files)" = "$EXPECTED_FILES" ] || { installed_files | diff <(echo "$EXPECTED_FILES") - ; return 1; }; }
same_exe() { cmp -s "$INSTALL/Tessark.exe" "$BUILD/bin/Tessark.exe"; }

# `reg query /s` of a key, without blank lines and carriage returns.
reg_tree() { w reg query "$1" /s 2>/dev/null | tr -d '\r' | sed '/^$/d'; }
reg_is() {  # reg_is <key> <expected reg_tree output>
  local got; got="$(reg_tree "$1")"
  [ "$got" = "$2" ] || { diff <(echo "$2") <(echo "$got"); return 1; }
}
# The products Windows Installer has registered for this user under the name Tessark.
registered_products() {
  w reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' \
    | grep -cE '^ +ProductName +REG_SZ +Tessark$'
}
one_product() { local n; n="$(registered_products)"; [ "$n" = 1 ] || { echo "$n products registered"; return 1; }; }
installed_version_is() {
  w reg query 'HKCU\Software\Morvane AG\Tessark\Install' /v Version 2>/dev/null | tr -d '\r' | grep -qE "REG_SZ +$1\$"
}

check_registrations() {
  local H='HKEY_CURRENT_USER\Software'
  check "tk scheme registered with its command" reg_is 'HKCU\Software\Classes\tk' "$H\\Classes\\tk
    (Default)    REG_SZ    URL:Tessark
    URL Protocol    REG_SZ    
$H\\Classes\\tk\\shell
$H\\Classes\\tk\\shell\\open
$H\\Classes\\tk\\shell\\open\\command
    (Default)    REG_SZ    \"$EXE_WIN\" \"%1\""
  check ".doz names the document type" reg_is 'HKCU\Software\Classes\.doz' "$H\\Classes\\.doz
    (Default)    REG_SZ    Tessark.Document.1"
  check "document type opened with Tessark" reg_is 'HKCU\Software\Classes\Tessark.Document.1' "$H\\Classes\\Tessark.Document.1
    (Default)    REG_SZ    Tessark document
$H\\Classes\\Tessark.Document.1\\DefaultIcon
    (Default)    REG_SZ    $INSTALL_WIN\\tessark.ico
$H\\Classes\\Tessark.Document.1\\shell
$H\\Classes\\Tessark.Document.1\\shell\\open
$H\\Classes\\Tessark.Document.1\\shell\\open\\command
    (Default)    REG_SZ    \"$EXE_WIN\" \"%1\""
  local browser key
  for browser in chrome:'Google\Chrome' chromium:'Chromium' edge:'Microsoft\Edge' firefox:'Mozilla'; do
    key="${browser#*:}\\NativeMessagingHosts\\$NMH_NAME"
    check "native-messaging host registered for ${browser%%:*}" reg_is "HKCU\\Software\\$key" "$H\\$key
    (Default)    REG_SZ    $INSTALL_WIN\\nmh\\${browser%%:*}\\$NMH_NAME.json"
  done
  check "starts at logon" reg_is 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' "$H\\Microsoft\\Windows\\CurrentVersion\\Run
    Tessark    REG_SZ    \"$EXE_WIN\""
  check "the package's own record" reg_is 'HKCU\Software\Morvane AG\Tessark\Install' "$H\\Morvane AG\\Tessark\\Install
    Locale_de    REG_SZ    $INSTALL_WIN\\tessark\\locales\\de\\LC_MESSAGES\\
    Locale_en    REG_SZ    $INSTALL_WIN\\tessark\\locales\\en\\LC_MESSAGES\\
    Locale_fr    REG_SZ    $INSTALL_WIN\\tessark\\locales\\fr\\LC_MESSAGES\\
    Path    REG_SZ    $INSTALL_WIN\\
    Resources    REG_SZ    $INSTALL_WIN\\tessark\\
    Shortcut    REG_DWORD    0x1
    Version    REG_SZ    $1"
}

# Wine 8 reads HKEY_CLASSES_ROOT from the machine hive only (Windows merges the user's
# Software\Classes into it), so the shell cannot see a per-user scheme. The test copies the
# installed keys, unchanged, into the machine hive for the dispatch and removes them after.
with_scheme_visible_to_wine() {
  local export_win machine_win
  export_win="$(winepath -w "$WORK/tk-user.reg")"
  machine_win="$(winepath -w "$WORK/tk-machine.reg")"
  w reg export 'HKCU\Software\Classes\tk' "$export_win" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$WORK/tk-user.reg" \
    | sed 's/^\[HKEY_CURRENT_USER\\Software\\Classes/[HKEY_LOCAL_MACHINE\\Software\\Classes/' >"$WORK/tk-machine.reg"
  w regedit /s "$machine_win" >/dev/null 2>&1 || return 1
  "$@"
  local rc=$?
  w reg delete 'HKLM\Software\Classes\tk' /f >/dev/null 2>&1
  return $rc
}

# `start` dispatches the link through the registered command; the process trace shows the
# installed executable started with the link, and the data folder it creates shows it ran.
# Tessark may stay running (the tray program): it is closed through its window afterwards.
scheme_starts_installed_program() {
  local link="tk:installer-probe-$$-$RANDOM"
  rm -rf "$DATA"
  WINEDEBUG=+process timeout "$LIMIT" wine start "$link" >"$WORK/start-trace.log" 2>&1
  local started
  started="$(grep 'NtCreateUserProcess' "$WORK/start-trace.log" | grep -F 'cmdline' | grep -F "Tessark.exe" || true)"
  echo "$started" | grep -qF "\\\"$link\\\"" || { echo "no Tessark.exe start with $link in the trace:"; echo "$started"; return 1; }
  echo "$started" | grep -qiF "$(echo "$EXE_WIN" | sed 's/\\/\\\\/g')" || { echo "started elsewhere: $started"; return 1; }
  local _
  for _ in $(seq 1 150); do [ -d "$DATA" ] && break; sleep 0.2; done
  [ -d "$DATA" ] || { echo "the program did not run (no data folder $DATA)"; return 1; }
  w "$INSTALL_WIN\\TessarkInstallHelper.exe" close >/dev/null 2>&1 || { echo "the started program did not quit"; return 1; }
  # Once the tray program writes its log, the link must have reached it.
  if [ -f "$DATA/debug.log" ] && ! grep -q "tk:" "$DATA/debug.log"; then
    echo "debug.log does not mention the link"; return 1
  fi
}

nmh_answers_version() {
  local answer
  answer="$(timeout "$LIMIT" python3 "$HERE/nmh_call.py" "$1" "$NMH_NAME")" || return 1
  python3 - "$answer" "$EXE_WIN" "$VERSION" <<'PY'
import json, sys
got = json.loads(sys.argv[1])
answer = got["answer"]
problems = []
if got["program"].lower() != sys.argv[2].lower():
    problems.append(f"manifest names {got['program']}")
if answer.get("status") != "ok" or answer.get("responseOp") != "getVersionInfo" or answer.get("tabID") != 7:
    problems.append(f"answer {answer}")
if answer.get("payload", {}).get("versionInfo", {}).get("tessarkVersion") != sys.argv[3]:
    problems.append(f"version {answer}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
}

# Every trace of the package in the prefix's registry, read from the saved hives (the
# wineserver writes them when it ends). What the program itself keeps (its settings key, and the
# per-user attachment setting of its document type that it writes at each start) is not the
# package's and stays.
registry_traces() {
  timeout 60 wineserver -w
  grep -i -n -E 'tessark|\.doz\]|\\\\tk\]|\\\\tk\\\\' "$WINEPREFIX/user.reg" "$WINEPREFIX/system.reg" \
    | grep -v -E '\[Software\\\\Morvane AG\\\\Tessark(\\\\Settings)?\] ' \
    | grep -v -E ':"Tessark\.Document\.1"=dword:' || true
}
nothing_left() {
  local left=0
  if [ -e "$INSTALL" ]; then echo "left in $INSTALL:"; find "$INSTALL"; left=1; fi
  if [ -e "$SHORTCUT" ]; then echo "shortcut left: $SHORTCUT"; left=1; fi
  local traces; traces="$(registry_traces)"
  if [ -n "$traces" ]; then echo "registry entries left:"; echo "$traces"; left=1; fi
  return $left
}

# --- 1. first installation -------------------------------------------------------------------
check "msiexec /i $(basename "$MSI") /qn succeeds" msiexec install-1 /i "$(winepath -w "$MSI")"
check "the installed files, and no others" same_files
check "the installed Tessark.exe is the built one" same_exe
check "Start-menu shortcut" test -f "$SHORTCUT"
check_registrations "$VERSION"
check "shell dispatch of a tk: link starts the installed Tessark.exe with the link" \
  with_scheme_visible_to_wine scheme_starts_installed_program
for browser in chrome chromium edge firefox; do
  check "native-messaging call through the $browser manifest answers version $VERSION" nmh_answers_version "$browser"
done

# --- 2. uninstallation -----------------------------------------------------------------------
check "msiexec /x /qn succeeds" msiexec uninstall-1 /x "$(winepath -w "$MSI")"
check "no file and no key of the package left after uninstalling" nothing_left

# --- 3. upgrade from an older package while Tessark runs -------------------------------------
check "the older package ($OLD_VERSION) installs" msiexec install-old /i "$(winepath -w "$OLD_MSI")"
check "the older package records its version" installed_version_is "$OLD_VERSION"
# A document in work: a folder with its metadata.json in the data folder's store.
DOC="$DATA/Documents/0123456789abcdef0123456789abcdef"
mkdir -p "$DOC"
printf '{"filename": "Report.docx", "document_url": "http://localhost/doc"}' >"$DOC/metadata.json"
printf 'unsaved work' >"$DOC/Report.docx"
DOC_SUM="$(cat "$DOC/metadata.json" "$DOC/Report.docx" | md5sum)"
# A running Tessark: its main window, played by the stand-in (it records how it was ended).
RECORD="$WORK/standin.txt"
rm -f "$RECORD"
timeout 300 wine "$STANDIN" "$(winepath -w "$RECORD")" >/dev/null 2>&1 &
STANDIN_PID=$!
for _ in $(seq 1 100); do grep -q started "$RECORD" 2>/dev/null && break; sleep 0.2; done
check "the stand-in main window runs" grep -q started "$RECORD"
rm -rf "$WORK/upgrade-trace.log"
WINEDEBUG=+process timeout "$LIMIT" wine msiexec /i "$(winepath -w "$MSI")" /qn /l*v "$(winepath -w "$WORK/upgrade.log")" \
  >"$WORK/upgrade-trace.log" 2>&1
check "the newer package ($VERSION) upgrades in place" test $? -eq 0
standin_ended() {
  for _ in $(seq 1 50); do kill -0 "$STANDIN_PID" 2>/dev/null || return 0; sleep 0.2; done
  return 1
}
check "the running program was asked to quit through its main window (Quit command)" \
  grep -q "quit command" "$RECORD"
check "the running program has ended" standin_ended
restarted() { grep 'NtCreateUserProcess' "$WORK/upgrade-trace.log" | grep -qF 'Programs\\Tessark\\Tessark.exe'; }
check "Tessark.exe was started again after the upgrade" restarted
check "the document in work is still in the store" \
  test "$(cat "$DOC/metadata.json" "$DOC/Report.docx" 2>/dev/null | md5sum)" = "$DOC_SUM"
check "the installed files after the upgrade" same_files
check "the installed Tessark.exe after the upgrade" same_exe
check_registrations "$VERSION"
downgrade_refused() { ! msiexec downgrade /i "$(winepath -w "$OLD_MSI")"; }
check "the older package refuses to downgrade" downgrade_refused
check "the newer version is still installed" installed_version_is "$VERSION"
check "one product registered after the upgrade" one_product

# --- 4. a rebuild of the same version, while Notepad holds a document in work ----------------
# The development server of the ctest fixture "devserver" (absent when the script runs by
# itself: the document part is then left out).
DS_URL="${TESSARK_DEVSERVER_URL:-}"; DS_KEY="${TESSARK_DEVSERVER_ADMIN_KEY:-}"
admin() {  # admin <method> <path> [<json body>]: the answer's body
  curl -sf --max-time 30 -H "X-Tessark-Admin-Key: $DS_KEY" -H 'Accept: application/json' \
    -H 'Content-Type: application/json' -X "$1" "$DS_URL/_admin/$2" ${3:+--data "$3"}
}
json_field() { python3 -c 'import json, sys; v = json.load(sys.stdin); print(json.dumps(v.get(sys.argv[1])) if not isinstance(v.get(sys.argv[1]), str) else v[sys.argv[1]])' "$1"; }
until_true() {  # until_true <seconds> <command...>
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.5; done
}
ADOPT=""
if [ -n "$DS_URL" ] && [ -n "$DS_KEY" ]; then
  ADOPT=1
  # Notepad opens ".txt" under the name Windows gives it (the editors table knows NOTEPAD.EXE),
  # through the machine's classes (the only ones Wine's shell reads); the server is trusted.
  mkdir -p "$WORK/editor"
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$WORK/editor/NOTEPAD.EXE"
  NOTEPAD_WIN="$(winepath -w "$WORK/editor/NOTEPAD.EXE")"
  w reg add 'HKLM\Software\Classes\.txt' /ve /t REG_SZ /d txtfile /f >/dev/null 2>&1
  w reg add 'HKLM\Software\Classes\txtfile\shell\open\command' /ve /t REG_SZ /d "\"$NOTEPAD_WIN\" \"%1\"" /f >/dev/null 2>&1
  w reg add 'HKLM\Software\Morvane AG\Tessark\Settings' /v TrustedServers /t REG_SZ /d "$DS_URL" /f >/dev/null 2>&1
  DOC_ID="installer-$(date +%s%N | tail -c 9)"
  DOC_NAME="Upgrade $DOC_ID.txt"
  admin POST documents "{\"id\": \"$DOC_ID\", \"filename\": \"$DOC_NAME\", \"title\": \"$DOC_NAME\",
    \"content_type\": \"text/plain\", \"content_base64\": \"$(printf 'first version\r\n' | base64)\",
    \"profile\": {\"api\": \"json\", \"lock\": \"service\", \"upload\": \"tus\", \"reauth\": true}}" >/dev/null
  check "the development server has the document" admin GET "documents/$DOC_ID"
  LINK="$(admin POST token "{\"action\": \"checkout\", \"documents\": [\"$DOC_ID\"]}" | json_field link)"
  # Tessark runs (the upgrade above started it again; a start without a request does nothing
  # when it does), and the browser hands it the edit link.
  (timeout 600 wine "$EXE_WIN" >/dev/null 2>&1 &)
  sleep 3
  w "$EXE_WIN" "$LINK" >/dev/null 2>&1
  local_copy() { find "$DATA/Documents" -name "$DOC_NAME" -print -quit 2>/dev/null; }
  in_work() { [ -n "$(local_copy)" ]; }
  check "the edit link's document is in work" until_true 60 in_work
  LOCAL_COPY="$(local_copy)"
  editor_recorded() { grep -qF '"NOTEPAD.EXE"' "$(dirname "$LOCAL_COPY")/metadata.json" 2>/dev/null; }
  check "Notepad holds it, recorded with the document" until_true 60 editor_recorded
  LOG_LINES_BEFORE="$(wc -l <"$DATA/debug.log" 2>/dev/null || echo 0)"
fi
check "the rebuild ($REBUILD_VERSION) installs over $VERSION" msiexec install-rebuild /i "$(winepath -w "$REBUILD_MSI")"
check "the rebuild's version is installed" installed_version_is "$REBUILD_VERSION"
check "one product registered after the rebuild" one_product
if [ -n "$ADOPT" ]; then
  log_since_upgrade() { tail -n "+$((LOG_LINES_BEFORE + 1))" "$DATA/debug.log" 2>/dev/null; }
  adopted() { log_since_upgrade | grep -F "Controller#adopt_editors() -> [document=$DOC_NAME, editor=NOTEPAD.EXE, pid=" | grep -qF '] adopted'; }
  check "the restarted Tessark adopts the open Notepad" until_true 60 adopted
  printf 'saved after the upgrade\r\n' >"$LOCAL_COPY"
  server_has_save() { [ "$(curl -sf --max-time 30 -H "X-Tessark-Admin-Key: $DS_KEY" "$DS_URL/_admin/documents/$DOC_ID/content")" = "$(printf 'saved after the upgrade\r\n')" ]; }
  check "a save after the upgrade reaches the server by itself" until_true 60 server_has_save
  not_announced() { ! log_since_upgrade | grep -qF 'Controller#announce_checked_out()'; }
  check "the adopted document is not announced as left checked out" not_announced
  VERSION_BEFORE="$(admin GET "documents/$DOC_ID" | json_field version)"
  check "closing Notepad" w "$WINDOW_TOOL" close Notepad "$DOC_NAME" 20
  check "closing Notepad asks for the check-in (answered OK)" w "$WINDOW_TOOL" press "Checkin document" 1 60
  checked_in() {
    local state; state="$(admin GET "documents/$DOC_ID")"
    [ "$(json_field lock <<<"$state")" = null ] && [ "$(json_field version <<<"$state")" -gt "$VERSION_BEFORE" ]
  }
  check "the document is checked in and unlocked" until_true 60 checked_in
  check "its local copy is gone" until_true 30 test ! -e "$LOCAL_COPY"
  w reg delete 'HKLM\Software\Morvane AG\Tessark\Settings' /v TrustedServers /f >/dev/null 2>&1
else
  echo "# the development server is not there (TESSARK_DEVSERVER_URL): the document part is left out"
fi
check "msiexec /x /qn after the upgrades succeeds" msiexec uninstall-2 /x "$(winepath -w "$REBUILD_MSI")"
check "no file and no key left after uninstalling the upgraded product" nothing_left
check "the user's documents stay after uninstalling" test -f "$DOC/metadata.json"
kill "$STANDIN_PID" 2>/dev/null || true

# --- 5. the properties of a silent installation ----------------------------------------------
run_value() { w reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tessark >/dev/null 2>&1; }
# Each case: the properties, then whether the start at logon and the shortcut are expected.
PROPERTY_CASES=("AUTOSTART=0|no|yes" "NOSHORTCUT=1|yes|no" "AUTOSTART=0 NOSHORTCUT=1|no|no")
for case in "${PROPERTY_CASES[@]}"; do
  IFS='|' read -r props want_run want_shortcut <<<"$case"
  # shellcheck disable=SC2086  # the properties are separate words
  check "msiexec /i with $props succeeds" msiexec "install-$want_run-$want_shortcut" /i "$(winepath -w "$MSI")" $props
  check "the installed files with $props" same_files
  if [ "$want_run" = yes ]; then check "$props: starts at logon" run_value
  else check "$props: no start at logon" eval '! run_value'; fi
  if [ "$want_shortcut" = yes ]; then check "$props: Start-menu shortcut" test -f "$SHORTCUT"
  else check "$props: no Start-menu shortcut" test ! -e "$SHORTCUT"; fi
  check "msiexec /x after the installation with $props succeeds" \
    msiexec "uninstall-$want_run-$want_shortcut" /x "$(winepath -w "$MSI")"
  check "no file and no key left after that" nothing_left
done

# --- 6. servers trusted through the package ----------------------------------------------------
# The servers join the user's list after those the user trusts already, without repeats; the
# list outlives the package, as every setting of the user does.
SETTINGS_KEY='HKCU\Software\Morvane AG\Tessark\Settings'
trusted_is() {
  local got
  got="$(w reg query "$SETTINGS_KEY" /v TrustedServers 2>/dev/null | tr -d '\r' | sed -n 's/^ *TrustedServers *REG_SZ *//p')"
  [ "$got" = "$1" ] || { echo "TrustedServers is '$got', expected '$1'"; return 1; }
}
w reg add "$SETTINGS_KEY" /v TrustedServers /t REG_SZ /d 'https://own.example' /f >/dev/null 2>&1
check "msiexec /i with TRUSTEDSERVERS succeeds" \
  msiexec install-trust /i "$(winepath -w "$MSI")" 'TRUSTEDSERVERS=https://dms.example.com;https://own.example'
check "TRUSTEDSERVERS joins the user's list" trusted_is 'https://own.example;https://dms.example.com'
check "msiexec /x after the installation with TRUSTEDSERVERS succeeds" msiexec uninstall-trust /x "$(winepath -w "$MSI")"
check "no file and no key left after that" nothing_left
check "the user's list stays after uninstalling" trusted_is 'https://own.example;https://dms.example.com'
w reg delete "$SETTINGS_KEY" /v TrustedServers /f >/dev/null 2>&1

finish
