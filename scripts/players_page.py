#!/usr/bin/env python3
"""The page for players: every box update.exe may show, in the order a run meets them, with what
it means and what to do. The boxes' captions and texts are taken from the program's own message
table (resources/messages.h), so the page cannot drift from what players see; only the
explanations are written here.

    python3 scripts/players_page.py            write docs/players.ja.txt and the guide's section
    python3 scripts/players_page.py --check    exit 1 when either differs from what this writes,
                                               or when a text of the table is on no page

docs/players.ja.txt is UTF-8 with a byte order mark and CRLF line ends, so that Notepad shows it
right on any Windows; `preflight build --players-page` puts it beside update.exe. The guide
(docs/publishing.ja.md) carries the same boxes between its "players" markers.
Python 3 standard library only.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MESSAGES = ROOT / "resources" / "messages.h"
PAGE = ROOT / "docs" / "players.ja.txt"
GUIDE = ROOT / "docs" / "publishing.ja.md"
BEGIN, END = "<!-- players begin -->", "<!-- players end -->"

# What stands for each printf field in the page: the path, the count, the name.
EXAMPLES = {
    "MSG_CONFIRM_DIRECTORY": ("C:\\Games\\Sample",),
    "MSG_NOT_INSTALLED": ("サンプルゲーム",),
    "MSG_REPORT_WITH_COUNT": (12,),
    "MSG_PROMPT_READ_ONLY": ("C:\\Games\\Sample\\data\\config.ini",),
    "MSG_PROMPT_HIDDEN": ("C:\\Games\\Sample\\data\\save.dat",),
    "MSG_PROMPT_SYSTEM": ("C:\\Games\\Sample\\desktop.ini",),
    "MSG_CAUSE_ACCESS_DENIED": ("C:\\Program Files\\Sample\\game.dat",),
    "MSG_CAUSE_IN_USE": ("C:\\Games\\Sample\\game.dat",),
    "MSG_CAUSE_DISK_FULL": ("C:\\Games\\Sample\\movie.dat", "C:\\", 120),
    "MSG_CAUSE_DISK_FULL_UNMEASURED": ("C:\\Games\\Sample\\movie.dat",),
    "MSG_CAUSE_PATH_TOO_LONG": ("C:\\Games\\...\\data\\stage01.dat",),
    "MSG_PAYLOAD_MISSING": ("data\\stage01.dat",),
    "MSG_PAYLOAD_DAMAGED": ("data\\stage01.dat",),
    "MSG_PAYLOAD_NOT_PART": ("data\\version.dll",),
    "MSG_ELEVATION_REFUSED": ("C:\\Program Files (x86)\\Sample",),
    "MSG_ELEVATION_FAILED": ("C:\\Program Files (x86)\\Sample", "指定されたファイルが見つかりません。", 2),
    "MSG_ELEVATION_UNREACHABLE": ("Z:\\Sample_update",),
    "MSG_ELEVATED_RUN_STOPPED": ("0xC0000005",),
    "MSG_CHECK_UNREADABLE": ("data\\movie",),
    "MSG_CHECK_NO_FOLDER": ("C:\\Games\\Sample\\movie",),
    "MSG_CHECK_FOLDER_IN_PLACE": ("C:\\Games\\Sample\\data\\stage01.dat",),
    "MSG_CHECK_ACCESS_DENIED": ("C:\\Program Files\\Sample\\game.dat",),
    "MSG_CHECK_ACCESS_DENIED_ELEVATED": ("C:\\Program Files\\Sample\\game.dat",),
    "MSG_CHECK_IN_USE": ("C:\\Games\\Sample\\game.dat",),
    "MSG_CHECK_DISK_FULL": ("C:\\Games\\Sample", "C:\\", 120),
    "MSG_CHECK_PATH_TOO_LONG": ("C:\\Games\\...\\data\\stage01.dat",),
    "MSG_CHECK_DISK_FULL_UNMEASURED": ("C:\\Games\\Sample\\movie.dat",),
    "MSG_CHECK_SOURCE_PATH_TOO_LONG": ("update-110\\data\\stage01.dat",),
    "MSG_CHECK_PROTECTED": ("読み取り専用ファイル", "C:\\Games\\Sample\\data\\config.ini"),
    "MSG_CHECK_WRITE_FAILED": ("C:\\Games\\Sample\\movie.dat",),
    "MSG_RECOVERED_FORWARD": ("C:\\Games\\Sample",),
    "MSG_RECOVERED_BACK": ("C:\\Games\\Sample",),
    "MSG_RECOVERY_FAILED": ("C:\\Games\\Sample\\data\\stage01.dat",),
    "MSG_VERSION_REFUSAL": ("バージョンが古いためアップデートできません", 1, 0, 0, 1, 1, 0, 1, 1, 0),
}

# The boxes in the order a run meets them: (caption macro, text macro, when, what to do).
BOXES = [
    ("CAPTION_ERROR_UPPER", "MSG_NO_INFO_FILE", "info.txt のないフォルダーで実行したとき",
     "ダウンロードしたファイルをすべて展開し、展開したフォルダーの update.exe を実行してください。"),
    ("CAPTION_ERROR_UPPER", "MSG_NO_INFO_FILE_IN_ARCHIVE", "zip の中の update.exe を直接開いたとき",
     "zip をすべて展開してから、展開したフォルダーの update.exe を実行してください。"),
    ("CAPTION_ERROR_UPPER", "MSG_NO_REG_SETTING", "修正プログラムの設定（info.txt）が足りないとき",
     "修正プログラムの配布元に連絡してください。"),
    ("CAPTION_ERROR_UPPER", "MSG_NOT_INSTALLED", "このパソコンでゲームが見つからないとき",
     "ゲームをインストールしてから実行してください。インストールしたのに出るときは配布元に連絡してください。"),
    ("CAPTION_ELEVATION_REFUSED", "MSG_ELEVATION_REFUSED",
     "ゲームのフォルダー（Program Files の中など）を変えるのに管理者の権限が要り、Windows の確認で「いいえ」を"
     "選んだとき（ふだんは確認で「はい」を選ぶと、そのまま下の「確認」に進みます）",
     "もう一度実行し、Windows の確認で「はい」を選んでください。何も変わっていません。"),
    ("CAPTION_ELEVATION_REFUSED", "MSG_ELEVATION_FAILED",
     "管理者の権限で修正プログラムを起動しようとして、Windows が起動できなかったとき（確認で「いいえ」を選んだ"
     "のではないとき）",
     "パソコンを再起動してから、もう一度実行してください。続くときは、文面を添えて配布元に連絡してください。"
     "何も変わっていません。"),
    ("CAPTION_ELEVATION_REFUSED", "MSG_ELEVATION_UNREACHABLE",
     "修正プログラムがネットワーク ドライブなど、管理者の権限では見えないドライブにあるとき",
     "修正プログラムのフォルダーを、ダウンロードなどこのパソコンのフォルダーにコピーし、そこにある update.exe を"
     "実行してください。何も変わっていません。"),
    ("CAPTION_ELEVATED_RUN_STOPPED", "MSG_ELEVATED_RUN_STOPPED",
     "管理者の権限で動いていた修正プログラムが、タスク マネージャーで終了されたり、異常終了したりしたとき",
     "もう一度実行してください。置き換えの途中だったときは、次の実行が最初にそれを済ませます。"),
    ("CAPTION_CONFIRM", "MSG_CONFIRM_DIRECTORY", "最初に、修正するゲームのフォルダーを示して",
     "正しければ「OK」、違えば「キャンセル」を押してください。"),
    ("CAPTION_ABORTED", "MSG_ABORTED", "確認で「キャンセル」を押したとき", "何も変わっていません。"),
    ("CAPTION_VERSION_REFUSAL", "MSG_VERSION_REFUSAL",
     "インストールされているゲームのバージョンに合わない修正プログラムのとき（古いときは「バージョンが古いため"
     "アップデートできません」、新しいときは「ゲームのほうがが新しいためアップデートの必要はありません」）",
     "表示されたバージョン用の修正プログラムを使ってください。新しいときは何もする必要はありません。"),
    ("CAPTION_FILE_NOT_FOUND", "=init\\game.xtx",
     "ゲームフォルダーに展開して実行する修正プログラムを、ほかのフォルダーで実行したとき（英語のボックス。"
     "本文は読めなかったバージョン情報のファイル。「OK」のあと次の「ERROR」が出ます）",
     "修正プログラムの zip をゲームのフォルダーに展開し、そこにできた update.exe を実行してください。"
     "ゲームは変わっていません。"),
    ("CAPTION_ERROR_UPPER", "MSG_VERSION_UNREADABLE", "ゲームのバージョン情報が読めないとき",
     "ゲームフォルダーに展開して実行する修正プログラムです。ゲームフォルダーの update.exe を実行してください。"),
    ("CAPTION_ERROR_MIXED", "MSG_ALREADY_RUNNING", "ゲームか、もう 1 つの update.exe が動いているとき",
     "ゲームともう 1 つの update.exe を終了してから実行してください。"),
    ("CAPTION_PAYLOAD", "MSG_PAYLOAD_MISSING", "コピーの前の確認で、修正プログラムのファイルが足りないとき",
     "修正プログラムをもう一度ダウンロードし、すべて展開してから実行してください。ゲームは変わっていません。"),
    ("CAPTION_PAYLOAD", "MSG_PAYLOAD_DAMAGED", "ファイルがダウンロードや展開の途中で壊れたとき", "同じです。"),
    ("CAPTION_PAYLOAD", "MSG_PAYLOAD_NOT_PART", "修正プログラムにないファイルが混ざっているとき", "同じです。"),
    ("CAPTION_PAYLOAD", "MSG_CHECK_UNREADABLE", "修正プログラムのフォルダーやファイルが読めないとき",
     "修正プログラムをもう一度ダウンロードし、すべて展開してから実行してください。ゲームは変わっていません。"),
    ("CAPTION_CHECK_NO_FOLDER", "MSG_CHECK_NO_FOLDER",
     "コピーの前の確認で、ゲームにあるはずのフォルダーがないとき",
     "ゲームをインストールし直してから実行してください。ゲームは変わっていません。"),
    ("CAPTION_CHECK_FOLDER_IN_PLACE", "MSG_CHECK_FOLDER_IN_PLACE",
     "コピーの前の確認で、ファイルを置く場所にフォルダーがあるとき",
     "ゲームをインストールし直してから実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_IN_USE", "MSG_CHECK_IN_USE", "コピーの前の確認で、ほかのプログラムがゲームのファイルを使っているとき",
     "ゲームとランチャーなどを終了してから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_ACCESS_DENIED", "MSG_CHECK_ACCESS_DENIED",
     "コピーの前の確認で、ファイルに書き込めないとき（管理者の権限を求められない古い Windows など）",
     "メッセージのとおり、管理者として実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_ACCESS_DENIED", "MSG_CHECK_ACCESS_DENIED_ELEVATED",
     "管理者の権限があっても書き込めないとき（セキュリティ ソフトなど）",
     "セキュリティ ソフトなどでこの修正プログラムを許可してから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_DISK_FULL", "MSG_CHECK_DISK_FULL", "コピーの前の確認で、ディスクの空きが足りないとき",
     "空きを作ってから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_PATH_TOO_LONG", "MSG_CHECK_PATH_TOO_LONG", "コピーの前の確認で、パスが長すぎるとき",
     "ゲームを短いパスのフォルダーに移してから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_PATH_TOO_LONG", "MSG_CHECK_SOURCE_PATH_TOO_LONG",
     "コピーの前の確認で、修正プログラムを展開したフォルダーのパスが長すぎるとき",
     "修正プログラムのフォルダーを C:\\ の直下などに移してから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CHECK_PROTECTED", "MSG_CHECK_PROTECTED",
     "コピーの前の確認で、上書きしてはいけない読み取り専用・隠し・システムのファイルがあるとき",
     "ファイルの属性を変えるか、修正プログラムの配布元に連絡してください。ゲームは変わっていません。"),
    ("CAPTION_RECOVERED_FORWARD", "MSG_RECOVERED_FORWARD",
     "前回の update.exe がゲームのファイルを置き換える途中で終わっていたとき（強制終了や停電など）。確認のあと、"
     "何よりも先に、そのときの更新を最後まで済ませます",
     "「OK」を押すと、今回の修正に進みます。"),
    ("CAPTION_RECOVERED_BACK", "MSG_RECOVERED_BACK",
     "同じく途中で終わっていたが、そのときのファイルが確かめられず、元に戻したとき", "同じです。"),
    ("CAPTION_RECOVERY_FAILED", "MSG_RECOVERY_FAILED",
     "途中で終わっていた前回の更新を、済ませることも元に戻すこともできなかったとき",
     "ゲームとランチャーなどを終了してから、もう一度実行してください。"),
    ("CAPTION_PROMPT_READ_ONLY", "MSG_PROMPT_READ_ONLY", "読み取り専用のファイルを上書きする前（ゲームのファイルを置き換える前に、順に尋ねます）",
     "上書きしてよければ「はい」。「いいえ」なら修正はそこで止まり、ゲームは変わりません。"
     "コピー中に押したキーでは答えになりません。"),
    ("CAPTION_PROMPT_HIDDEN", "MSG_PROMPT_HIDDEN", "隠しファイルを上書きする前", "同じです。"),
    ("CAPTION_PROMPT_SYSTEM", "MSG_PROMPT_SYSTEM", "システムファイルを上書きする前", "同じです。"),
    ("CAPTION_ABORTED", "MSG_DECLINED", "上の確認で「いいえ」を選んだとき", "何も変わっていません。"),
    ("CAPTION_CAUSE_IN_USE", "MSG_CHECK_IN_USE",
     "コピー中に、ほかのプログラムがファイルを使い始めたとき（30 秒待っても使い終わらなければ、"
     "置き換えたファイルをすべて元に戻します）",
     "ゲームとランチャーなどを終了してから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CAUSE_DISK_FULL", "MSG_CHECK_DISK_FULL_UNMEASURED",
     "コピー中に、ほかのプログラムがディスクの空きを使ってしまったとき",
     "空きを作ってから、もう一度実行してください。ゲームは変わっていません。"),
    ("CAPTION_CHECK_WRITE_FAILED", "MSG_CHECK_WRITE_FAILED", "コピー中に、そのほかの理由でファイルを書き込めなかったとき",
     "もう一度実行してください。同じところで止まるときは、文面を添えて配布元に連絡してください。"
     "ゲームは変わっていません。"),
    ("CAPTION_COPY_FAILED", "MSG_COPY_FAILED",
     "ゲームのファイルを置き換えている途中で失敗し、元に戻すこともできなかったとき（ほかのプログラムが"
     "ファイルを使い続けているときなど）。ディスクの空きが少なく 1 ファイルずつ置き換えているときに、"
     "途中で失敗したとき（このときは、その前に原因のボックスが出ます）",
     "ゲームの一部だけが新しくなっています。ゲームとランチャーなど、ファイルを使っているプログラムを終了してから、"
     "もう一度 update.exe を実行してください。何よりも先に、途中だった更新を最後まで済ませます。"
     "同じところで止まるときは、このメッセージと直前のメッセージの文面を添えて配布元に連絡してください。"),
    ("CAPTION_REPORT", "MSG_REPORT_WITH_COUNT", "終わったとき（修正したファイルの数つき）", "「OK」を押してください。"),
    ("CAPTION_REPORT", "MSG_REPORT", "終わったとき", "「OK」を押してください。"),
]

# What players meet that is no box of update.exe's.
NOTES = [
    ("ダウンロードした update.exe を初めて実行したとき",
     "Windows が「Windows によって PC が保護されました」（SmartScreen）と出すことがあります。ゲームの配布元の"
     "ページからダウンロードしたものなら、「詳細情報」を押し、「発行元」が配布元の名前であることを確かめてから"
     "「実行」を押してください。署名のない修正プログラムでは「不明な発行元」と出ます。そのときは配布元のページに"
     "載っている zip の SHA-256 と照らし合わせるか、配布元に確かめてから実行してください。発行元が別の名前の"
     "ときは実行しないでください。"),
    ("修正の途中でパソコンが止まったとき（停電、強制終了など）",
     "パソコンを起動し直し、update.exe をもう一度実行してください。新しいファイルはすべて、ゲームのファイルの"
     "横（名前の後ろに「~update-new」）に書いて確かめてから、短い時間でまとめて置き換えます。置き換えの前に"
     "止まったときはゲームは変わっておらず、次の実行が書きかけのファイルを消します。置き換えの途中で止まった"
     "ときは、次の実行が確認のあとで最後まで済ませ、そう知らせます。書きかけのファイルがゲームに残ることは"
     "ありません。"),
    ("修正に必要なディスクの空き",
     "新しいファイルをすべて書き終えてから古いファイルと置き換えるので、ゲームのドライブには修正プログラムの"
     "ファイルの合計と同じだけの空きが要ります。その空きがなく、1 ファイル分ずつなら足りるときは、1 ファイルずつ"
     "書いて置き換えます。書きかけのファイルが残ることはありませんが、途中で失敗するとゲームの一部だけが新しく"
     "なるので、原因を取り除いてからもう一度実行してください。1 ファイル分の空きもないときは、確認の前に、"
     "あと何 MB 空ければよいか（すべてをまとめて置き換えられる空き）を知らせます。"),
]

# Texts of the table that are no box of their own, and why.
NOT_BOXES = {
    "MSG_VERSION_TOO_OLD": "the first line of the version refusal",
    "MSG_VERSION_NEWER": "the first line of the version refusal",
    "GAME_DEFAULT_NAME": "the name in MSG_NOT_INSTALLED when info.txt gives none",
    "PAYLOAD_ADVICE": "part of the payload boxes",
    "GAME_UNCHANGED": "the last line of the boxes shown while the game is as it was",
    "MSG_CAUSE_ACCESS_DENIED": "the first part of MSG_CHECK_ACCESS_DENIED",
    "MSG_CAUSE_IN_USE": "the first part of MSG_CHECK_IN_USE",
    "MSG_CAUSE_DISK_FULL": "the first part of MSG_CHECK_DISK_FULL",
    "MSG_CAUSE_DISK_FULL_UNMEASURED": "the first part of MSG_CHECK_DISK_FULL_UNMEASURED",
    "MSG_CAUSE_PATH_TOO_LONG": "the first part of MSG_CHECK_PATH_TOO_LONG",
    "PROTECTED_READ_ONLY": "a word in MSG_CHECK_PROTECTED", "PROTECTED_HIDDEN": "a word in MSG_CHECK_PROTECTED",
    "PROTECTED_SYSTEM": "a word in MSG_CHECK_PROTECTED",
    "MSG_SESSION_END_BLOCK": "shown by Windows at a logoff during the copy",
    "MSG_PROGRESS_CHECKING": "the progress window's label",
    "MSG_PROGRESS_COPY": "the progress window's label",
    "MSG_PROGRESS_COPYING": "the progress window's label",
    "MSG_NAMELIST_SIZE_ERROR": "a damaged name list", "CAPTION_NAMELIST_SIZE_ERROR": "a damaged name list",
    "MSG_NAMELIST_NO_MEMORY": "out of memory", "MSG_NAMELIST_TOKEN_TOO_LONG": "a damaged name list",
}


def unescape(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def table():
    """{macro: text} for every string macro of messages.h, references resolved."""
    source = re.sub(r"//[^\n]*", "", MESSAGES.read_text(encoding="utf-8")).replace("\\\n", " ")
    raw = dict(re.findall(r"^#define (\w+)\s+(.+)$", source, re.M))
    texts = {}

    def resolve(name):
        if name not in texts:
            parts = re.findall(r'"((?:[^"\\]|\\.)*)"|(\w+)', raw[name])
            texts[name] = "".join(unescape(s) if s else resolve(m) for s, m in parts)
        return texts[name]

    for name in raw:
        if name != "pragma":
            resolve(name)
    return texts


def shown(texts, macro):
    if macro.startswith("="):  # a box whose text is a path, not a text of the table
        return macro[1:]
    text = texts[macro]
    example = EXAMPLES.get(macro)
    return text % example if example else text


def render_page(texts):
    lines = ["update.exe（ゲームの修正プログラム）が表示するメッセージ", "",
             "修正プログラムを実行すると、次のメッセージが出ることがあります。上から順に、出る順番です。",
             "「」の中はタイトル、その下が本文です（ファイル名などは例です）。", ""]
    for caption, text, when, action in BOXES:
        lines += [f"■「{texts[caption]}」　{when}"]
        lines += [("    " + line).rstrip() for line in shown(texts, text).split("\n")]
        lines += [f"  → {action}", ""]
    lines += ["コピー中は小さなウィンドウにファイル名と 2 本のバーが出ます。長い修正でも「応答なし」にはならず、",
              "ログオフやシャットダウンはコピーが終わるまで待たされます（理由として「"
              + texts["MSG_SESSION_END_BLOCK"] + "」が出ます）。", ""]
    for title, body in NOTES:
        lines += [f"■ {title}", "  " + body, ""]
    return "\ufeff" + "\r\n".join(lines)


def render_guide_section(texts):
    rows = ["| タイトル | 出るとき | 本文（例） | プレイヤーがすること |", "|---|---|---|---|"]
    for caption, text, when, action in BOXES:
        body = shown(texts, text).replace("\n", "<br>").replace("|", "\\|")
        rows.append(f"| {texts[caption]} | {when} | {body} | {action} |")
    notes = [f"**{title}**：{body}" for title, body in NOTES]
    return "\n".join([BEGIN, ""] + rows + [""] + [line for note in notes for line in (note, "")] + [END])


def uncovered(texts):
    used = {m for box in BOXES for m in box[:2]} | set(NOT_BOXES)
    return sorted(m for m in texts if (m.startswith(("MSG_", "CAPTION_")) or m in NOT_BOXES) and m not in used)


def main(argv):
    texts = table()
    page = render_page(texts)
    guide = GUIDE.read_text(encoding="utf-8")
    if BEGIN not in guide or END not in guide:
        print(f"players_page: {GUIDE.name} lacks the markers {BEGIN} and {END}")
        return 1
    new_guide = guide[:guide.index(BEGIN)] + render_guide_section(texts) + guide[guide.index(END) + len(END):]
    missing = uncovered(texts)
    if "--check" in argv:
        problems = []
        if PAGE.read_bytes() != page.encode("utf-8"):
            problems.append(f"{PAGE.relative_to(ROOT)} differs from the message table")
        if new_guide != guide:
            problems.append(f"{GUIDE.relative_to(ROOT)}: the players' section differs from the message table")
        problems += [f"{m}: a text of the message table on no page (add it to BOXES or NOT_BOXES)" for m in missing]
        for p in problems:
            print(f"FAIL {p}")
        print(f"players_page: {len(BOXES)} boxes, {'FAILED' if problems else 'the pages match the message table'}")
        return 1 if problems else 0
    if missing:
        print("players_page: not on the page: " + ", ".join(missing))
        return 1
    PAGE.write_bytes(page.encode("utf-8"))
    GUIDE.write_text(new_guide, encoding="utf-8")
    print(f"players_page: wrote {PAGE.relative_to(ROOT)} and the guide's section ({len(BOXES)} boxes)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
