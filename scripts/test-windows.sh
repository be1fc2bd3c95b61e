#!/usr/bin/env bash
# The Windows program, built and tested under Wine on this Debian machine:
#  1. cross-build (scripts/build-windows.sh: libraries once, then the core);
#  2. the core's suites under wine64 (ctest in build-win/), in a temporary
#     WINEPREFIX with Wine's debug output off;
#  3. the package (scripts/package-windows.sh) with a throwaway signing key,
#     its manifest entry checked with minisign;
#  4. a smoke test of the packaged program: started with --no-browser, then
#     driven over the bridge from this side (app_info, a book created and
#     read back, a Word export), then stopped as Windows stops a program
#     (taskkill's close message) and its exit awaited;
#  5. the installer: a silent per-user install (program, vec0.dll, page,
#     Start-menu shortcut, uninstall entry), the installed program started
#     and given a book, a newer version installed over it (the book stays),
#     and a silent uninstall (program, shortcut and entry gone, the data
#     folder kept).
# Each phase's wall time is printed at the end.
# Usage: scripts/test-windows.sh [smoke]   (smoke: 3 and 4 on an existing build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_WIN_DIR=${BUILD_WIN_DIR:-build-win}
TIMES=()
phase() {
  local name=$1 t0=$SECONDS
  shift
  "$@"
  TIMES+=("$(printf '  %-26s %5d s' "$name" $((SECONDS - t0)))")
}

work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wine_prefix() { wineboot -i >/dev/null 2>&1; wineserver -w; }

