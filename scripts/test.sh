#!/usr/bin/env bash
# Installs what is missing (with the browser for the page's tests), builds,
# and runs every test: the core's (ctest), the page's unit tests (vitest),
# the browser tests against the real quillnest (Playwright + chromium), the
# window's own tests (WebKitGTK under Xvfb), and
# the hardening checks (sanitizer builds, fuzzing, load; scripts/hardening.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
QUILLNEST_WITH_BROWSER=1 bash scripts/setup.sh
source scripts/node_path.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
(cd ui && npx vitest run)
(cd ui && node e2e/run.mjs)
# The program's own window, driven by WebKitGTK's WebDriver on a virtual
# display (the machine running the tests may have none).
(cd ui && xvfb-run -a -s "-screen 0 1920x1080x24" node --test e2e/native/window.native.mjs)
bash scripts/hardening.sh
