#!/usr/bin/env python3
"""The game changed whole or not at all: update.exe under Wine, driven by e2e_driver.exe.

    python3 tests/e2e/run_whole_write.py [--build-dir DIR] [--arch auto|win32|win64] [-k FILTER]...
                                         [--keep] [--locale ja_JP|en_US ...] [--files N]
                                         [--host-tool PATH]

Rows (each under ja_JP, those marked so under en_US too, each locale in its own Wine session).
"Unchanged" means the whole game folder, every file's hash, size, DOS attributes and mode, as
before the run.

  rights/limited-relaunch    a game file the system refuses to write (chattr +i on ext4), the
                             updater started with a standard player's limited token: it starts
                             exactly one copy of itself, handing it its folder and the player's
                             SID without a second check of the download mark (Wine's "exec"
                             trace of ShellExecuteEx), and shows nothing; that copy (limited too: Wine's "runas" does not elevate)
                             works in that folder, shows the confirmation, then the box saying an
                             administrator's rights are needed; exit code 4 from the first
                             updater, no further copy started, the game unchanged.
  rights/relaunch-applies    the same game, the updater started with the limited token from a
                             working folder that is not its own: it starts one copy of itself,
                             handing it that folder; the file is made writable once that copy asks
                             for its confirmation; the copy reads the right info.txt, applies the
                             update and reports; exit 0 from the first updater, every file new.
  rights/forged-elevated     the same game, the updater started with the limited token and the
                             command line of a run started for the rights ("/elevated"): it starts
                             nothing, and its box says an administrator's rights are needed (its
                             token has none); exit 4, unchanged.
  rights/full-token-refused  the same game, the updater started the usual way (full token): the
                             confirmation and the same box, exit 4, no process started, unchanged.
  check/in-use-last-of-1000  1,000 small files, the last in listing order held open by another
                             program: the confirmation, then the in-use box naming it, exit 4,
                             unchanged (none of the 999 before it replaced).
  check/disk-too-small       the game on a tmpfs with less room than the update adds (root; SKIP
                             otherwise): the disk-full box naming the game folder, exit 4, unchanged.
  check/room-for-one-draft   the game on a tmpfs with room for one 1 MiB draft beside the game's
                             four 1 MiB files, not for all four (root; SKIP otherwise): the update
                             goes file by file, exit 0, every file new, nothing ~update... left.
  check/missing-folder       the update has a folder the game lacks, and files before it in listing
                             order that the game has: the box naming the missing destination
                             folder, exit 4, unchanged.                                      [en_US]
  check/path-too-long        a destination path of 260 UTF-16 units (the game in a deep folder): the
                             box naming it, exit 4, unchanged.                               [en_US]
  check/path-at-limit        the same with 259 units, which Windows' limit still allows: copied,
                             exit 0.
  checked-is-copied          an update built by `preflight build` (its files committed to a record
                             the updater checks): another program rewrites the update's last file
                             as the first file is copied. Its draft then differs from the record:
                             the box saying that file is damaged, exit 9, the game unchanged (the
                             host watches the game's copy of that file throughout).
  window/close-posted        WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE, posted to the progress window
                             during a long copy: the window still shown 500 ms after each and at
                             the end of the copy; exit 0, every file copied.
  killed/while-drafting      300 files, the updater terminated once the draft of the 151st is
                             written: every game file as installed (drafts and the journal beside
                             them only); the next run of the same driver: no box but the
                             confirmation and the report, exit 0, every file new, nothing named
                             ~update... left in the game.
  checked/added-during-copy  a built update; once its first draft exists, a file is added to a
                             folder of the update the walk has not reached: the box naming it as
                             not part of the update, exit 9, the game unchanged, the file not in it.
  checked/info-put-back      a built update's info.txt swapped for one with another mutex before the
                             run and put back while the confirmation waits: the box saying info.txt
                             is damaged, exit 9, the game unchanged.
  protected/read-only-last   200 files, the last read-only: without readonly, the box refusing it
                             before any write; with readonly, No at its prompt, then the box saying
                             the update stopped; each exit 4, unchanged, no copy-failure box.
  open-files/many-under-limit  a built update of 1,100 files (--many-files) in a copy of the prefix
                             whose wineserver, driver and updater run under a host limit of 1,024
                             open files: exit 0, every file new.

Every box of these rows is a warning with an OK button. The last lines give one figure per row and
the suite's time.
"""

import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import run_desktop as desktop  # noqa: E402
import run_e2e as e2e  # noqa: E402
import run_faults as faults  # noqa: E402

# ---- What the player reads, in UTF-8 ---------------------------------------------------------------

UNCHANGED = desktop.UNCHANGED  # the last line of every box found before the first write
CHECK_IN_USE = (e2e.CAUSE_IN_USE[0], e2e.CAUSE_IN_USE[1] + UNCHANGED)
CHECK_DISK_FULL = (e2e.CAUSE_DISK_FULL[0], e2e.CAUSE_DISK_FULL[1] + UNCHANGED)
CHECK_PATH_TOO_LONG = ("パスが長すぎます", "パスが長すぎるため、Windows がこのファイルを扱えません\n{path}\n\n"
                       "ゲームをもっと短いパスのフォルダーに置いてから、もう一度実行してください" + UNCHANGED)
CHECK_NO_FOLDER = ("フォルダーがありません", "ゲームのフォルダーに次のフォルダーがありません\n{path}\n\n"
                   "ゲームが正しくインストールされていないか、この修正プログラムがこのゲームのものではありません。"
                   "ゲームをインストールし直してから、もう一度実行してください" + UNCHANGED)
ELEVATION_TYPES = {1: "default", 2: "full", 3: "limited"}

