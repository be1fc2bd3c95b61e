#!/usr/bin/env bash
# Makes the Linux package (.deb, CPack: cmake/package_linux.cmake) from a
# built tree (scripts/build.sh or scripts/run.sh) and prints its path.
# Install it with `apt-get install ./build/package/quillnest_<version>_amd64.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
for f in "$BUILD_DIR/quillnest" ui/dist/index.html; do
  [ -f "$f" ] || { echo "package-linux: $f is missing: run scripts/build.sh" >&2; exit 1; }
done
# The icons are part of the default target; make sure they are current.
cmake --build "$BUILD_DIR" --target qn_icons >/dev/null
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls -t "$BUILD_DIR"/package/quillnest_*.deb | head -1
