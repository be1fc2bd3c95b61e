#!/usr/bin/env bash
# Installs what is missing (with the browser for the page's tests), builds,
# and runs every test: the core's (ctest), the page's unit tests (vitest),
# the browser tests against the real quillnest (Playwright + chromium), the
# window's own tests (WebKitGTK under Xvfb), the Linux package (built,
# installed with apt-get, started, removed), the Windows program
# (cross-built with mingw-w64; its suites and the packaged program under
# Wine: scripts/test-windows.sh), and of the hardening checks the
# ThreadSanitizer suites and the load benchmark. The AddressSanitizer build
# and the fuzzing run separately (`bash scripts/hardening.sh asan fuzz`):
# with the Windows build they would take the whole run past an hour on a
# two-core machine.
# Each step's wall time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
TIMES=()
started=$SECONDS
current=""
t0=$SECONDS
step() {
  current=$1
  shift
  t0=$SECONDS
  "$@"
  TIMES+=("$(printf '%-22s %5d s' "$current" $((SECONDS - t0)))")
  current=""
}
# Each step's wall time, also when a step fails: a red run says where the
# time went and which step stopped it.
print_times() {
  local rc=$?
  [ -n "$current" ] && TIMES+=("$(printf '%-22s %5d s  (failed)' "$current" $((SECONDS - t0)))")
  echo "== wall time of each step"
  printf '%s\n' "${TIMES[@]+"${TIMES[@]}"}"
  printf '%-22s %5d s\n' total $((SECONDS - started))
  exit $rc
}
trap print_times EXIT
window_tests() {
  # The program's own window, driven by WebKitGTK's WebDriver on a virtual
  # display (the machine running the tests may have none).
  (cd ui && xvfb-run -a -s "-screen 0 1920x1080x24" node --test e2e/native/window.native.mjs)
}
step setup env QUILLNEST_FOR_TESTS=1 QUILLNEST_WITH_WINDOWS=1 bash scripts/setup.sh
source scripts/node_path.sh
step build bash scripts/build.sh
step "core tests" bash -c 'cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300'
step "page unit tests" bash -c 'cd ui && npx vitest run'
step "page lint" bash -c 'cd ui && npx eslint . && node scripts/import_graph.mjs --check >/dev/null'
step "browser tests" bash -c 'cd ui && node e2e/run.mjs'
step "window tests" window_tests
step "linux package" bash scripts/test-linux-package.sh
step "windows build + wine tests" bash scripts/test-windows.sh
step "hardening (tsan, load)" bash scripts/hardening.sh tsan load