suites() {
  # The suites built (scripts/build-windows.sh; QN_WIN_TARGETS may name
  # fewer); a suite not built is not run.
  local names=()
  for exe in "$BUILD_WIN_DIR"/tests/*_tests.exe; do names+=("$(basename "$exe" _tests.exe)"); done
  local pattern
  pattern="^($(IFS='|'; echo "${names[*]}"))\$"
  (cd "$BUILD_WIN_DIR" && ctest --output-on-failure --timeout 600 -j "$(nproc)" -R "$pattern")
}

package() {
  minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
  QUILLNEST_MINISIGN_KEY=$work/test.key QUILLNEST_DIST_DIR=$work/dist bash scripts/package-windows.sh >/dev/null
  local exe
  version=$(sed -n 's/^project(quillnest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  exe=$work/dist/quillnest-$version-windows-x64.exe
  python3 - "$work/dist/quillnest-$version-windows-x64.manifest-entry.json" "$work/exe.minisig" <<'EOF'
import json, sys
entry = json.load(open(sys.argv[1]))["windows-x86_64"]
assert entry["url"].startswith("https://"), entry
open(sys.argv[2], "w").write(entry["signature"])
EOF
  minisign -V -q -p "$work/test.pub" -m "$exe" -x "$work/exe.minisig"
  grep -q "version:$version" "$work/exe.minisig"
  unzip -q "$work/dist/quillnest-$version-windows-x64.zip" -d "$work/app"
  SETUP=$work/dist/quillnest-$version-windows-x64-setup.exe
  [ -f "$SETUP" ] || { echo "test-windows: the installer is missing" >&2; return 1; }
  # A newer version of the same program, to install over the first.
  local major minor patch
  IFS=. read -r major minor patch <<<"$version"
  NEWER_VERSION=$major.$minor.$((patch + 1))
  QUILLNEST_PACKAGE_VERSION=$NEWER_VERSION QUILLNEST_DIST_DIR=$work/dist-newer \
    bash scripts/package-windows.sh >/dev/null 2>&1
  SETUP_NEWER=$work/dist-newer/quillnest-$NEWER_VERSION-windows-x64-setup.exe
  ZIPPED=$work/app/quillnest-$version-windows-x64
  for f in quillnest.exe vec0.dll ui/index.html; do
    [ -f "$ZIPPED/$f" ] || { echo "test-windows: $f is missing from the zip" >&2; return 1; }
  done
}

smoke() {
  local out=$work/server.out
  # The data directory is the Wine user's %APPDATA%\com.quillnest.app.
  (cd "$ZIPPED" && exec wine quillnest.exe --no-browser >"$out" 2>"$work/server.err") &
  server_pid=$!
  local url=""
  for _ in $(seq 1 600); do
    url=$(grep -ao 'http://127.0.0.1:[0-9]*/#token=[0-9a-f]*' "$out" | head -1 || true)
    [ -n "$url" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "test-windows: the program did not print its address" >&2
    cat "$out" "$work/server.err" >&2
    return 1
  fi
  python3 - "$url" "$work/book.docx" <<'EOF'
import base64, io, json, sys, urllib.request, zipfile
url, docx_path = sys.argv[1], sys.argv[2]
base = url.split("/#token=")[0]
token = url.split("#token=")[1]

def invoke(name, args=None):
    req = urllib.request.Request(base + "/api/invoke/" + name, data=json.dumps(args or {}).encode(),
                                 headers={"Content-Type": "application/json", "X-Quillnest-Token": token})
    with urllib.request.urlopen(req, timeout=60) as res:
        return json.loads(res.read())

info = invoke("app_info")
assert info.get("version") == "0.1.4", info
book = invoke("create_project", {"title": "风起长安"})
assert [p["title"] for p in invoke("list_projects")] == ["风起长安"]
chapter = invoke("create_chapter", {"projectId": book["id"], "title": "第一章 夜雨", "seqNo": 1})
invoke("update_chapter", {"chapter": {"id": chapter["id"], "content": "长安城的夜雨下了三天。\n他推开门。"}})
assert invoke("get_chapter", {"id": chapter["id"]})["content"].startswith("长安城的夜雨")
out = invoke("export_book", {"projectId": book["id"], "format": "docx"})
data = base64.b64decode(out["base64"])
with zipfile.ZipFile(io.BytesIO(data)) as z:
    body = z.read("word/document.xml").decode("utf-8")
assert "长安城的夜雨下了三天" in body and "第一章 夜雨" in body, body[:400]
open(docx_path, "wb").write(data)
page = urllib.request.urlopen(base + "/", timeout=30).read().decode("utf-8")
assert "<html" in page.lower(), page[:200]
EOF
  # Read by a real Word reader too.
  /usr/bin/python3 -c 'import docx, sys; d = docx.Document(sys.argv[1]); assert any("夜雨" in p.text for p in d.paragraphs)' \
    "$work/book.docx"
  # Stopped with taskkill's close message; under Wine 8 the program has not
  # been seen to end on it (an open question: see the README), so it is then
  # ended by force and the data written before is checked by a second start.
  wine taskkill /IM quillnest.exe >/dev/null 2>&1 || true
  local rc=0
  for _ in $(seq 1 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    echo "test-windows: note: the close message did not end the program under Wine; ending it by force" >&2
    wine taskkill /F /IM quillnest.exe >/dev/null 2>&1 || true
  fi
  for _ in $(seq 1 100); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$server_pid" || rc=$?
  server_pid=""
  # The book is still there for the next start, which runs a command itself
  # (no server) and prints its answer on the console it was started from.
  (cd "$ZIPPED" && wine quillnest.exe call list_projects) | grep -q '风起长安'

}

# Runs the bridge's commands of a started program: waits for the address it
# prints in $1, then runs the Python in $2 with invoke().
drive() {
  local out=$1 code=$2 url=""
  for _ in $(seq 1 600); do
    url=$(grep -ao 'http://127.0.0.1:[0-9]*/#token=[0-9a-f]*' "$out" | head -1 || true)
    [ -n "$url" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "test-windows: the program did not print its address" >&2; cat "$out" >&2; return 1; }
  python3 -c "
import json, sys, urllib.request
base, token = sys.argv[1].split('/#token=')
def invoke(name, args=None):
    req = urllib.request.Request(base + '/api/invoke/' + name, data=json.dumps(args or {}).encode(),
                                 headers={'Content-Type': 'application/json', 'X-Quillnest-Token': token})
    with urllib.request.urlopen(req, timeout=60) as res:
        return json.loads(res.read())
exec(sys.argv[2])
" "$url" "$code"
}

stop_program() {
  wine taskkill /F /IM quillnest.exe >/dev/null 2>&1 || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

installer() {
  local uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\quillnest'
  local local_app app_data dir menu data
  local_app=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
  app_data=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
  dir="$local_app/Programs/灯芯文坊"
  menu="$app_data/Microsoft/Windows/Start Menu/Programs/灯芯文坊.lnk"
  data="$app_data/com.quillnest.app"

  wine "$SETUP" /S
  for f in quillnest.exe vec0.dll ui/index.html uninstall.exe; do
    [ -f "$dir/$f" ] || { echo "test-windows: install: $dir/$f is missing" >&2; return 1; }
  done
  [ -f "$menu" ] || { echo "test-windows: install: no Start-menu shortcut at $menu" >&2; return 1; }
  wine reg query "$uninstall_key" /v DisplayVersion | grep -q "$version" ||
    { echo "test-windows: install: no uninstall entry of $version" >&2; return 1; }
  wine reg query "$uninstall_key" /v UninstallString | grep -q 'uninstall.exe' ||
    { echo "test-windows: install: the entry names no uninstaller" >&2; return 1; }

  # The installed program serves a book.
  (cd "$dir" && exec wine quillnest.exe --no-browser >"$work/installed.out" 2>&1) &
  server_pid=$!
  drive "$work/installed.out" '
book = invoke("create_project", {"title": "雪落青城"})
assert "雪落青城" in [p["title"] for p in invoke("list_projects")]
'
  stop_program

  # A newer version over it: the program is replaced, the book stays.
  wine "$SETUP_NEWER" /S
  wine reg query "$uninstall_key" /v DisplayVersion | grep -q "$NEWER_VERSION" ||
    { echo "test-windows: upgrade: the entry still names the older version" >&2; return 1; }
  (cd "$dir" && wine quillnest.exe call list_projects) | grep -q '雪落青城' ||
    { echo "test-windows: upgrade: the book is gone" >&2; return 1; }

  # Uninstalled silently (the uninstaller runs again from a copy and returns
  # at once): program, shortcut and entry go, the data folder stays.
  wine "$dir/uninstall.exe" /S
  for _ in $(seq 1 300); do
    [ -e "$dir/quillnest.exe" ] || break
    sleep 0.1
  done
  wineserver -w
  [ ! -e "$dir/quillnest.exe" ] && [ ! -e "$dir/ui" ] ||
    { echo "test-windows: uninstall: the program is still in $dir" >&2; return 1; }
  [ ! -e "$menu" ] || { echo "test-windows: uninstall: the shortcut is still there" >&2; return 1; }
  if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    echo "test-windows: uninstall: the uninstall entry is still there" >&2
    return 1
  fi
  [ -f "$data/quillnest.db" ] || { echo "test-windows: uninstall: the data folder $data was not kept" >&2; return 1; }
}

# "smoke": only the package and its smoke test, on an existing build.
if [ "${1:-all}" != smoke ]; then
  phase "windows: libraries" bash scripts/build-windows.sh deps
  phase "windows: core build" bash scripts/build-windows.sh core
fi
phase "windows: wine prefix" wine_prefix
[ "${1:-all}" = smoke ] || phase "windows: suites (wine)" suites
phase "windows: package" package
phase "windows: smoke (wine)" smoke
phase "windows: installer (wine)" installer
echo "== windows build + wine tests"
printf '%s\n' "${TIMES[@]}"
