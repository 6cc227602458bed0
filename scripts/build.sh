#!/usr/bin/env bash
# Configure and build. BUILD_DIR (default build), BUILD_TYPE (default Release); extra arguments
# are passed to `cmake --build` (for example: --target ZIRRA_VST3).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$top/build}
BUILD_TYPE=${BUILD_TYPE:-Release}
JUCE_PREFIX=${JUCE_PREFIX:-/opt/juce-8.0.6+ds-2/install}
if [ ! -f "$JUCE_PREFIX/.installed" ]; then
    echo "JUCE is not set up: run scripts/setup.sh first (as root, or as a user with sudo)" >&2
    exit 1
fi
launcher=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$top" CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
fi
# npm packages for the page and the network tests, as package-lock.json pins them
if [ -f "$top/package-lock.json" ] && command -v npm >/dev/null 2>&1 && { [ ! -d "$top/node_modules" ] || [ "$top/package-lock.json" -nt "$top/node_modules/.package-lock.json" ]; }; then
    ( cd "$top" && npm ci --no-audit --no-fund --loglevel=error )
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$top" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
          -DCMAKE_PREFIX_PATH="$JUCE_PREFIX" "${launcher[@]}" ${EXTRA_CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" "$@"