FILES = 2000  # window/close-posted: a copy of several seconds, natively and through qemu-user
# Both once the copy has begun (the first copy label), one after the other.
CLOSES = (("SC_CLOSE", "label=copy:"), ("WM_CLOSE", "label=copy:"))
IN_USE_FILES = 1000
REWRITTEN = b"rewritten\n"  # what the driver's rewrite writes
SMALL = desktop.SMALL  # a.dat ... e.dat
REFUSED = desktop.REFUSED  # c.dat


def cause(box, path):
    """The warning box of a cause found before the first write, naming path."""
    return e2e.warning((box[0], box[1].replace("{path}", path)))


def elevated_refused(path):
    return cause((faults.CAUSE_ELEVATED_DENIED[0], faults.CAUSE_ELEVATED_DENIED[1] + UNCHANGED), path)


def disk_full(folder):
    """The disk-full box for the game folder: the volume and the megabytes are the run's."""
    text = re.escape(CHECK_DISK_FULL[1]).replace(re.escape("{path}"), re.escape(folder))
    text = text.replace(re.escape("{drive}"), r"(?P<drive>.+)").replace(re.escape("{mb}"), r"(?P<mb>[1-9][0-9]*)")
    return dict(e2e.warning(CHECK_DISK_FULL), text=re.compile(text))


def boxes_of(events, proc):
    """The boxes one process of the run showed (proc as the driver numbers them)."""
    return [e for e in events if e["ev"] == "box" and e["proc"] == proc]


def expect(events, wanted, code, values, proc=0):
    """The boxes of proc in order (none for None), and the first updater's exit code."""
    problems = faults.expect_boxes([dict(e, proc=0) for e in boxes_of(events, proc)], wanted, values)
    if faults.exit_code(events) != code:
        problems.append(f"exit code {faults.exit_code(events)}, expected {code}")
    return problems


def children(events):
    """The processes the run's updaters started, and those they started, as the driver saw them."""
    return [e for e in events if e["ev"] in ("child", "child_unopened")]


def started_count(events):
    """Processes the updaters started, as the driver's job counted them (one started and ended
    between two of the driver's looks too); None when the job could not be read."""
    count = next((e for e in events if e["ev"] == "processes"), {})
    return None if count.get("job_total", -1) < 0 else count["job_total"] - count["updaters"]


def describe_children(found):
    return ", ".join(f"{c.get('image') or '?'} (depth {c.get('depth', '?')}, "
                     f"{ELEVATION_TYPES.get(c.get('elevation_type'), c.get('elevation_type'))} token)"
                     for c in found) or "none"


def captions(events):
    return " → ".join(f"{b['caption']}" + (f" [proc {b['proc']}]" if b["proc"] else "")
                      for b in events if b["ev"] == "box")


def unchanged(before, stage):
    wrong = faults.differences(before, faults.snapshot(stage.install_host))
    return [f"the game changed: {line}" for line in wrong]


def started_as(events, wanted):
    started = next((e for e in events if e["ev"] == "started" and e["proc"] == 0), {})
    kind = ELEVATION_TYPES.get(started.get("elevation_type"))
    return [] if kind == wanted else [f"the updater ran with a {kind} token, the row needs {wanted}: {started}"]


# ---- The rows -------------------------------------------------------------------------------------

