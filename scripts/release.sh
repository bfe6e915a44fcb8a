#!/usr/bin/env bash
# Builds the release of the checked-out commit: dist/game-updater-<version>.zip and
# dist/SHA256SUMS (what is in them: docs/release-readme.txt, which the archive carries).
#
#   bash scripts/release.sh [--sign-cert FILE --sign-key FILE [--sign-pass FILE]] [--out DIR] [--skip-setup]
#
# The work tree must be the commit, untracked files included: anything else is refused. The builds
# are made in fresh folders, and the toolchain used is recorded in the archive (TOOLCHAIN.txt).
# The same commit gives the same bytes from any clone, at any time, under any umask: the PE time
# stamps and the archive's times come from the commit's date (SOURCE_DATE_EPOCH), the archive's
# modes say only whether a file is a program, and no build path reaches a file
# (tests/release/reproducible.py builds it twice and compares). --sign-cert/--sign-key (PEM; --sign-pass: the file holding the key's
# password) sign preflight.exe through osslsigncode and verify it; update.exe stays unsigned (the
# publisher's builder commits it to an update and signs it then).
# --out DIR: the archive and SHA256SUMS go there instead of dist/.
# --skip-setup: the packages are known to be in place (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: bash scripts/release.sh [--sign-cert FILE --sign-key FILE [--sign-pass FILE]] [--out DIR] [--skip-setup]" >&2
    exit 2
}
pack=()
setup=1
signing=0
while [ $# -gt 0 ]; do
    case "$1" in
        --sign-cert | --sign-key | --sign-pass)
            [ $# -ge 2 ] && [ -f "$2" ] || { echo "release: $1 needs an existing file" >&2; usage; }
            pack+=("$1" "$(realpath "$2")")
            signing=1
            shift 2
            ;;
        --out)
            [ $# -ge 2 ] || usage
            pack+=("$1" "$(realpath -m "$2")")
            shift 2
            ;;
        --skip-setup) setup=0; shift ;;
        *) usage ;;
    esac
done

if [ "$setup" = 1 ]; then
    bash scripts/setup.sh
fi

commit=$(git rev-parse --short HEAD)
# CMake globs the sources, so an untracked file is built in as surely as a changed one: the release
# is the commit's, or none.
dirty=$(git status --porcelain --untracked-files=all)
if [ -n "$dirty" ]; then
    echo "release: the work tree differs from commit $commit (changed or untracked files below);" \
         "commit or remove them, so that a build of the commit reproduces the release:" >&2
    echo "$dirty" | head -20 >&2
    exit 1
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# Fresh build folders: nothing left from an earlier commit or configuration reaches the release.
rm -rf build/release-win32 build/release-linux
cmake --preset release-win32 >/dev/null
cmake --build --preset release-win32 -j2 --target update preflight
cmake --preset release-linux >/dev/null
cmake --build --preset release-linux -j2 --target preflight

# The toolchain that made the programs, carried in the archive, so that a rebuild elsewhere can be
# compared on equal terms (a different compiler or zlib gives different bytes).
package_version() {
    # one line, though the package may be installed for i386 too
    dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -1 | grep . || echo "not installed"
}
first_line() {
    "$@" 2>/dev/null | head -1 || echo "not found"
}
{
    echo "Toolchain of this release (commit $commit)"
    echo
    echo "g++ (Linux tool):        $(first_line g++ --version)"
    echo "binutils (ld):           $(first_line ld --version)"
    echo "MinGW-w64 g++ (i686):    $(first_line i686-w64-mingw32-g++ --version)"
    echo "MinGW-w64 binutils:      $(first_line i686-w64-mingw32-ld --version)"
    echo "MinGW-w64 runtime:       mingw-w64-i686-dev $(package_version mingw-w64-i686-dev)"
    echo "zlib (Linux tool):       zlib1g-dev $(package_version zlib1g-dev)"
    echo "zlib (preflight.exe):    libz-mingw-w64-dev $(package_version libz-mingw-w64-dev)"
    echo "glibc (preflight):       libc6 $(package_version libc6) (linked in; its iconv makes the code page tables)"
    echo "CMake:                   $(first_line cmake --version)"
    echo "Ninja:                   $(first_line ninja --version)"
    echo "Python (packs the zip):  $(first_line python3 --version)"
    if [ "$signing" = 1 ]; then
        echo "osslsigncode:            $(first_line osslsigncode --version)"
    fi
} > build/release-toolchain.txt

echo "release: commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
exec python3 scripts/release_pack.py "${pack[@]}"
