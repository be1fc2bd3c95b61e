#!/usr/bin/env bash
# Packs the cross-built Windows program (scripts/build-windows.sh) into
# dist/quillnest-<version>-windows-x64.zip (the portable copy, 绿色版:
# quillnest.exe, vec0.dll and the built page, ui/), the installer
# dist/quillnest-<version>-windows-x64-setup.exe (NSIS, per-user:
# packaging/windows/installer.nsi) with the same files, and the update
# manifest's "windows-x86_64" entry. The update package is the program file
# itself, replaced in place: it serves an installed copy (its folder under
# %LOCALAPPDATA%\Programs is the author's to write) and a portable one alike.
# QUILLNEST_PACKAGE_VERSION gives the installer another version (the tests
# install a "newer" one over the first).
#
# The entry is signed when QUILLNEST_MINISIGN_KEY names a minisign secret
# key (unencrypted, or its password on minisign's prompt); the update
# package is the program file itself, signed with the trusted comment
# "version:<version>" that the updater requires. QUILLNEST_UPDATE_URL is
# where the program file will be served (default: the update service).
#
# Usage: scripts/package-windows.sh            (prints the zip's path)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_WIN_DIR=${BUILD_WIN_DIR:-build-win}
OUT=$(realpath -m "${QUILLNEST_DIST_DIR:-dist}")
VERSION=$(sed -n 's/^project(quillnest VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NAME=quillnest-$VERSION-windows-x64
EXE=$BUILD_WIN_DIR/quillnest.exe
VEC=$BUILD_WIN_DIR/vec0.dll

for f in "$EXE" "$VEC"; do
  [ -f "$f" ] || { echo "package-windows: $f is missing: run scripts/build-windows.sh" >&2; exit 1; }
done
if [ ! -f ui/dist/index.html ]; then
  source scripts/node_path.sh
  (cd ui && npm run --silent build)
fi

mkdir -p "$OUT"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$NAME"
cp "$EXE" "$VEC" "$stage/$NAME/"
cp -r ui/dist "$stage/$NAME/ui"
# The libraries are linked into the program; nothing else is needed beside it.
if x86_64-w64-mingw32-objdump -p "$EXE" | grep -i 'DLL Name' | grep -viE \
  'kernel32|user32|advapi32|shell32|ole32|crypt32|ws2_32|bcrypt|secur32|normaliz|iphlpapi|msvcrt|shlwapi|api-ms-win' \
  >"$stage/extra-dlls"; then
  echo "package-windows: the program needs DLLs that are not part of Windows:" >&2
  cat "$stage/extra-dlls" >&2
  exit 1
fi
zip_path=$OUT/$NAME.zip
rm -f "$zip_path"
(cd "$stage" && zip -q -r -X "$zip_path" "$NAME")

# The installer, from the same staged folder.
ICO=$BUILD_WIN_DIR/icons/quillnest.ico
[ -f "$ICO" ] || { echo "package-windows: $ICO is missing: run scripts/build-windows.sh" >&2; exit 1; }
SETUP_VERSION=${QUILLNEST_PACKAGE_VERSION:-$VERSION}
setup_path=$OUT/quillnest-$SETUP_VERSION-windows-x64-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$SETUP_VERSION" -DSOURCE_DIR="$stage/$NAME" \
  -DICON="$(realpath "$ICO")" -DOUT_FILE="$setup_path" packaging/windows/installer.nsi >"$stage/makensis.log" 2>&1 || {
  echo "package-windows: makensis failed:" >&2
  tail -30 "$stage/makensis.log" >&2
  exit 1
}

# The manifest entry: where the program file is, and its signature.
url=${QUILLNEST_UPDATE_URL:-https://updates.quillnest.app/releases/$VERSION/quillnest-$VERSION-windows-x64.exe}
entry=$OUT/$NAME.manifest-entry.json
cp "$EXE" "$OUT/quillnest-$VERSION-windows-x64.exe"
if [ -n "${QUILLNEST_MINISIGN_KEY:-}" ]; then
  minisign -S -s "$QUILLNEST_MINISIGN_KEY" -m "$OUT/quillnest-$VERSION-windows-x64.exe" \
    -x "$stage/exe.minisig" -t "version:$VERSION" >/dev/null
  python3 - "$url" "$stage/exe.minisig" >"$entry" <<'EOF'
import json, sys
url, sig = sys.argv[1], open(sys.argv[2]).read()
print(json.dumps({"windows-x86_64": {"url": url, "signature": sig}}, ensure_ascii=False, indent=2))
EOF
else
  echo "package-windows: QUILLNEST_MINISIGN_KEY not set: the manifest entry is left unsigned" >&2
  python3 - "$url" >"$entry" <<'EOF'
import json, sys
print(json.dumps({"windows-x86_64": {"url": sys.argv[1], "signature": ""}}, indent=2))
EOF
fi
echo "$zip_path"
echo "$setup_path"
