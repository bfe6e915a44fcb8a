#!/usr/bin/env python3
"""The updater as the desktop sees it while it copies: update.exe under Wine, driven by e2e_driver.exe.

    python3 tests/e2e/run_desktop.py [--build-dir DIR] [--arch auto|win32|win64] [-k FILTER]...
                                     [--keep] [--locale ja_JP|en_US ...] [--files N]

Rows (each under ja_JP, those marked so under en_US too, each locale in its own Wine session):

  hung/copy                  IsHungAppWindow asked of the progress window every 30 ms through a
                             copy of thousands of small files: never TRUE; exit 0, every file new.
  hung/prompt-waits          the same with a read-only game file late in the walk, its prompt left
                             up 6 s, then Yes: never TRUE while it waits either.
  end-session/during-copy    wineboot --end-session (no --force) during the copy: refused at once,
                             no end-task dialog; the copy goes on to exit 0, every file new.
  type-ahead/keys-during-copy  Alt+F4, then Enter, pressed as a keyboard does (SendInput, the
                             progress window in the foreground) during the copy, a read-only prompt
                             later in the walk: the progress window stays shown, and the prompt is
                             still up 1.5 s after it appeared; No, then the box saying the update
                             stopped, exit 4, the game as installed (no draft left).
  type-ahead/enter-between-prompts  a read-only and hidden file: Enter pressed again just as the
                             read-only prompt is answered must not answer the hidden prompt that
                             follows at once (no look at the messages between the two); No to it
                             stops the update as above.
  refused/in-use             a game file another program holds open without sharing: found before
                             the first write, the box naming the cause and the file, saying the
                             game's files were not changed, no copy-failure box, exit 4, every file
                             as installed. (A file refused by the system and a disk too small are
                             rows of run_whole_write.py.)

The long copies are thousands of files generated at run time (fewer through qemu-user, where
every file costs several times more), and a row fails when its copy lasted less than
MIN_COPY_MS: the desktop calls a window hung after 5 s without a look at its messages, so a
shorter copy proves nothing. The last lines give one figure per row (polls, hung answers, the
session end's return time).
"""

import argparse
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import run_e2e as e2e  # noqa: E402
import run_faults as faults  # noqa: E402

# A copy shorter than this cannot show a thread that looks at no message during it: the desktop
# waits 5 s before it calls a window hung.
MIN_COPY_MS = 7000
# Files in a long copy: each costs about 1 ms under Wine natively and several times that through
# qemu-user; both give a copy of about 10 s or more.
FILES_NATIVE = 10000
FILES_QEMU = 1600
FOLDERS = 8
PROMPT_WAIT_MS = 6000  # how long the read-only prompt is left up in hung/prompt-waits
KEY_AFTER_MS = 1500  # the key, and the session end, this long after the progress window appeared
ALIVE_AFTER_MS = 1500  # the type-ahead prompt must still be up this long after it appeared


def new_content(rel):
    return f"{rel} version 1.1\r\n".encode() * (4 + len(rel) % 7)


def old_content(rel):
    return f"{rel} version 1.0\r\n".encode() * 3


