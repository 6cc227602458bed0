#!/usr/bin/env bash
# One-time machine setup (root, idempotent): Debian packages, JUCE 8.0.6 from Debian's
# trixie source package, and Steinberg's VST3 validator from trixie's vst3sdk source.
# Only *source* packages come from trixie; every binary package is bookworm's.
set -euo pipefail

JUCE_DEB_VERSION=${JUCE_DEB_VERSION:-8.0.6+ds-2}
JUCE_ROOT=${JUCE_ROOT:-/opt/juce-$JUCE_DEB_VERSION}
JUCE_SRC=$JUCE_ROOT/juce-8.0.6+ds
JUCE_PREFIX=$JUCE_ROOT/install
VST3SDK_VERSION=${VST3SDK_VERSION:-3.7.10.14+~4.13.3-4}
VALIDATOR_ROOT=${VALIDATOR_ROOT:-/opt/vst3sdk-validator}
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive

# Root is needed for apt-get and /opt: run as root, or as a user who may use sudo.
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -E bash "$0" "$@"
    fi
    echo "setup.sh installs Debian packages: run it as root (sudo is not installed here)" >&2
    exit 1
fi

mapfile -t PKGS < <(grep -v '^\s*#' "$here/apt-packages.txt" | awk 'NF{print $1}')

# 1) a deb-src entry for trixie, derived from the machine's own apt source (no archive host in our files)
SRC_LIST=/etc/apt/sources.list.d/marvane-trixie-src.sources
need_update=0
if [ ! -f "$SRC_LIST" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        awk 'BEGIN{RS="";FS="\n"} NR==1{print; exit}' /etc/apt/sources.list.d/debian.sources \
            | sed -e 's/^Types:.*/Types: deb-src/' -e 's/^Suites:.*/Suites: trixie/' \
                  -e 's/^Components:.*/Components: main/' > "$SRC_LIST"
    else
        uri=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
        printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" > "$SRC_LIST"
    fi
    need_update=1
fi

missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] || [ ! -f "$JUCE_PREFIX/.installed" ] || [ ! -x "$VALIDATOR_ROOT/validator" ]; then
    apt-get update -qq
fi
# Node.js: the machine's own when present (it ships npm), else Debian's
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /tmp/marvane-apt-install.log 2>&1 \
        || { tail -30 /tmp/marvane-apt-install.log >&2; exit 1; }
fi

# The page build (Vite) needs Node 20.19 or newer; Debian 12's own nodejs is 18.
NODE_MIN=20.19.0
node_version=$(node --version 2>/dev/null | sed 's/^v//')
if [ -z "$node_version" ] || [ "$(printf '%s\n%s\n' "$NODE_MIN" "$node_version" | sort -V | head -1)" != "$NODE_MIN" ]; then
    cat >&2 <<EOF
setup: Node ${node_version:-(none)} is too old for the page build, which needs Node $NODE_MIN or newer
(Debian 12's nodejs package is 18). Install Node 20.19+ or 22.12+ so that 'node' and 'npm' on the
PATH are that version (for example Node's official Linux binaries, or NodeSource's Debian
packages), then run this script again. Without Node the modules can still be built, with a
placeholder page: EXTRA_CMAKE_ARGS=-DMARVANE_WEBUI_PLACEHOLDER=ON ./scripts/build.sh
EOF
    exit 1
fi

# 2) JUCE, Debian-patched source, built and installed once as a CMake package
if [ ! -f "$JUCE_PREFIX/.installed" ]; then
    mkdir -p "$JUCE_ROOT"
    cd "$JUCE_ROOT"
    if [ ! -d "$JUCE_SRC" ]; then
        apt-get source -qq -o APT::Sandbox::User=root "juce=$JUCE_DEB_VERSION" > "$JUCE_ROOT/source.log" 2>&1
        # make the installed CMake package relocatable (Debian points it at /usr/share/juce)
        ( cd "$JUCE_SRC" && patch -s -R -p1 < debian/patches/debian_cmake.patch )
    fi
    cmake -S "$JUCE_SRC" -B "$JUCE_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$JUCE_PREFIX" > "$JUCE_ROOT/configure.log"
    cmake --build "$JUCE_ROOT/build" --target juce_lv2_helper juce_vst3_helper > "$JUCE_ROOT/build.log"
    cmake --install "$JUCE_ROOT/build" > "$JUCE_ROOT/install.log"
    touch "$JUCE_PREFIX/.installed"
fi

# 3) Steinberg's validator, from the vst3sdk orig tarballs (the .dsc may be missing on the mirror)
if [ ! -x "$VALIDATOR_ROOT/validator" ]; then
    mkdir -p "$VALIDATOR_ROOT/dl"
    cd "$VALIDATOR_ROOT/dl"
    apt-get source -qq --tar-only -o APT::Sandbox::User=root "vst3sdk=$VST3SDK_VERSION" || true
    orig=$(ls vst3sdk_*.orig.tar.* 2>/dev/null | head -1)
    [ -n "$orig" ] || { echo "vst3sdk sources could not be fetched" >&2; exit 1; }
    rm -rf "$VALIDATOR_ROOT/sdk"; mkdir -p "$VALIDATOR_ROOT/sdk"
    tar -xf "$orig" -C "$VALIDATOR_ROOT/sdk" --strip-components=1
    for part in base cmake pluginterfaces public-sdk; do
        f=$(ls vst3sdk_*.orig-"$part".tar.* 2>/dev/null | head -1)
        [ -n "$f" ] || { echo "vst3sdk component $part missing" >&2; exit 1; }
        dest=$part; [ "$part" = public-sdk ] && dest=public.sdk
        rm -rf "$VALIDATOR_ROOT/sdk/$dest"; mkdir -p "$VALIDATOR_ROOT/sdk/$dest"
        tar -xf "$f" -C "$VALIDATOR_ROOT/sdk/$dest" --strip-components=1
    done
    rm -rf "$VALIDATOR_ROOT/sdk/public.sdk/samples/vst-hosting/"{editorhost,audiohost,inspectorapp}
    cmake -S "$VALIDATOR_ROOT/sdk" -B "$VALIDATOR_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
          -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=ON -DSMTG_RUN_VST_VALIDATOR=OFF > "$VALIDATOR_ROOT/configure.log"
    cmake --build "$VALIDATOR_ROOT/build" --target validator > "$VALIDATOR_ROOT/build.log"
    install -m 755 "$VALIDATOR_ROOT/build/bin/Release/validator" "$VALIDATOR_ROOT/validator"
fi

echo "setup: JUCE at $JUCE_PREFIX, validator at $VALIDATOR_ROOT/validator"
