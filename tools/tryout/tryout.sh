#!/usr/bin/env bash
# Runs an update's update.exe on this Linux machine under Wine, as a player runs it on Windows,
# over a copy of the game: every box the player would see, in Japanese, and the exit code.
#
#   ./tryout.sh UPDATE_FOLDER GAME_COPY
#
# UPDATE_FOLDER holds info.txt and update.exe (for an update with versionCheck, unpack it over
# GAME_COPY first and give GAME_COPY twice). The registry key its info.txt names is written, in a
# Wine prefix of the try-out's own (~/.cache/game-updater-tryout), to point at GAME_COPY, which the
# update then changes. Needs wine (with its 32-bit part) and, for readable boxes, a Japanese font.
set -uo pipefail

japanese=0
for variable in "${LC_ALL:-}" "${LC_MESSAGES:-}" "${LANG:-}"; do
    if [ -n "$variable" ]; then
        case "$variable" in ja | ja[_.@]*) japanese=1 ;; esac
        break
    fi
done
# say JAPANESE ENGLISH: one line in the user's language.
say() { if [ "$japanese" = 1 ]; then printf '%s\n' "$1"; else printf '%s\n' "$2"; fi; }
fail() { say "tryout: $1" "tryout: $2" >&2; exit "${3:-2}"; }

[ $# -eq 2 ] || fail "使い方: ./tryout.sh アップデートフォルダー ゲームのコピー" \
    "usage: ./tryout.sh UPDATE_FOLDER GAME_COPY"
here=$(cd "$(dirname "$0")" && pwd)
update=$(realpath -e "$1" 2>/dev/null) || update=
if [ ! -f "$update/info.txt" ] || [ ! -f "$update/update.exe" ]; then
    fail "$1 に info.txt と update.exe がありません" "$1 holds no info.txt and update.exe"
fi
game=$(realpath -e "$2" 2>/dev/null) || game=
[ -d "$game" ] || fail "$2 はフォルダーではありません" "$2 is no folder"

# Wine gives root's writes the same freedom Linux does: a read-only file of the game is then
# written without the question the player sees on Windows, so the try-out would show less.
[ "$(id -u)" -ne 0 ] || fail "root では試せません。root は読み取り専用のファイルにも書き込めるので、プレイヤーが見る読み取り専用の確認が出ません。ふつうのユーザーで実行してください" \
    "not as root: root writes read-only files too, so the read-only question players see would not appear; run it as a normal user"
command -v wine >/dev/null ||
    fail "wine がありません。Debian・Ubuntu では: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install wine wine32:i386 fonts-noto-cjk" \
        "wine is missing. On Debian or Ubuntu: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install wine wine32:i386 fonts-noto-cjk"

# The key update.exe reads, as the publisher's tool reads info.txt.
report=$("$here/preflight" check "$update" --json --lang en) || true
field() {
    printf '%s' "$report" | grep -o "\"$1\":\"\\([^\"\\\\]\\|\\\\.\\)*\"" | head -1 |
        sed -e "s/^\"$1\":\"//" -e 's/"$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g'
}
hive=$(field hive)
subkey=$(field subkey)
if [ -z "$hive" ] || [ -z "$subkey" ]; then
    fail "info.txt からレジストリキーを読めません: ./preflight check $1 で確かめてください" \
        "cannot read the registry key from info.txt: see ./preflight check $1"
fi

# Japanese boxes: Wine takes the system code page (932) and its texts from a ja_JP locale, made
# for this user when the system has none (that needs no root). Given to Wine alone: this shell
# keeps the user's.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/game-updater-tryout"
mkdir -p "$cache" || fail "$cache を作れません" "cannot make $cache"
japanese_wine=(env LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8)
if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
    if [ ! -d "$cache/locale/ja_JP.UTF-8" ]; then
        mkdir -p "$cache/locale"
        localedef -i ja_JP -f UTF-8 "$cache/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
            fail "ja_JP.UTF-8 のロケールを作れません: sudo apt-get install locales" \
                "cannot make the ja_JP.UTF-8 locale: sudo apt-get install locales"
    fi
    japanese_wine+=(LOCPATH="$cache/locale")
fi
if ! fc-list :lang=ja family 2>/dev/null | grep -q .; then
    say "注意: 日本語のフォントがないので、ボックスの日本語が四角になります: sudo apt-get install fonts-noto-cjk" \
        "NOTE: no Japanese font, so the boxes' Japanese shows as squares: sudo apt-get install fonts-noto-cjk"
fi

# A prefix of the try-out's own: the key written here reaches no other Windows program, and
# Wine's Mono and Gecko installers are not asked for.
export WINEPREFIX="$cache/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
folder=$("${japanese_wine[@]}" winepath -w "$game" 2>/dev/null) || folder=
[ -n "$folder" ] || fail "wine が動きません（winepath -w $game）" "wine does not run (winepath -w $game)" 1
"${japanese_wine[@]}" wine reg add "$hive\\$subkey" /v installdirectory /t REG_SZ /d "$folder" /reg:32 /f >/dev/null 2>&1 ||
    fail "レジストリに書き込めません（wine reg add）" "cannot write the registry (wine reg add)" 1
say "$hive\\$subkey の installdirectory: $folder" "$hive\\$subkey, installdirectory: $folder"

cd "$update" || exit 1
"${japanese_wine[@]}" wine update.exe
code=$?
# Wine hands a Windows exit code to Linux in 8 bits: -1 arrives as 255.
meaning=$code
[ "$code" -eq 255 ] && meaning="-1"
say "update.exe の終了コード: $meaning（docs/publishing.ja.md の「5. 終了コード」）" \
    "update.exe's exit code: $meaning (docs/publishing.ja.md, 5.)"
exit "$code"