class Stage:
    """One row's working folder (info.txt, the update) and game folder, registry key."""

    def __init__(self, ctx, slug, files, info_extra=(), install_root=None):
        self.ctx = ctx
        self.slug = slug
        self.dir = ctx.session.root / "desktop" / slug
        self.work = self.dir / "work"
        self.install_root = install_root or (ctx.session.drive_c / "games" / slug)
        self.install_host = self.install_root / "game"
        self.install = f"C:\\games\\{slug}\\game"
        self.values = {"reg": f"D{slug}", "install": self.install, "short": self.install}
        self.files = files  # relative path -> new content
        self.installed = {rel: old_content(rel) for rel in files}
        self.install_host.mkdir(parents=True)
        e2e.write_tree(self.install_host, self.installed)
        e2e.write_tree(self.work / "upd", files)
        e2e.write_info(self.work, ["reg {reg}", "dir upd", "result on", f"copyNumber {len(files)}"]
                       + list(info_extra), self.values)
        # Wine lists a folder in name order, and the update's folders hold files only.
        self.walk = sorted(files)

    def windows(self, rel):
        return self.install + "\\" + rel.replace("/", "\\")

    def run(self, answers, extra=(), timeout_ms=180000, env=None):
        lines = harness.scenario_head(self.ctx.build_dir / "update.exe", self.work, timeout_ms,
                                      ("HKLM", f"Software\\kiv\\{self.values['reg']}", self.install))
        lines += [list(line) for line in extra]
        lines += [["box"] + list(answer) for answer in answers]
        scenario = self.dir / "scenario.txt"
        trace = self.dir / "trace.jsonl"
        harness.write_scenario(scenario, lines)
        code, events = harness.run_driver(self.ctx.session, self.ctx.build_dir, scenario, trace, timeout_ms, env=env)
        problems = [] if code == 0 else [f"driver exit code {code}"]
        return events, problems + e2e.driver_problems(events)

    def states(self):
        """Each file of the update in walk order: new, old or other."""
        out = []
        for rel in self.walk:
            path = self.install_host / rel
            data = path.read_bytes() if path.exists() else None
            out.append((rel, "new" if data == self.files[rel] else "old" if data == self.installed[rel]
                        else "other"))
        return out

    def all_new(self):
        wrong = [(rel, s) for rel, s in self.states() if s != "new"]
        return [] if not wrong else [f"{len(wrong)} of {len(self.files)} files not new, first {wrong[:3]}"]

    def new_until(self, failed, cut_short=False):
        """The files before the failed one new, it and every later one as installed (the failed one
        may be cut short where its copy ran out of room)."""
        problems = []
        for rel, state in self.states():
            want = "new" if rel < failed else "old"
            if state != want and not (cut_short and rel == failed and state == "other"):
                problems.append(f"{rel} is {state}, expected {want}")
        return problems[:4] + ([f"... {len(problems) - 4} more"] if len(problems) > 4 else [])

    def leftovers(self):
        """Files in the game's folder besides the game's own: a draft, a kept old file or the
        journal that the run should have removed."""
        extra = sorted(rel for rel in (p.relative_to(self.install_host).as_posix()
                                       for p in self.install_host.rglob("*") if p.is_file())
                       if rel not in self.installed)
        return [f"left in the game's folder: {extra[:3]}" + (f" and {len(extra) - 3} more" if len(extra) > 3 else "")
                ] if extra else []

    def as_installed(self):
        """Stopped before the game changed: every file as installed, nothing left beside them."""
        return self.new_until("") + self.leftovers()


def make_long(ctx, slug, info_extra=()):
    """A long copy: ctx.files small files spread over FOLDERS folders, each an older version in the game."""
    per = (ctx.files + FOLDERS - 1) // FOLDERS
    files = {rel: new_content(rel) for rel in (f"d{i // per:02d}/f{i:05d}.dat" for i in range(ctx.files))}
    return Stage(ctx, slug, files, info_extra)


def protect(stage, rel):
    """Driver lines that make rel read-only and hold it open until the prompt is answered: the
    prompt comes from the attributes, before anything opens the game's file."""
    return [["attrib", stage.windows(rel), "R"], ["hold_file", stage.windows(rel)],
            ["attrib_after", stage.windows(rel)]]