def immutable(stage, rel):
    """chattr +i on a game file: every write refused (Wine says access denied) whoever writes."""
    target = stage.install_host / rel
    result = subprocess.run(["chattr", "+i", str(target)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        kind = subprocess.run(["stat", "-f", "-c", "%T", str(target)], stdout=subprocess.PIPE, text=True).stdout.strip()
        raise faults.Skip(f"chattr +i refused on a {kind} folder: {result.stdout.strip()}")
    return target


def not_elevated_refused(path):
    return cause((e2e.CAUSE_ACCESS_DENIED[0], e2e.CAUSE_ACCESS_DENIED[1] + UNCHANGED), path)


def play_refused_rights(ctx, slug, limited, forged=False):
    stage = desktop.Stage(ctx, slug, SMALL)
    target = immutable(stage, REFUSED)
    extra = ([["token", "limited"]] if limited else []) + ([["arguments", "/elevated"]] if forged else [])
    # The relaunch's start traced (Wine's channel "exec" logs ShellExecuteEx's mask), so that the
    # row sees the flag that spares the player a second check of the download mark.
    relaunching = limited and not forged
    try:
        before = faults.snapshot(stage.install_host)
        events, problems = stage.run([["OK"], ["OK"]], extra, timeout_ms=120000,
                                     env={"WINEDEBUG": "+exec"} if relaunching else None)
        after = unchanged(before, stage)
    finally:
        subprocess.run(["chattr", "-i", str(target)], check=True)
    # The rights are the token's: Wine's "runas" starts the second run limited too, so that it
    # says that an administrator's rights are needed, as a run given no more rights would.
    refusal = not_elevated_refused if limited else elevated_refused
    wanted = [e2e.ok_cancel(e2e.CONFIRM), refusal(stage.windows(REFUSED))]
    found = children(events)
    counted = started_count(events)
    problems += started_as(events, "limited" if limited else "full")
    if counted not in (None, len(found)):
        problems.append(f"{counted} processes started, {len(found)} of them seen: {describe_children(found)}")
    if forged:
        problems += expect(events, wanted, 4, stage.values)
        if found:
            problems.append(f"processes started by a run whose command line says it has the rights: {describe_children(found)}")
    elif limited:
        kids = [c for c in found if c.get("depth") == 1]
        if len(found) != 1 or len(kids) != 1 or kids[0].get("image", "").lower() != "update.exe":
            problems.append(f"expected exactly one process started, update.exe; saw {describe_children(found)}")
        if boxes_of(events, 0):
            problems.append(f"the first updater showed boxes itself: {[b['caption'] for b in boxes_of(events, 0)]}")
        # The copy's boxes, and its exit code handed back as the first updater's own.
        child = kids[0]["proc"] if kids else None
        problems += expect(events, wanted, 4, stage.values, proc=child)
        problems += relaunch_problems(stage.dir / "trace.log", stage.work)
        code = next((e["code"] for e in events if e["ev"] == "exit" and e["proc"] == child), None)
        if kids and code != 4:
            problems.append(f"the started copy's exit code {code}, expected 4")
    else:
        problems += expect(events, wanted, 4, stage.values)
        if found:
            problems.append(f"processes started with a full token: {describe_children(found)}")
    problems += after
    return problems, f"{captions(events)}; exit {faults.exit_code(events)}; started: {describe_children(found)}"


SEE_MASK_NOZONECHECKS = 0x00800000


def relaunch_problems(log, work):
    """The relaunch's ShellExecuteEx, as Wine traces it (channel "exec": "mask=0x… verb=L"runas" …
    parm=L"…""): it carries SEE_MASK_NOZONECHECKS, and hands over the working folder and an
    account's SID."""
    text = log.read_text("utf-8", "replace") if log.exists() else ""
    starts = re.findall(r'mask=0x([0-9a-fA-F]+)[^\n]*verb=L"runas"[^\n]*parm=L"([^\n]*?)" dir=', text)
    if not starts:
        return [f"no traced ShellExecuteEx with the verb runas in {log}"]
    problems = []
    folder = harness.wine_path(work).replace("\\", "\\\\")  # as Wine's trace escapes it
    for mask, parameters in starts:
        if not int(mask, 16) & SEE_MASK_NOZONECHECKS:
            problems.append(f"the relaunch's mask 0x{mask} lacks NOZONECHECKS")
        if not re.fullmatch(r'/elevated \\"' + re.escape(folder) + r'\\" S-1-[0-9-]+', parameters):
            problems.append(f"the relaunch's arguments {parameters!r} do not hand over {folder!r} and a SID")
    return problems


def play_limited_relaunch(ctx, slug):
    return play_refused_rights(ctx, slug, limited=True)


def play_full_token_refused(ctx, slug):
    return play_refused_rights(ctx, slug, limited=False)


def play_forged_elevated(ctx, slug):
    return play_refused_rights(ctx, slug, limited=True, forged=True)


def play_relaunch_applies(ctx, slug):
    stage = desktop.Stage(ctx, slug, SMALL)
    target = immutable(stage, REFUSED)
    go = stage.dir / "go"
    lines = harness.scenario_head(ctx.build_dir / "update.exe", stage.work, 120000,
                                  ("HKLM", f"Software\\kiv\\{stage.values['reg']}", stage.install))
    lines += [["token", "limited"], ["box", "OK", f"wait_for={harness.wine_path(go)}"], ["box", "OK"]]
    run = faults.DriverRun(ctx.session, ctx.build_dir, stage.dir, [lines])
    problems = []
    try:
        # The first run found the file refused and started the second; once that one asks for its
        # confirmation, the file may be written again (as a run with the rights may on Windows).
        box = run.wait(lambda e: e["ev"] == "box" and e.get("proc", 0) != 0)
        if box is None:
            problems.append("the run started for the rights showed no box")
    finally:
        subprocess.run(["chattr", "-i", str(target)], check=True)
        go.touch()
    code, rounds = run.finish()
    events = rounds[0]
    problems += [] if code == 0 else [f"driver exit code {code}"]
    problems += e2e.driver_problems(events)
    found = children(events)
    kids = [c for c in found if c.get("depth") == 1]
    if len(found) != 1 or len(kids) != 1:
        problems.append(f"expected exactly one process started; saw {describe_children(found)}")
    if boxes_of(events, 0):
        problems.append(f"the first updater showed boxes itself: {[b['caption'] for b in boxes_of(events, 0)]}")
    child = kids[0]["proc"] if kids else None
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(stage.files))], 0, stage.values, proc=child)
    problems += stage.all_new()
    return problems, f"{captions(events)}; exit {faults.exit_code(events)}; started: {describe_children(found)}"


def play_in_use_last(ctx, slug):
    files = {f"f{i:04d}.dat": f"new {i}\r\n".encode() * 3 for i in range(IN_USE_FILES)}
    stage = desktop.Stage(ctx, slug, files)
    held = stage.walk[-1]
    before = faults.snapshot(stage.install_host)
    events, problems = stage.run([["OK"], ["OK"]], [["listing", harness.wine_path(stage.work / "upd")],
                                                    ["hold_file", stage.windows(held)]], timeout_ms=180000)
    listing = next((e["wide"] for e in events if e["ev"] == "listing"), [])
    if not listing or listing[-1]["name"] != held:
        problems.append(f"{held} is not the last in listing order: {listing[-1:] if listing else 'no listing'}")
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(CHECK_IN_USE, stage.windows(held))], 4, stage.values)
    problems += unchanged(before, stage)
    return problems, f"{len(files)} files, {held} held: {captions(events)}; exit {faults.exit_code(events)}"


def play_disk_too_small(ctx, slug):
    root = ctx.session.drive_c / "games" / slug
    root.mkdir(parents=True)
    faults.mounted(["mount", "-t", "tmpfs", "-o", f"size={512 * 1024}", "tmpfs", str(root)])
    try:
        # c.dat grows by 2 MiB on a filesystem of 512 KiB; a.dat and b.dat come before it.
        stage = desktop.Stage(ctx, slug, dict(SMALL, **{REFUSED: faults.sized(7, 2 * faults.MIB)}), install_root=root)
        before = faults.snapshot(stage.install_host)
        free = shutil.disk_usage(root).free
        events, problems = stage.run([["OK"], ["OK"]], timeout_ms=120000)
        problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), disk_full(stage.install)], 4, stage.values)
        problems += unchanged(before, stage)
    finally:
        faults.unmount(root)
    box = next(iter(boxes_of(events, 0)[1:2]), None)
    matched = box and disk_full(stage.install)["text"].fullmatch(box["text"])
    if matched:
        # Wine gives a mounted filesystem a volume of its own at its folder, as Windows does a
        # mounted drive: the drive named is the volume the game is on, and the shortfall is no more
        # than the whole update.
        if not stage.install.lower().startswith(matched["drive"].lower()):
            problems.append(f"the box names the drive {matched['drive']!r}, not one the game folder is on")
        if int(matched["mb"]) > 3:
            problems.append(f"the box asks for {matched['mb']} MB, more than the update's 2 MiB")
    what = f"drive {matched['drive']}, {matched['mb']} MB asked" if matched else captions(events)
    return problems, f"tmpfs of 512 KiB, {free:,} bytes free: {what}; exit {faults.exit_code(events)}"


