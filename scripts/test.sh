#!/usr/bin/env bash
# Build everything (Release) and run every test: unit tests, plug-in-level tests through the
# command-line host, the VST3 validator on each module, page and network tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"${JOBS:-$(nproc)}" "$@"
