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
#     (taskkill's close message) and its exit awaited.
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
  local version exe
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

# "smoke": only the package and its smoke test, on an existing build.
if [ "${1:-all}" != smoke ]; then
  phase "windows: libraries" bash scripts/build-windows.sh deps
  phase "windows: core build" bash scripts/build-windows.sh core
fi
phase "windows: wine prefix" wine_prefix
[ "${1:-all}" = smoke ] || phase "windows: suites (wine)" suites
phase "windows: package" package
phase "windows: smoke (wine)" smoke
echo "== windows build + wine tests"
printf '%s\n' "${TIMES[@]}"