def late_file(stage):
    return stage.walk[len(stage.walk) * 85 // 100]


def exit_code(events):
    return faults.exit_code(events)


def event(events, kind):
    return next((e for e in events if e["ev"] == kind), None)


def box_at(events, n):
    return next((e for e in events if e["ev"] == "box" and e["proc"] == 0 and e["n"] == n), None)


def expect(events, boxes, code, values):
    problems = faults.expect_boxes(events, boxes, values)
    if exit_code(events) != code:
        problems.append(f"exit code {exit_code(events)}, expected {code}")
    return problems


def label_before(events, t):
    """The progress window's last label change before t: (label, its time)."""
    changes = [e for e in events if e["ev"] == "progress" and e.get("proc") == 0 and e.get("label") and e["t"] <= t]
    return (changes[-1]["label"], changes[-1]["t"]) if changes else (None, None)


def after_last_file_ms(events, watch):
    """From the last file's label (the drafts over) to the progress window's end: the commit
    and the cleaning up, during which the label stands still."""
    label, at = label_before(events, watch.get("window_until", 0))
    return watch["window_until"] - at if label and label.startswith("copy:") else None


def hung_problems(events, problems, waited_ms=0):
    """The window never called hung, watched through a copy long enough to have shown it. A copy
    too short is named only when nothing else failed: a copy cut short fails for its own reason."""
    watch = event(events, "hung_watch")
    if watch is None:
        return ["no hung_watch in the trace"], {}
    figures = {"polls": watch["polls"], "hung": watch["hung"], "longest_hung_ms": watch["longest_hung_ms"],
               "window_ms": watch["window_ms"], "after_last_file_ms": after_last_file_ms(events, watch)}
    found = []
    if watch["hung"]:
        label, at = label_before(events, watch["first_hung_t"])
        found.append(f"IsHungAppWindow TRUE {watch['hung']} times of {watch['polls']}, the longest run "
                     f"{watch['longest_hung_ms']} ms, first at t={watch['first_hung_t']} ms (the label then "
                     f"{label!r}, shown since t={at} ms; the window ended at t={watch['window_until']} ms)")
    copy_ms = watch["window_ms"] - waited_ms
    if copy_ms < MIN_COPY_MS and not problems + found:
        found.append(f"the copy lasted {copy_ms} ms, under {MIN_COPY_MS} ms: too short to show a hung "
                     f"window (raise --files)")
    if watch["polls"] < copy_ms // (watch["interval_ms"] * 10):
        found.append(f"only {watch['polls']} polls in {watch['window_ms']} ms")
    return found, figures


def hung_figure(f):
    if not f:
        return "no watch"
    return (f"{f['polls']} polls over {f['window_ms'] / 1000:.1f} s of progress window, {f['hung']} hung"
            + (f" (longest {f['longest_hung_ms']} ms)" if f["hung"] else "")
            + (f"; {f['after_last_file_ms'] / 1000:.1f} s from the last file's label to the window's end"
               if f.get("after_last_file_ms") is not None else ""))


# ---- The rows ------------------------------------------------------------------------------------

def play_hung_copy(ctx, slug):
    stage = make_long(ctx, slug)
    events, problems = stage.run([["OK"], ["OK"]], [["watch_hung"]])
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(stage.files))], 0, stage.values)
    problems += stage.all_new() + stage.leftovers()
    hung, figures = hung_problems(events, problems)
    problems += hung
    return problems, f"{len(stage.files)} files; {hung_figure(figures)}"


def play_hung_prompt(ctx, slug):
    stage = make_long(ctx, slug, ["readonly 1"])
    late = late_file(stage)
    events, problems = stage.run([["OK"], ["YES", f"wait_ms={PROMPT_WAIT_MS}", "release_files"], ["OK"]],
                                 [["watch_hung"], *protect(stage, late)])
    prompt = e2e.yes_no(e2e.READ_ONLY_PROMPT, late.replace("/", "\\"))
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), prompt, e2e.report(len(stage.files))], 0, stage.values)
    alive = event(events, "box_alive")
    if not alive or not alive["alive"] or alive["after_ms"] < PROMPT_WAIT_MS:
        problems.append(f"the prompt did not wait {PROMPT_WAIT_MS} ms for its answer: {alive}")
    watch = event(events, "hung_watch") or {}
    shown = box_at(events, 2)
    if shown and watch.get("window_until", 0) < shown["t"] + PROMPT_WAIT_MS:
        problems.append("the watch ended before the prompt had waited")
    attributes = event(events, "attributes") or {}
    if attributes.get("readonly") is not False:
        problems.append(f"{late} still read-only after Yes: {attributes}")
    problems += stage.all_new() + stage.leftovers()
    hung, figures = hung_problems(events, problems, waited_ms=alive["after_ms"] if alive else 0)
    problems += hung
    return problems, f"{len(stage.files)} files, prompt up {alive['after_ms'] if alive else '?'} ms; " \
                     f"{hung_figure(figures)}"