def play_room_for_one_draft(ctx, slug):
    root = ctx.session.drive_c / "games" / slug
    root.mkdir(parents=True)
    # Four files of 1 MiB replacing four of 1 MiB: every draft at once takes 4 MiB, one at a time
    # 1 MiB beside the file it replaces; about 2 MiB is free.
    faults.mounted(["mount", "-t", "tmpfs", "-o", f"size={6 * faults.MIB}", "tmpfs", str(root)])
    try:
        files = {f"d{i}.dat": faults.sized(10 + i, faults.MIB) for i in range(4)}
        stage = desktop.Stage(ctx, slug, files, install_root=root)
        stage.installed = {rel: faults.sized(20 + i, faults.MIB) for i, rel in enumerate(files)}
        e2e.write_tree(stage.install_host, stage.installed)
        free = shutil.disk_usage(root).free
        if not faults.MIB + 8192 < free < 4 * faults.MIB:
            return [f"{free:,} bytes free: not room for one draft and less than for all"], "tmpfs too big or small"
        events, problems = stage.run([["OK"], ["OK"]], timeout_ms=120000)
        problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(files))], 0, stage.values)
        for rel, content in files.items():
            if (stage.install_host / rel).read_bytes() != content:
                problems.append(f"{rel} is not the update's")
        left = [p.name for p in stage.install_host.rglob("*") if "~update" in p.name]
        if left:
            problems.append(f"left in the game: {left}")
    finally:
        faults.unmount(root)
    return problems, f"tmpfs of 6 MiB, {free:,} bytes free for 4 MiB of drafts: {captions(events)}; exit {faults.exit_code(events)}"


def play_missing_folder(ctx, slug):
    # Listing order: a.dat, b.dat (the game has both), then m/ (the game lacks it), then z.dat.
    files = {"a.dat": b"new a\r\n", "b.dat": b"new b\r\n", "m/x.dat": b"new x\r\n", "z.dat": b"new z\r\n"}
    stage = desktop.Stage(ctx, slug, files)
    (stage.install_host / "m" / "x.dat").unlink()
    (stage.install_host / "m").rmdir()
    before = faults.snapshot(stage.install_host)
    events, problems = stage.run([["OK"], ["OK"]], timeout_ms=120000)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(CHECK_NO_FOLDER, stage.windows("m"))], 4,
                       stage.values)
    problems += unchanged(before, stage)
    return problems, f"{captions(events)}; exit {faults.exit_code(events)}"


DEEP = ["dddddddd"] * 16  # 8.3 names: the updater's short form of the game folder is the same path


def deep_stage(ctx, slug, length):
    """The game in a folder 16 levels deep, the update's file named so that its destination path
    is length UTF-16 units long; a.dat (the game has it) comes first in listing order."""
    install = "C:\\games\\" + slug + "\\" + "\\".join(DEEP) + "\\game"
    name_length = length - len(install) - 1
    name = "n" * (name_length - 4) + ".dat"
    stage = desktop.Stage(ctx, slug, {"a.dat": b"new a\r\n", name: b"new n\r\n"},
                          install_root=ctx.session.drive_c.joinpath("games", slug, *DEEP))
    stage.install = stage.values["install"] = stage.values["short"] = install
    assert len(stage.windows(name)) == length
    return stage, name


def short_form_problems(events, stage):
    shown = next((e["short"] for e in events if e["ev"] == "short_path"), None)
    return [] if shown == stage.install else [f"the game folder's short form is {shown!r}: the row needs 8.3 names"]


def play_path_too_long(ctx, slug):
    stage, name = deep_stage(ctx, slug, 260)
    before = faults.snapshot(stage.install_host)
    events, problems = stage.run([["OK"], ["OK"]], [["short_path", stage.install]], timeout_ms=120000)
    problems += short_form_problems(events, stage)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(CHECK_PATH_TOO_LONG, stage.windows(name))], 4,
                       stage.values)
    problems += unchanged(before, stage)
    return problems, f"{len(stage.windows(name))} units: {captions(events)}; exit {faults.exit_code(events)}"


def play_path_at_limit(ctx, slug):
    stage, name = deep_stage(ctx, slug, 259)
    events, problems = stage.run([["OK"], ["OK"]], [["short_path", stage.install]], timeout_ms=120000)
    problems += short_form_problems(events, stage)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(stage.files))], 0, stage.values)
    problems += stage.all_new()
    return problems, f"{len(stage.windows(name))} units: {captions(events)}; exit {faults.exit_code(events)}"


BUILT_FILES = 400  # the copy lasts long enough for the rewrite to come before the last file

PAYLOAD_CAPTION = "修正プログラムが不完全です"
PAYLOAD_ADVICE = ("\n\n修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください。"
                  + UNCHANGED)
PAYLOAD_DAMAGED = (PAYLOAD_CAPTION, "修正プログラムのファイルが壊れています\n{path}" + PAYLOAD_ADVICE)
PAYLOAD_NOT_PART = (PAYLOAD_CAPTION, "修正プログラムに含まれないファイルがあります\n{path}" + PAYLOAD_ADVICE)
CHECK_PROTECTED = ("上書きできないファイルです",
                   "ゲームの次のファイルは読み取り専用ファイルです\n{path}\n\nこの修正プログラムは、このようなファイルを"
                   "上書きしないように作られています。ファイルの属性を変更するか、修正プログラムの配布元に"
                   "お問い合わせください" + UNCHANGED)
