#!/usr/bin/env bash
# Installs what running needs when it is missing (not the tests' tools),
# builds the program and its page, and starts quillnest. Arguments are passed
# on (for example: call list_projects).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QN_BUILD_TESTS=OFF bash scripts/build.sh
exec ./build/quillnest "$@"