def play_end_session(ctx, slug):
    stage = make_long(ctx, slug)
    events, problems = stage.run([["OK"], ["OK"]], [["watch_hung"], ["end_session", f"after_ms={KEY_AFTER_MS}"]])
    # wineboot ends each process that lets the session end before it reaches one that refuses:
    # the desktop holder may be among them, and the next run starts another.
    holder_ended = ctx.session.holder is not None and ctx.session.holder.poll() is not None
    if holder_ended:
        ctx.session.holder = None
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.report(len(stage.files))], 0, stage.values)
    problems += stage.all_new() + stage.leftovers()
    hung, figures = hung_problems(events, problems)
    problems += hung
    end = event(events, "end_session")
    base = event(events, "wineboot_baseline") or {}
    watch = event(events, "hung_watch") or {}
    if end is None:
        problems.append("no end_session in the trace (was the driver ended with the session?)")
        return problems, "wineboot: no result"
    if not end["ended"]:
        problems.append("wineboot --end-session did not return")
    elif end["returned_ms"] >= 5000:
        problems.append(f"wineboot --end-session took {end['returned_ms']} ms: past its 5 s wait for an answer")
    if end["window_seen"]:
        problems.append(f"wineboot showed a window ({end.get('window_title')!r}) "
                        f"{end.get('window_after_ms')} ms after it started")
    if end["ended"] and end["t"] + end["returned_ms"] > watch.get("window_until", 0):
        problems.append("wineboot returned only once the progress window was gone (the copy over, or the "
                        "updater ended)")
    if end["ended"] and end["code"] == 0:
        problems.append("wineboot --end-session exit code 0: the session end was not refused")
    figure = (f"wineboot --end-session returned in {end.get('returned_ms', '-')} ms (exit {end.get('code', '-')}; "
              f"wineboot --help {base.get('ms', '?')} ms), no end-task dialog" if not end["window_seen"] else
              f"wineboot showed a window after {end.get('window_after_ms')} ms")
    return problems, (f"{len(stage.files)} files; {figure}; {hung_figure(figures)}"
                      + ("; the desktop holder was ended by wineboot" if holder_ended else ""))


def play_type_ahead(ctx, slug):
    stage = make_long(ctx, slug, ["readonly 1"])
    late = late_file(stage)
    events, problems = stage.run([["OK"], ["NO", f"wait_ms={ALIVE_AFTER_MS}"], ["OK"]],
                                 [["watch_hung"], *protect(stage, late),
                                  ["send_key", "ALT+F4", f"after_ms={KEY_AFTER_MS}"],
                                  ["send_key", "RETURN", f"after_ms={KEY_AFTER_MS + 1000}"]])
    prompt = e2e.yes_no(e2e.READ_ONLY_PROMPT, late.replace("/", "\\"))
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), prompt, e2e.ok(e2e.DECLINED)], 4, stage.values)
    keys = [e for e in events if e["ev"] == "key_sent"]
    key = keys[-1] if keys else None  # Enter
    shown = box_at(events, 2)
    alive = event(events, "box_alive")
    if len(keys) != 2:
        problems.append(f"{len(keys)} of the 2 keys sent")
    for sent in keys:
        if sent["inputs"] != (4 if sent["alt"] else 2) or not sent["foreground_is_progress"] or sent["box_up"]:
            problems.append(f"a key did not go to the progress window in the foreground: {sent}")
        if shown and sent["t"] >= shown["t"]:
            problems.append(f"a key went at t={sent['t']} ms, after the prompt appeared at t={shown['t']} ms")
    # Alt+F4 closes a window whose thread hands it the key: the copy would go on unseen.
    hidden = [e for e in events if e["ev"] == "progress" and keys and e["t"] > keys[0]["t"]
              and (not shown or e["t"] < shown["t"]) and not (e["present"] and e["visible"])]
    if hidden:
        problems.append(f"the progress window was hidden or gone during the copy after Alt+F4: {hidden[0]}")
    if not alive or not alive["alive"]:
        problems.append(f"the prompt was answered before the driver answered it (by the key?): {alive}")
    attributes = event(events, "attributes") or {}
    if attributes.get("readonly") is not True:
        problems.append(f"{late} lost its read-only bit after No: {attributes}")
    # The files drafted before the prompt are not put in place: the game is as installed.
    problems += stage.as_installed()
    hung, figures = hung_problems(events, problems, waited_ms=alive["after_ms"] if alive else 0)
    problems += hung
    where = (f"Alt+F4 at t={keys[0]['t']} ms, Enter at t={key['t']} ms ({key['label']!r}), prompt at t={shown['t']} ms"
             if len(keys) == 2 and shown else "-")
    return problems, f"{len(stage.files)} files; {where}; {hung_figure(figures)}"