DECLINED = (e2e.ABORTED[0], "アップデートを中止しました" + UNCHANGED)
BROKEN_GAME = "正しく遊べません"  # the copy-failure box's words: never after a refusal that changed nothing


@dataclass
class Built:
    """An update made by `preflight build` from two versions, and the game at the old one."""
    base: Path
    out: Path
    game: Path
    install: str
    reg: str
    old: dict
    new: dict

    @property
    def values(self):
        return {"install": self.install}

    def lines(self, timeout_ms, extra=(), answers=()):
        lines = harness.scenario_head(self.out / "update.exe", self.out, timeout_ms,
                                      ("HKLM", f"Software\\kiv\\{self.reg}", self.install))
        return lines + [list(x) for x in extra] + [["box"] + list(a) for a in answers]

    def all_new(self):
        wrong = [rel for rel, data in self.new.items() if (self.game / rel).read_bytes() != data]
        return [f"{len(wrong)} game files are not the built ones, first {wrong[:3]}"] if wrong else []


def build_update(ctx, slug, old, new, settings=(), drive_c=None):
    """preflight build from old to new (its files committed to a record the updater checks); the
    game installed at old under drive_c (the session's own by default)."""
    drive_c = drive_c or ctx.session.drive_c
    base = ctx.session.root / "whole" / slug
    e2e.write_tree(base / "old", old)
    e2e.write_tree(base / "new", new)
    out = drive_c / "upd" / slug
    out.parent.mkdir(parents=True, exist_ok=True)
    reg = f"W{slug}"
    built = subprocess.run([str(ctx.host_tool), "build", str(base / "old"), str(base / "new"), str(out), "--reg", reg,
                            "--result", "--updater", str(ctx.build_dir / "update.exe"), *settings],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    if built.returncode != 0:
        raise RuntimeError(f"preflight build: exit code {built.returncode}: {built.stdout[-2000:]}")
    game = drive_c / "games" / slug / "game"
    e2e.write_tree(game, old)
    return Built(base, out, game, f"C:\\games\\{slug}\\game", reg, old, new)


def play_checked_is_copied(ctx, slug):
    """preflight build makes the update; its last file is rewritten as the copy begins. The file
    read is the file hashed: its draft no longer matches the record, and nothing of the game moves."""
    built = build_update(ctx, slug, {f"f{i:03d}.dat": f"old {i}\r\n".encode() * 4 for i in range(BUILT_FILES)},
                         {f"f{i:03d}.dat": f"new {i}\r\n".encode() * 5 for i in range(BUILT_FILES)})
    last = sorted(p.name for p in (built.out / "data").iterdir())[-1]
    before = faults.snapshot(built.game)
    lines = built.lines(180000, [["listing", harness.wine_path(built.out / "data")],
                                 ["rewrite", harness.wine_path(built.out / "data" / last), "label=copy:"]],
                        [["OK"], ["OK"]])
    ctx.session.hold_desktop(ctx.build_dir)
    run = faults.DriverRun(ctx.session, ctx.build_dir, built.base, [lines])
    # The host looks at the game's copy of that file throughout the run.
    watched = built.game / last
    held_new_bytes = False
    while run.process.poll() is None:
        try:
            held_new_bytes = held_new_bytes or watched.read_bytes() == REWRITTEN
        except OSError:
            pass
        time.sleep(0.002)
    code, rounds = run.finish()
    events = rounds[0]
    problems = ([] if code == 0 else [f"driver exit code {code}"]) + e2e.driver_problems(events)
    listing = next((e["wide"] for e in events if e["ev"] == "listing"), [])
    if not listing or listing[-1]["name"] != last:
        problems.append(f"{last} is not the last in listing order: {listing[-1:] if listing else 'no listing'}")
    rewrite = next((e for e in events if e["ev"] == "rewrite"), None)
    if rewrite is None:
        problems.append("no rewrite: the driver never saw a copy label (the copy too short?)")
    elif not rewrite["ok"]:
        # The update's files are each open only while their draft is written: the last one, at
        # the first copy label, is held by nobody.
        problems.append(f"the rewrite was refused ({rewrite['step']}, error {rewrite['error']}): "
                        "the updater holds the update's files open")
    if held_new_bytes or watched.read_bytes() == REWRITTEN:
        problems.append(f"the game's {last} held the rewritten bytes"
                        + (" at the end" if watched.read_bytes() == REWRITTEN else " during the run"))
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(PAYLOAD_DAMAGED, f"data\\{last}")], 9,
                       built.values)
    problems += [f"the game changed: {line}" for line in faults.differences(before, faults.snapshot(built.game))]
    outcome = ("no rewrite" if rewrite is None else "rewrite landed" if rewrite["ok"] else
               f"rewrite refused at {rewrite['step']}, error {rewrite['error']}")
    return problems, f"{BUILT_FILES} built files; {outcome} (label {rewrite and rewrite['label']!r}); " \
                     f"{captions(events)}; exit {faults.exit_code(events)}"


LEFT_BEHIND = "~update"  # drafts (~update-new), kept old files (~update-old), the journal (~update.journal)


def left_behind(root):
    return sorted(p.relative_to(root).as_posix() for p in root.rglob(f"*{LEFT_BEHIND}*"))


def stage_lines(stage, answers, extra=(), timeout_ms=180000):
    lines = harness.scenario_head(stage.ctx.build_dir / "update.exe", stage.work, timeout_ms,
                                  ("HKLM", f"Software\\kiv\\{stage.values['reg']}", stage.install))
    return lines + [list(x) for x in extra] + [["box"] + list(a) for a in answers]


