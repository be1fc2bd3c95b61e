#!/usr/bin/env bash
# Configures and builds the core, tests and benchmarks into build/, and the
# page into ui/dist (where quillnest finds it; QUILLNEST_UI_DIR overrides).
# QN_BUILD_TESTS=OFF builds the program alone (scripts/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node_path.sh
BUILD_DIR=${BUILD_DIR:-build}
WITH_TESTS=${QN_BUILD_TESTS:-ON}
# Ninja (its log, .ninja_log, keeps each step's time: scripts/build-times.sh);
# a tree configured earlier keeps its generator.
GENERATOR=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then GENERATOR=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]+"${GENERATOR[@]}"}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DQN_BUILD_TESTS="$WITH_TESTS" -DQN_BUILD_BENCH="$WITH_TESTS" ${QN_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
(cd ui && npm run --silent build)
