#!/usr/bin/env bash
# Installs what building and testing the updater needs on a Debian 12 machine. Idempotent: it
# asks apt only for what is missing, so a second run costs a second or two. Then makes sure
# 32-bit Wine can start, so that the tests run the PE32 players get (see i386_route below).
set -euo pipefail

packages=(
    cmake ninja-build g++ libgtest-dev libbenchmark-dev python3 clang libclang-rt-14-dev cppcheck
    shellcheck  # the release's tryout.sh
    g++-mingw-w64-i686 g++-mingw-w64-x86-64
    wine wine64 wine32:i386
    xvfb xauth x11-apps imagemagick fonts-ipafont-gothic
    locales  # the sources the end-to-end sessions compile ja_JP, en_US, zh_CN and ko_KR from
    osslsigncode openssl
    nsis  # real byte-string and Unicode installers for the end-to-end rows
    zlib1g-dev libz-mingw-w64-dev  # deflate for the update archive, on the host and in preflight.exe
    unzip 7zip libarchive-tools  # extractors no one here wrote, to prove the archive
    zip  # Info-ZIP's packer, the builder benchmark's yardstick for preflight pack
    python3-seccomp  # file systems that refuse a call, played by refusing it to one process
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
    as_root=(sudo)
fi

# 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

install_missing() {
    local missing=() package
    for package in "$@"; do
        installed "$package" || missing+=("$package")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    echo "setup: installing ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

if install_missing "${packages[@]}"; then
    echo "setup: packages in place"
fi

# ---- The i386 route ------------------------------------------------------------------------
# Some kernels run no i386 code ("32-bit emulation disabled"): there the 32-bit Wine loader
# fails with ENOEXEC. qemu-user, registered as the kernel's handler for i386 ELF files, runs it.
# An entry is registered only where a 32-bit program cannot start without it: where the kernel
# runs i386 itself an entry would take precedence and make every 32-bit process six times slower.
WINE32=/usr/lib/wine/wine
BINFMT=/proc/sys/fs/binfmt_misc
QEMU_ENTRY=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
# qemu's default address-space reservation makes a 32-bit Wine process take over a minute.
export QEMU_RESERVED_VA="${QEMU_RESERVED_VA:-0x81000000}"

i386_starts() {
    timeout 120 "$WINE32" --version >/dev/null 2>&1
}

qemu_entry_active() {
    [ -r "$BINFMT/qemu-i386" ] && head -n 1 "$BINFMT/qemu-i386" | grep -qx enabled
}

if i386_starts; then
    if qemu_entry_active; then
        echo "setup: i386 route: i386 through qemu-user (entry $BINFMT/qemu-i386)"
    else
        echo "setup: i386 route: i386 native (the kernel runs 32-bit programs)"
    fi
    exit 0
fi

why=""
if ! install_missing qemu-user-static; then
    why="qemu-user-static could not be installed"
elif [ ! -w "$BINFMT/register" ] && ! { mountpoint -q "$BINFMT" || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$BINFMT"; }; then
    why="binfmt_misc cannot be mounted at $BINFMT (needs root, or the kernel lacks it)"
elif [ ! -e "$BINFMT/qemu-i386" ] && ! printf '%s' "$QEMU_ENTRY" | "${as_root[@]}" tee "$BINFMT/register" >/dev/null; then
    why="the kernel refused the qemu-i386 entry in $BINFMT/register"
elif [ -e "$BINFMT/qemu-i386" ] && ! qemu_entry_active; then
    why="an entry $BINFMT/qemu-i386 exists but is disabled; it is left as it is"
elif ! i386_starts; then
    why="$WINE32 still does not start through qemu-user"
fi

if [ -z "$why" ]; then
    echo "setup: i386 route: i386 through qemu-user (registered $BINFMT/qemu-i386, QEMU_RESERVED_VA=$QEMU_RESERVED_VA)"
else
    echo "setup: i386 route: none - $why; the end-to-end tests will run the win64 stand-in, not the PE32" >&2
fi