def play_rounds(ctx, base, rounds, between, during=None):
    """Rounds played by the session's driver; the last round's first box waits for the host, which
    looks at the game (between, given the first round's events) once the first round has ended.
    Returns every round's events and the problems of the run and of between."""
    go = base / "go"
    go.unlink(missing_ok=True)
    rounds[-1] = [line + [f"wait_for={harness.wine_path(go)}"] if line[0] == "box" and
                  not any(x[0] == "box" for x in rounds[-1][:i]) else line for i, line in enumerate(rounds[-1])]
    ctx.session.hold_desktop(ctx.build_dir)
    run = faults.DriverRun(ctx.session, ctx.build_dir, base, rounds)
    try:
        problems = during(run) if during else []
        if run.wait(lambda e: e["ev"] == "exit", timeout=900) is None:
            problems.append("the first round's updater did not end")
        problems += between(faults.split_rounds(run.events())[0])
    finally:  # the session's driver must be done before the next row
        go.touch()
        code, played = run.finish()
    problems += [] if code == 0 else [f"driver exit code {code}"]
    for events in played:
        problems += e2e.driver_problems(events)
    return played, problems


KILLED_FILES = 300
KILL_AT = 150  # the draft of this file (walk order) written whole: phase one is half done


def play_killed_drafting(ctx, slug):
    """TerminateProcess while the drafts are written, half way through 300 files: every game file
    as it was (only drafts and the journal beside them); the next run cleans them up silently and
    applies the update whole."""
    stage = desktop.Stage(ctx, slug, {f"f{i:03d}.dat": desktop.new_content(f"f{i:03d}.dat")
                                      for i in range(KILLED_FILES)})
    target = stage.walk[KILL_AT]
    draft = stage.windows(target) + "~update-new"
    before = faults.snapshot(stage.install_host)
    seen = {}

    def between(events):
        now = faults.snapshot(stage.install_host)
        found = left_behind(stage.install_host)
        seen["drafts"] = sum(1 for rel in found if rel.endswith("~update-new"))
        seen["journal"] = "~update.journal" in found
        problems = []
        if any(rel.endswith("~update-old") for rel in found):
            problems.append(f"the kill came in the commit, not while drafting: {found[:4]}")
        problems += [f"after the kill, the game changed: {line}" for line in
                     faults.differences(before, {rel: v for rel, v in now.items() if LEFT_BEHIND not in rel})]
        return problems

    fault = stage_lines(stage, [["OK"]], [["kill_at_size", draft, str(len(stage.files[target]))]])
    rerun = stage_lines(stage, [["OK"], ["OK"]])
    (killed, events), problems = play_rounds(ctx, stage.dir, [fault, rerun], between)
    if not any(e["ev"] == "killed" and e.get("ok", True) for e in killed + events):
        problems.append(f"not killed: {target}'s draft never reached {len(stage.files[target])} bytes")
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(KILLED_FILES)], 0, stage.values)
    problems += stage.all_new()
    problems += [f"left in the game after the rerun: {rel}" for rel in left_behind(stage.install_host)[:4]]
    extra = sorted(set(faults.snapshot(stage.install_host)) - set(before))
    problems += [f"the rerun left files the update does not have: {extra[:4]}"] if extra else []
    return problems, f"{KILLED_FILES} files, killed as {target}'s draft was whole: {seen.get('drafts')} drafts" \
                     f"{' and the journal' if seen.get('journal') else ''} beside the old game; rerun " \
                     f"{captions(events)}, exit {faults.exit_code(events)}"


ADDED = "added.dat"


def play_added_during_copy(ctx, slug):
    """A committed update; once its first draft is written, another program adds a file to a
    folder of the update the walk has not reached yet: the walk meets a file the record lacks."""
    old = {f"{d}/f{i:03d}.dat": f"old {d}{i}\r\n".encode() * 3 for d, n in (("a", 200), ("z", 3)) for i in range(n)}
    new = {rel: data.replace(b"old", b"new") * 2 for rel, data in old.items()}
    built = build_update(ctx, slug, old, new)
    before = faults.snapshot(built.game)
    first_draft = built.game / "a" / "f000.dat~update-new"
    seen = {}

    def during(run):
        deadline = time.monotonic() + 600
        while not first_draft.exists():
            if run.process.poll() is not None or time.monotonic() > deadline:
                return ["the copy never began (no first draft)"]
            time.sleep(0.002)
        (built.out / "data" / "z" / ADDED).write_bytes(b"not part of the update\r\n")
        seen["drafts_then"] = len(left_behind(built.game))
        late = [rel for rel in left_behind(built.game) if rel.startswith("z/")]
        return [f"added too late: the walk was already in z/ ({late[:2]})"] if late else []

    ctx.session.hold_desktop(ctx.build_dir)
    run = faults.DriverRun(ctx.session, ctx.build_dir, built.base, [built.lines(180000, answers=[["OK"], ["OK"]])])
    try:
        problems = during(run)
    finally:
        code, rounds = run.finish()
    events = rounds[0]
    problems += ([] if code == 0 else [f"driver exit code {code}"]) + e2e.driver_problems(events)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(PAYLOAD_NOT_PART, f"data\\z\\{ADDED}")], 9,
                       built.values)
    if (built.game / "z" / ADDED).exists():
        problems.append(f"z/{ADDED} reached the game")
    problems += [f"the game changed: {line}" for line in faults.differences(before, faults.snapshot(built.game))]
    return problems, f"{len(new)} built files, {ADDED} added at {seen.get('drafts_then')} drafts written: " \
                     f"{captions(events)}; exit {faults.exit_code(events)}"


OPEN_FILES_LIMIT = 1024
# Above the limit, yet a copy of under two minutes through qemu-user (2,500 files took 278 s there).
MANY_FILES = 1100