SMALL = {f"{c}.dat": f"new {c}\r\n".encode() * 20 for c in "abcde"}
REFUSED = "c.dat"


def play_between_prompts(ctx, slug):
    """Enter pressed twice, the second press as the read-only prompt closes: the hidden prompt of
    the same file, which comes next with no look at the messages between, must not take it."""
    stage = Stage(ctx, slug, SMALL, ["readonly 1"])
    path = stage.windows(REFUSED)
    events, problems = stage.run([["OK"], ["YES", "key_after=RETURN"], ["NO", f"wait_ms={ALIVE_AFTER_MS}"], ["OK"]],
                                 [["attrib", path, "RH"], ["hold_file", path], ["attrib_after", path]], timeout_ms=60000)
    problems += expect(events, [e2e.ok_cancel(e2e.CONFIRM), e2e.yes_no(e2e.READ_ONLY_PROMPT, REFUSED),
                                e2e.yes_no(e2e.HIDDEN_PROMPT, REFUSED), e2e.ok(e2e.DECLINED)], 4, stage.values)
    key = next((e for e in events if e["ev"] == "answer" and "key_after_vk" in e), None)
    alive = event(events, "box_alive")
    if key is None or key["key_inputs"] != 2:
        problems.append(f"the key was not pressed after the answer: {key}")
    if not alive or not alive["alive"]:
        problems.append(f"the hidden prompt was answered before the driver answered it (by the key?): {alive}")
    if problems and key and key.get("key_after_ms", 0) > 10:
        # The updater shows the next prompt some tens of ms after the answer: a key this late may
        # have come while it was already up, which no drop before it can catch.
        problems.append(f"the key went {key['key_after_ms']} ms after the answer (a busy machine): this run "
                        "does not show whether the prompt drops what came before it")
    attributes = event(events, "attributes") or {}
    if (attributes.get("readonly"), attributes.get("hidden")) != (True, True):
        problems.append(f"{REFUSED} lost its bits after No: {attributes}")
    problems += stage.as_installed()
    return problems, f"Enter pressed with the answer to the read-only prompt; the hidden prompt still up after " \
                     f"{alive['after_ms'] if alive else '?'} ms"


# Found before the first write: the cause's box ends with this line, and nothing of the game changed.
UNCHANGED = "\nゲームのファイルは変更していません"
def refused_checks(stage, events, cause):
    """The cause box alone, found before the first write (the file named), exit 4, and every file
    of the game as installed."""
    path = stage.windows(REFUSED)
    boxes = e2e.recorded_boxes(events)
    problems = []
    if [b["caption"] for b in boxes] != [e2e.CONFIRM[0], cause[0]]:
        problems.append(f"boxes: {[b['caption'] for b in boxes]}, expected {[e2e.CONFIRM[0], cause[0]]}")
    elif boxes[1] != e2e.warning((cause[0], cause[1].replace("{path}", path) + UNCHANGED)):
        problems.append(f"cause box: {boxes[1]}, expected the text {cause[1] + UNCHANGED!r} with {path}, OK and the "
                        "warning icon")
    if exit_code(events) != 4:
        problems.append(f"exit code {exit_code(events)}, expected 4")
    return problems + stage.new_until("")


def play_in_use(ctx, slug):
    stage = Stage(ctx, slug, SMALL)
    events, problems = stage.run([["OK"], ["OK"], ["OK"]], [["hold_file", stage.windows(REFUSED)]], timeout_ms=60000)
    problems += refused_checks(stage, events, e2e.CAUSE_IN_USE)
    return problems, "held: " + " → ".join(b["caption"] for b in e2e.recorded_boxes(events))


@dataclass
class Row:
    name: str
    play: Callable
    locales: tuple = ("ja_JP",)


ROWS = [
    Row("hung/copy", play_hung_copy),
    Row("hung/prompt-waits", play_hung_prompt),
    Row("end-session/during-copy", play_end_session),
    Row("type-ahead/keys-during-copy", play_type_ahead),
    Row("type-ahead/enter-between-prompts", play_between_prompts, ("ja_JP", "en_US")),
    Row("refused/in-use", play_in_use, ("ja_JP", "en_US")),
]


@dataclass
class Context:
    session: object
    build_dir: Path
    files: int
    figures: list = field(default_factory=list)


