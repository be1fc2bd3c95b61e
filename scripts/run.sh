#!/usr/bin/env bash
# Installs what is missing, builds, and starts quillnest. Arguments are
# passed on (for example: call list_projects).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec ./build/quillnest "$@"
