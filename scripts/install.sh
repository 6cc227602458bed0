#!/usr/bin/env bash
# Build the three plug-ins in Release and install them into ~/.vst3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$top/build-release}
export BUILD_DIR
EXTRA_CMAKE_ARGS="-DMARVANE_BUILD_TESTS=OFF" "$top/scripts/build.sh"
mkdir -p "$HOME/.vst3"
found=0
for bundle in "$BUILD_DIR"/*/*_artefacts/Release/VST3/*.vst3; do
    [ -d "$bundle" ] || continue
    name=$(basename "$bundle")
    rm -rf "$HOME/.vst3/$name"
    cp -r "$bundle" "$HOME/.vst3/$name"
    echo "installed $HOME/.vst3/$name"
    found=1
done
[ $found -eq 1 ] || { echo "no plug-in was built" >&2; exit 1; }