def limited_server_run(ctx, prefix, base, lines, timeout_ms, limit):
    """The scenario played by a driver of its own in a prefix of its own, whose wineserver and
    every process were started under a host limit of open files. Returns (driver exit code,
    events, the updater's limit as /proc read it, most descriptors it held at one look)."""
    env = dict(ctx.session.env(), WINEPREFIX=str(prefix))
    limited = f"ulimit -Sn {limit} && ulimit -Hn {limit} && exec \"$@\""
    subprocess.run(["bash", "-c", limited, "bash", harness.WINESERVER, "-p"], env=env, check=True, timeout=60)
    scenario, trace, log = base / "limited.txt", base / "limited.jsonl", base / "limited.log"
    harness.write_scenario(scenario, lines)
    found = {"limit": None, "most": 0}
    try:
        with open(log, "ab") as out:
            ctx.session.spawned.append((log, out.tell()))
            process = subprocess.Popen(["bash", "-c", limited, "bash", ctx.session.loader,
                                        *map(str, harness.driver_command(ctx.build_dir, scenario, trace))],
                                       env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        deadline = time.monotonic() + timeout_ms * harness.timeout_scale / 1000 + 60
        where = type("Prefix", (), {"prefix": prefix})
        while process.poll() is None and time.monotonic() < deadline:
            for pid in faults.updater_pids(where):
                try:
                    line = next(x for x in Path(f"/proc/{pid}/limits").read_text().splitlines()
                                if x.startswith("Max open files"))
                    found["limit"] = found["limit"] or tuple(line.split()[3:5])
                except (OSError, StopIteration):
                    pass
                found["most"] = max(found["most"], faults.open_descriptors(pid) or 0)
            time.sleep(0.2)
        if process.poll() is None:
            process.kill()
        code = process.wait()
    finally:
        subprocess.run([harness.WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
    return code, harness.read_trace(trace), found["limit"], found["most"]


def play_many_files_few_handles(ctx, slug):
    """A committed update of more files than the host lets a process hold open: each of the
    update's files is open only while its draft is written, so the limit never comes near."""
    prefix = ctx.session.root / "limited" / slug / "prefix"
    harness.copy_prefix(ctx.session.prefix_template(lambda m: None), prefix)
    try:
        old = {f"d{i // 500}/f{i:04d}.dat": f"old {i}\r\n".encode() for i in range(ctx.many)}
        new = {rel: data.replace(b"old", b"new") * 2 for rel, data in old.items()}
        built = build_update(ctx, slug, old, new, drive_c=prefix / "drive_c")
        code, events, limit, most = limited_server_run(ctx, prefix, built.base,
                                                       built.lines(300000, answers=[["OK"], ["OK"]]),
                                                       300000, OPEN_FILES_LIMIT)
        problems = ([] if code == 0 else [f"driver exit code {code}"]) + e2e.driver_problems(events)
        if limit != (str(OPEN_FILES_LIMIT), str(OPEN_FILES_LIMIT)):
            problems.append(f"the updater ran with a limit of open files {limit}, not {OPEN_FILES_LIMIT}")
        problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(new))], 0, built.values)
        problems += built.all_new()
        problems += [f"left in the game: {rel}" for rel in left_behind(built.game)[:4]]
    finally:
        if not ctx.session.failed and not ctx.keep:
            shutil.rmtree(prefix.parent, ignore_errors=True)
    return problems, f"{len(new)} built files under a limit of {limit and '/'.join(limit)} open files, at most " \
                     f"{most} descriptors seen in the updater: {captions(events)}; exit {faults.exit_code(events)}"


PROTECTED_FILES = 200


def play_read_only_last(ctx, slug):
    """A read-only game file last of 200: refused before anything is written without readonly,
    and a No to its prompt with it; either way the game as it was and no copy-failure box."""
    problems, figures = [], []
    for tag, extra, answers, wanted in (
            ("refused", [], [["OK"], ["OK"]],
             lambda stage, last: [cause(CHECK_PROTECTED, stage.windows(last))]),
            ("declined", ["readonly 1"], [["OK"], ["NO"], ["OK"]],
             lambda stage, last: [e2e.yes_no(e2e.READ_ONLY_PROMPT, last), e2e.ok(DECLINED)])):
        stage = desktop.Stage(ctx, slug + tag[0], {f"f{i:03d}.dat": desktop.new_content(f"f{i:03d}.dat")
                                                   for i in range(PROTECTED_FILES)}, extra)
        last = stage.walk[-1]
        # Wine calls a file without write permission read-only, as Windows' attribute would.
        (stage.install_host / last).chmod(0o444)
        before = faults.snapshot(stage.install_host)
        events, found = stage.run(answers, timeout_ms=180000)
        found += expect(events, [e2e.ok_cancel(e2e.CONFIRM)] + wanted(stage, last), 4, stage.values)
        found += [f"a box says the game is broken: {b['caption']}" for b in e2e.recorded_boxes(events)
                  if BROKEN_GAME in b["text"]]
        found += unchanged(before, stage)
        problems += [f"{tag}: {p}" for p in found]
        figures.append(f"{tag}: {captions(events)}, exit {faults.exit_code(events)}")
    return problems, f"{PROTECTED_FILES} files, the last read-only; " + "; ".join(figures)