def play_rows(label, arch, chosen, locales, make_context, letters, keep):
    """Plays each chosen row under each of its locales, one Wine session a locale, each row twice at
    most (harness.attempt_twice), on folders named by letters[0] (letters[1] for a second attempt)
    and the row's index. Returns the counts of PASS, FAIL and SKIP and one figure line a row."""
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    figures = []
    for locale in locales:
        with harness.suite_session(arch, label, locale=locale, keep=keep) as session:
            ctx = make_context(session)
            for index, row in enumerate(chosen):
                if locale not in row.locales:
                    continue
                name = row.name + ("" if locale == "ja_JP" else f" [{locale}]")
                row_started = time.monotonic()
                outcome = {}

                def attempt(n, row=row, index=index):
                    slug = f"{letters[0] if n == 1 else letters[1]}{index:02d}"  # a second attempt: fresh folders
                    try:
                        outcome["problems"], outcome["figure"] = row.play(ctx, slug)
                        outcome["status"] = "FAIL" if outcome["problems"] else "PASS"
                    except faults.Skip as why_skipped:
                        outcome.update(problems=[], figure=f"skipped: {why_skipped}", status="SKIP")
                    except Exception as error:  # a broken row must not hide the others
                        outcome.update(problems=[f"{type(error).__name__}: {error}"], figure="-", status="FAIL")
                    return outcome["problems"]

                _, notes = harness.attempt_twice(session, attempt)
                seconds = time.monotonic() - row_started
                status = outcome["status"]
                counts[status] += 1
                session.failed = session.failed or status == "FAIL"
                if status == "SKIP":
                    print(f"SKIP {name} ({outcome['figure']})", flush=True)
                else:
                    harness.report_case(name, seconds, outcome["problems"], notes=notes)
                figures.append(f"{name} ({seconds:.1f} s): {outcome['figure']}")
    return counts, figures


def row_arguments(description):
    """The options every suite of rows takes (scripts/e2e.sh passes the same to each)."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", help='build directory ("{arch}" stands for the preset); default build/e2e-<arch>')
    parser.add_argument("--arch", choices=["auto", "win32", "win64"], default="auto")
    parser.add_argument("-k", dest="filters", action="append", default=[],
                        help="run only rows whose name contains this (may be given several times)")
    parser.add_argument("--keep", action="store_true", help="keep the prefix and the traces")
    parser.add_argument("--locale", action="append", choices=sorted(harness.LOCALES),
                        help="run only under these locales (default: each row's own)")
    parser.add_argument("--long", action="store_true", help="taken for scripts/e2e.sh; every row runs in either form")
    return parser


def chosen_rows(rows, args):
    """The rows -k names (all without it), and the locales they run under that --locale allows."""
    chosen = [r for r in rows if not args.filters or any(f in r.name for f in args.filters)]
    locales = [loc for loc in harness.LOCALES if any(loc in r.locales for r in chosen)
               and (not args.locale or loc in args.locale)]
    return chosen, locales


def main():
    parser = row_arguments(__doc__)
    parser.add_argument("--files", type=int, help="files in a long copy (default by route)")
    args = parser.parse_args()

    started = time.monotonic()
    arch, why = harness.choose_arch(args.arch)
    print(f"desktop: {arch}: {why}", flush=True)
    files = args.files or (FILES_QEMU if harness.timeout_scale > 1 else FILES_NATIVE)
    chosen, locales = chosen_rows(ROWS, args)
    if not chosen or not locales:
        print("desktop: no row matches")
        print("0 passed, 0 failed, 0 skipped")
        return 0
    build_dir = harness.build(arch, args.build_dir, log=lambda m: print(f"desktop: {m}", flush=True))
    counts, figures = play_rows("desktop", arch, chosen, locales, lambda session: Context(session, build_dir, files),
                                "de", args.keep)
    print("desktop: figures")
    for line in figures:
        print(f"  {line}")
    print(f"desktop: {arch}, {len(figures)} rows, {files} files a long copy, "
          f"{time.monotonic() - started:.1f} s in all")
    print(f"{counts['PASS']} passed, {counts['FAIL']} failed, {counts['SKIP']} skipped")
    return 1 if counts["FAIL"] or not counts["PASS"] else 0


if __name__ == "__main__":
    sys.exit(main())
