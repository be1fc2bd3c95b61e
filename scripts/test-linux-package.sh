#!/usr/bin/env bash
# The Linux package, installed for real on this machine: built from the
# test command's tree (scripts/package-linux.sh), installed with apt-get,
# its files checked, the installed program started with --no-browser on a
# fresh data folder and given a book over the bridge, then the package
# removed (the program's files go; the data folder is the author's).
# Runs as root (the test command's machine); the package is removed again
# even when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash scripts/package-linux.sh)
echo "test-linux-package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quillnest >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$(realpath "$deb")" >"$work/apt.log" 2>&1 || {
  tail -20 "$work/apt.log" >&2
  exit 1
}
for f in /opt/quillnest/quillnest /opt/quillnest/vec0.so /opt/quillnest/ui/index.html \
  /opt/quillnest/icons/quillnest-32.png /usr/share/applications/quillnest.desktop \
  /usr/share/icons/hicolor/48x48/apps/quillnest.png /usr/share/icons/hicolor/scalable/apps/quillnest.svg; do
  [ -f "$f" ] || { echo "test-linux-package: $f is missing" >&2; exit 1; }
done
[ "$(readlink -f /usr/bin/quillnest)" = /opt/quillnest/quillnest ] || { echo "test-linux-package: no /usr/bin/quillnest" >&2; exit 1; }
grep -q '^Name=灯芯文坊$' /usr/share/applications/quillnest.desktop
dpkg-query -W -f='${Depends}\n' quillnest | grep -q 'libsqlite3' ||
  { echo "test-linux-package: the package declares no library dependencies" >&2; exit 1; }

# The installed program (from outside the source tree, so it finds its page
# beside itself) serves a book.
(cd "$work" && QUILLNEST_DATA_DIR="$work/data" exec quillnest --no-browser >"$work/out" 2>&1) &
pid=$!
url=""
for _ in $(seq 1 300); do
  url=$(grep -ao 'http://127.0.0.1:[0-9]*/#token=[0-9a-f]*' "$work/out" | head -1 || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { echo "test-linux-package: the installed program did not start" >&2; cat "$work/out" >&2; exit 1; }
python3 - "$url" <<'EOF'
import json, sys, urllib.request
base, token = sys.argv[1].split("/#token=")
def invoke(name, args=None):
    req = urllib.request.Request(base + "/api/invoke/" + name, data=json.dumps(args or {}).encode(),
                                 headers={"Content-Type": "application/json", "X-Quillnest-Token": token})
    with urllib.request.urlopen(req, timeout=30) as res:
        return json.loads(res.read())
book = invoke("create_project", {"title": "雪落青城"})
chapter = invoke("create_chapter", {"projectId": book["id"], "title": "第一章 初雪", "seqNo": 1})
invoke("update_chapter", {"chapter": {"id": chapter["id"], "content": "青城的雪落了一夜。"}})
assert invoke("get_chapter", {"id": chapter["id"]})["content"] == "青城的雪落了一夜。"
page = urllib.request.urlopen(base + "/", timeout=30).read().decode("utf-8")
assert "<html" in page.lower(), page[:200]
EOF
kill "$pid"
wait "$pid" || true
pid=""

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quillnest >/dev/null
[ ! -e /opt/quillnest/quillnest ] && [ ! -e /usr/bin/quillnest ] ||
  { echo "test-linux-package: files left after removal" >&2; exit 1; }
[ -f "$work/data/quillnest.db" ] || { echo "test-linux-package: the data folder went with the package" >&2; exit 1; }
echo "test-linux-package: ok"
