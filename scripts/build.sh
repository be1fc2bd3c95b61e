#!/usr/bin/env bash
# Configures and builds the core, tests and benchmarks into build/, and the
# page into ui/dist (where quillnest finds it; QUILLNEST_UI_DIR overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node_path.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
(cd ui && npm run --silent build)
