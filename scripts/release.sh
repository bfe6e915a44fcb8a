#!/usr/bin/env bash
# Builds the release of the checked-out commit: dist/game-updater-<version>.zip and
# dist/SHA256SUMS (what is in them: docs/release-readme.txt, which the archive carries).
#
#   bash scripts/release.sh [--sign-cert FILE --sign-key FILE [--sign-pass FILE]] [--out DIR] [--skip-setup]
#
# The same commit gives the same bytes from any clone, at any time, under any umask: the PE time
# stamps and the archive's times come from the commit's date (SOURCE_DATE_EPOCH), the archive's
# modes say only whether a file is a program, and no build path reaches a file
# (tests/release/reproducible.py builds it twice and compares). --sign-cert/--sign-key (PEM; --sign-pass: the file holding the key's
# password) sign update.exe and preflight.exe through osslsigncode and verify them.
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
while [ $# -gt 0 ]; do
    case "$1" in
        --sign-cert | --sign-key | --sign-pass)
            [ $# -ge 2 ] && [ -f "$2" ] || { echo "release: $1 needs an existing file" >&2; usage; }
            pack+=("$1" "$(realpath "$2")")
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
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: the work tree differs from commit $commit: this release is built from the changed" \
         "files, and a build of the commit will not reproduce it" >&2
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# The linker writes SOURCE_DATE_EPOCH as the PE time stamp: relink, so that a build left from an
# earlier commit does not keep that commit's date.
rm -f build/release-win32/update.exe build/release-win32/tools/preflight/preflight.exe
cmake --preset release-win32 >/dev/null
cmake --build --preset release-win32 -j2 --target update preflight
cmake --preset release-linux >/dev/null
cmake --build --preset release-linux -j2 --target preflight

echo "release: commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
exec python3 scripts/release_pack.py "${pack[@]}"