def play_info_put_back(ctx, slug):
    """A committed update whose info.txt was swapped for another (a mutex of its own) before the
    run and put back while the confirmation waits: the settings read are checked, not the file."""
    old = {f"f{i:02d}.dat": f"old {i}\r\n".encode() for i in range(20)}
    built = build_update(ctx, slug, old, {rel: data.replace(b"old", b"new") for rel, data in old.items()},
                         ["--mutex", f"W{slug}-mutex"])
    info = built.out / "info.txt"
    shipped = info.read_bytes()
    swapped = shipped.replace(f"W{slug}-mutex".encode(), f"W{slug}-other".encode())
    assert swapped != shipped
    info.write_bytes(swapped)
    before = faults.snapshot(built.game)
    go = built.base / "go"
    lines = built.lines(120000, answers=[["OK", f"wait_for={harness.wine_path(go)}"], ["OK"]])
    ctx.session.hold_desktop(ctx.build_dir)
    run = faults.DriverRun(ctx.session, ctx.build_dir, built.base, [lines])
    try:
        box = run.wait(lambda e: e["ev"] == "box" and e["proc"] == 0)
        problems = [] if box and box["caption"] == e2e.CONFIRM[0] else [f"no confirmation came: {box}"]
        info.write_bytes(shipped)
    finally:
        go.touch()
        code, rounds = run.finish()
    events = rounds[0]
    problems += ([] if code == 0 else [f"driver exit code {code}"]) + e2e.driver_problems(events)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), cause(PAYLOAD_DAMAGED, "info.txt")], 9, built.values)
    problems += [f"the game changed: {line}" for line in faults.differences(before, faults.snapshot(built.game))]
    return problems, f"info.txt swapped before the run, put back at the confirmation: {captions(events)}; " \
                     f"exit {faults.exit_code(events)}"


def play_close_posted(ctx, slug):
    stage = desktop.make_long(ctx, slug)
    events, problems = stage.run([["OK"], ["OK"]], [["post_close", m, when] for m, when in CLOSES])
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(stage.files))], 0, stage.values)
    problems += stage.all_new()
    posted = [e for e in events if e["ev"] == "close_posted"]
    checks = [e for e in events if e["ev"] == "close_check" and e["at"] == "500ms"]
    end = next((e for e in events if e["ev"] == "close_check" and e["at"] == "end"), None)
    if len(posted) != len(CLOSES) or not all(p["ok"] and p["visible"] for p in posted):
        problems.append(f"close requests posted: {posted}")
    for check in checks:
        if not check["present"]:
            problems.append(f"the copy was over before the check of request {check['n']} (raise --files)")
        elif not check["visible"]:
            problems.append(f"the progress window was hidden {check['after_ms']} ms after request {check['n']}")
    if len(checks) != len(posted):
        problems.append(f"{len(checks)} checks for {len(posted)} requests")
    if end is None or not end["visible"] or end["hidden_seen"] or end["why"] != "window gone":
        problems.append(f"at the end of the copy: {end}")
    where = ", ".join(f"{p['message']} at t={p['t']} ms ({p['label'][:12]!r})" for p in posted)
    return problems, f"{len(stage.files)} files; {where}; end: {end and {k: end[k] for k in ('visible', 'why')}}"


Row = desktop.Row

ROWS = [
    Row("rights/limited-relaunch", play_limited_relaunch),
    Row("rights/full-token-refused", play_full_token_refused),
    Row("rights/forged-elevated", play_forged_elevated),
    Row("rights/relaunch-applies", play_relaunch_applies),
    Row("check/in-use-last-of-1000", play_in_use_last),
    Row("check/disk-too-small", play_disk_too_small),
    Row("check/room-for-one-draft", play_room_for_one_draft),
    Row("check/missing-folder", play_missing_folder, ("ja_JP", "en_US")),
    Row("check/path-too-long", play_path_too_long, ("ja_JP", "en_US")),
    Row("check/path-at-limit", play_path_at_limit),
    Row("checked-is-copied", play_checked_is_copied),
    Row("window/close-posted", play_close_posted),
    Row("killed/while-drafting", play_killed_drafting),
    Row("checked/added-during-copy", play_added_during_copy),
    Row("checked/info-put-back", play_info_put_back),
    Row("protected/read-only-last", play_read_only_last),
    Row("open-files/many-under-limit", play_many_files_few_handles),
]

# The rows whose update the preflight tool builds.
BUILT_ROWS = (play_checked_is_copied, play_added_during_copy, play_info_put_back, play_many_files_few_handles)


@dataclass
class Context:
    session: object
    build_dir: Path
    files: int
    host_tool: Path
    many: int = MANY_FILES
    keep: bool = False
    figures: list = field(default_factory=list)


def host_tool(path):
    """The Linux build of the preflight tool, built when missing (as the preflight suites do)."""
    path = Path(path)
    if not path.exists():
        with harness.build_lock(path.parents[2]):
            subprocess.run(["cmake", "--build", str(path.parents[2]), "-j2", "--target", "preflight"],
                           cwd=harness.ROOT, check=True, stdout=subprocess.DEVNULL)
    return path


def main():
    parser = desktop.row_arguments(__doc__)
    parser.add_argument("--files", type=int, help=f"files in window/close-posted's copy (default {FILES})")
    parser.add_argument("--many-files", type=int,
                        help=f"files in open-files/many-under-limit's update (default {MANY_FILES})")
    parser.add_argument("--host-tool", default=str(harness.ROOT / "build" / "host" / "tools" / "preflight" / "preflight"),
                        help="the Linux build of the preflight tool, built when missing")
    args = parser.parse_args()

    started = time.monotonic()
    arch, why = harness.choose_arch(args.arch)
    print(f"whole-write: {arch}: {why}", flush=True)
    files = args.files or FILES
    chosen, locales = desktop.chosen_rows(ROWS, args)
    if not chosen or not locales:
        print("whole-write: no row matches")
        print("0 passed, 0 failed, 0 skipped")
        return 0
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"whole-write: {m}", flush=True))
    tool = host_tool(args.host_tool) if any(r.play in BUILT_ROWS for r in chosen) else None
    counts, figures = desktop.play_rows("whole-write", arch, chosen, locales,
                                        lambda session: Context(session, build_dir, files, tool, args.many_files or MANY_FILES,
                                                                        args.keep), "wx", args.keep)
    print("whole-write: figures")
    for line in figures:
        print(f"  {line}")
    print(f"whole-write: {arch}, {len(figures)} rows, {time.monotonic() - started:.1f} s in all")
    print(f"{counts['PASS']} passed, {counts['FAIL']} failed, {counts['SKIP']} skipped")
    return 1 if counts["FAIL"] or not counts["PASS"] else 0


if __name__ == "__main__":
    sys.exit(main())
