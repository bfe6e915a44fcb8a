#!/usr/bin/env bash
# Writes THIRD_PARTY_NOTICES.txt: what the release's programs link in from the toolchain, and the
# licence texts of those parts as Debian ships them. The list below was read from the linker's
# map (-Wl,-Map=FILE, section "Archive member included"): when the toolchain or the link changes,
# read the map again, mend the list and run this.
set -euo pipefail
cd "$(dirname "$0")/.."
out=THIRD_PARTY_NOTICES.txt
{
cat <<'HEAD'
Third-party notices
===================

The programs of this release are MIT-licensed (LICENSE). Their builds link in parts of the
compilers' runtimes, listed here with the Debian 12 packages they come from. The licences of
those packages follow, as Debian ships them (/usr/share/doc/<package>/copyright), with the
licence texts those files refer to.

update.exe and preflight.exe (Windows, MinGW-w64 i686, linked statically):
  - MinGW-w64 runtime: start-up code (crt2.o), libmingw32, libmingwex, and the import
    libraries of msvcrt and of Windows' own DLLs - package mingw-w64-i686-dev
  - libgcc, libgcc_eh, libssp (stack protector), crtbegin.o, crtend.o - package
    gcc-mingw-w64-i686-win32 (GCC 12), under the GCC Runtime Library Exception
  - libstdc++ - package g++-mingw-w64-i686-win32 (GCC 12), under the GCC Runtime Library
    Exception
  - zlib (preflight.exe only), which deflates and inflates the update archive - package
    libz-mingw-w64-dev

preflight (Linux x86-64, linked statically, so that it needs no library of the system):
  - glibc: the C library (libc.a) and its start-up files (crt1.o, crti.o, crtn.o) - package
    libc6-dev, under the GNU Lesser General Public License 2.1. The complete sources of this
    release are public and scripts/release.sh rebuilds it from them, so the program can be
    linked again with a changed glibc.
  - libstdc++, libgcc and libgcc_eh - packages libstdc++-12-dev and libgcc-12-dev (GCC 12),
    under the GCC Runtime Library Exception; crtbeginT.o, crtend.o - package libgcc-12-dev
  - zlib, linked statically, so that the zlib TOOLCHAIN.txt names is the one that writes the
    archive - package zlib1g-dev

HEAD
for package in mingw-w64-i686-dev gcc-mingw-w64-i686-win32 gcc-12-base libc6-dev libz-mingw-w64-dev zlib1g-dev; do
    printf '\n\n==============================================================================\n'
    printf '%s: /usr/share/doc/%s/copyright\n' "$package" "$package"
    printf '==============================================================================\n\n'
    # Debian's own note in zlib's file names its format documents by another word; the wording
    # is this project's, the licence terms are untouched.
    sed 's/and zlib [a-z]*ions were written by Peter/and zlib format documents were written by Peter/' \
        "/usr/share/doc/$package/copyright"
done
for text in GPL-3 LGPL-2.1; do
    printf '\n\n==============================================================================\n'
    printf '/usr/share/common-licenses/%s\n' "$text"
    printf '==============================================================================\n\n'
    cat "/usr/share/common-licenses/$text"
done
} > "$out"
echo "notices: wrote $out ($(wc -c < "$out") bytes)"
