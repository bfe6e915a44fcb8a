#!/usr/bin/env python3
"""Benchmarks of the update copy under Wine, side by side in one run, plus the native
micro-benchmarks of the readers.

    bash scripts/bench.sh [--rounds N] [--smoke] [--startup-only] [--arch auto|win32|win64] [--doc FILE]
                          [--keep] [--trees s4k,b1m,m1k] [--variants upd,floor,...] [--byte-string-install]
                          [--calls] [--pool RUN_JSON...]

Trees are generated at run time in a private Wine prefix (nothing is committed):
  s4k  2,000 files of 4 KiB in 20 folders
  b1m  200 files of 1 MiB in 1 folder
  m1k  20,000 files of 1 KiB in 200 folders
Each is copied over an identical copy of itself. Every round runs every variant once, in an
order rotated from round to round, so that load from other processes falls on all variants:
  upd      update.exe through the end-to-end driver (copy phase: the confirmation's answer to the
           final report box, from the driver's trace; whole: process start to exit)
  floor    bench_floor.exe through the same driver: the same box, dialog, walk, progress
           update and final box, and each file drafted beside the game (read once, hashed as
           written, flushed) and renamed into place after the walk under a flushed journal, as a
           conformant run must; nothing else
  bare     bench_floor.exe --bare: the walk and CopyFileA alone
  xcopy    Wine's xcopy /E /Y
  cp       native cp -r outside Wine
  floor-tb the floor with its bars left to the theme (no SetWindowTheme), as the updater drew
           them before: what the classic bars save
  upd-rec  update.exe committed to a payload record of the tree (update.record beside info.txt, its
           digest in the program, as the builder makes them): each draft checked against it
  floor-hash bench_floor.exe --hash: the same files read and hashed through the same system API,
           each named in the label and the messages retrieved: the least work of that check
  upd-nt, floor-nt   the same with the prefix's theme switched off (ThemeActive "0")
  upd-q, floor-q     (only when named in --variants) the updater and the floor with the driver
           watching only whether the progress window is there: no message of the driver's to
           answer during the copy
Each driven run also reports rchar and wchar: the bytes its Wine process read and wrote through
the host's system calls (/proc/<pid>/io), Wine's start-up included.
Start-up: process start to the first box, update.exe without info.txt against bench_one_box.exe
and two steps between them (the warning icon; comctl32 imported), also with the theme off.
--variants runs only the copy variants named, without start-up rounds or micro-benchmarks: a
long tree's rounds of the pairs that matter fit in an hour. Every table also gives the median of
the ratios taken round by round: the two runs of a round are minutes apart at most, so the
machine's slow drift over a long run moves both alike.
--smoke runs one round over a tiny tree and no micro-benchmarks, for CI: it checks that every
variant runs and copies every file.

--byte-string-install runs the copy rounds under en_US (code page 1252) on a game that a
byte-string installer put there: the update's folders and files have Japanese names, the game
folder and the registry key hold them in their code page 1252 forms ("データ" as "ƒf[ƒ^"), and
update.exe writes each file under the name the game folder holds. The floor, the bare walk, xcopy
and cp copy a source already named in those forms over the game: the least work that copy can be.

--calls counts, instead of timing, what each program asks of Wine per file: the updater, the
floor, the committed updater and the hashing floor run once each over two small trees (50 and 150
files of 4 KiB) under Wine's relay trace (WINEDEBUG=+relay); the growth of each process's call
count from one tree to the other, divided by the 100 files added, is its calls per file, in all
and of its own code by function. Unlike time, the counts do not move with the machine's load.

--pool RUN_JSON... runs nothing: it pools the round-by-round ratios of the pairs over saved runs
(build/bench-<arch>/bench-results/*.json) into one table, with each mean's standard error.

--builder measures the publisher's update builder instead, natively (no Wine): on a generated
pair of game folders, 20,000 files and 1 GiB each with 5% of the files changed (two in three in
place, one in three in size), `preflight build OLD NEW OUT` (preset bench: optimised, no
sanitizers) against the work it cannot avoid, `diff -rq OLD NEW` plus `cp --parents` of the
changed files, in interleaved rounds with warm page cache; and in the same rounds `preflight pack`
of the update built once from that pair against Info-ZIP's `zip -r -9 -X` of the same folder.
--builder --smoke does one round on 200 files.
"""

import argparse
import collections
import datetime
import hashlib
import json
import math
import ntpath
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of caches
ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import dll_search  # noqa: E402
import harness  # noqa: E402

THEME_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager"
DRIVER_TIMEOUT_MS = 900000

# name, files, bytes per file, folders
TREES = [("s4k", 2000, 4096, 20), ("b1m", 200, 1 << 20, 1), ("m1k", 20000, 1024, 200)]
SMOKE_TREES = [("smoke", 60, 1024, 3)]

COPY_VARIANTS = ["upd", "upd-rec", "floor", "floor-tb", "floor-hash", "bare", "xcopy", "cp"]
UNTHEMED_VARIANTS = ["upd-nt", "floor-nt"]
# Run only when named in --variants: the updater and the floor with the driver watching only
# whether the progress window is there, never reading it.
QUIET_VARIANTS = ["upd-q", "floor-q"]
# update.exe without info.txt; one box; one box with the warning icon; that and comctl32 imported;
# "-nt": with the prefix's theme switched off.
STARTUP_VARIANTS = ["upd", "one_box", "one_box_icon", "one_box_comctl"]
STARTUP_UNTHEMED = ["upd-nt", "one_box_comctl-nt"]


def log(message):
    print(f"bench: {message}", flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


# ---- Building -------------------------------------------------------------------------------

def build_windows(arch):
    build_dir = harness.build(arch, str(ROOT / "build" / "bench-{arch}"), log=log)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "bench_floor", "bench_one_box",
                    "bench_one_box_icon", "bench_one_box_comctl"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return build_dir


def cmake_build(build_dir, preset, target):
    """Configures build_dir with the preset on first use, then builds the target."""
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", preset, "-B", str(build_dir)], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", target], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def run_micro(build_dir):
    """Google Benchmark over the readers, native and optimised; returns {name: (value, unit)}."""
    cmake_build(build_dir, "bench", "micro_bench")
    log("native micro-benchmarks (the 100,000-token load takes about 20 s)")
    out = subprocess.run([str(build_dir / "micro_bench"), "--benchmark_format=json"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    results = {}
    for bench in json.loads(out)["benchmarks"]:
        if "bytes_per_second" in bench:
            results[bench["name"]] = (bench["bytes_per_second"] / 1e6, "MB/s")
        else:
            results[bench["name"]] = (bench["real_time"], bench["time_unit"])
    return results


# ---- Trees and scenarios ----------------------------------------------------------------------

def make_tree(session, name, files, size, folders, byte_string=False):
    """The update tree under work/upd and an identical install folder under game/. With
    byte_string the names are Japanese, and the install folder and the tree the other copiers take
    (work/upd_sys) hold them in their code page 1252 forms, as a byte-string installer made them."""
    base = session.drive_c / "bench" / name
    work = base / "work"
    source = work / "upd"
    folder_name = (lambda f: f"データ{f:03d}") if byte_string else (lambda f: f"d{f:03d}")
    file_name = (lambda i: f"音楽{i:05d}.dat") if byte_string else (lambda i: f"f{i:05d}.dat")
    rng = random.Random(name)
    block = bytes(rng.getrandbits(8) for _ in range(4096)) * (size // 4096 + 1)
    per_folder = files // folders
    for f in range(folders):
        for folder in (source / folder_name(f),) + ((work / "upd_sys" / harness.cp1252_form(folder_name(f)),)
                                                    if byte_string else ()):
            folder.mkdir(parents=True, exist_ok=True)
            for i in range(per_folder):
                offset = (f * per_folder + i) % 4096
                name_i = file_name(i) if folder.parent == source else harness.cp1252_form(file_name(i))
                (folder / name_i).write_bytes(block[offset:offset + size])
    plain = work / "upd_sys" if byte_string else source
    subprocess.run(["cp", "-r", str(plain), str(base / "game")], check=True)
    install = f"C:\\bench\\{name}\\game"
    company = "ベンチ株式会社" if byte_string else "kiv"
    reg = f"ベンチ{name}" if byte_string else f"Bench{name}"
    subkey = f"Software\\{company}\\{reg}"
    if byte_string:
        subkey = harness.cp1252_form(subkey)
    info_bytes = (("" if not byte_string else f"companyName {company}\r\n") +
                  f"reg {reg}\r\ndir upd\r\ncopyNumber {files}\r\nresult on\r\n").encode("cp932")
    (work / "info.txt").write_bytes(info_bytes)
    out = session.root / f"floor-{name}.txt"
    floor_args = f"{plain.name}\n{install}\n--expected\n{files}\n--out\n{harness.wine_path(out)}\n"
    committed = make_committed(base, work, source, info_bytes)
    (work / "bench_floor.txt").write_text(floor_args)
    return {"name": name, "files": files, "base": base, "work": work, "source": source, "install": install,
            "subkey": subkey, "floor_out": out, "plain": plain, "floor_args": floor_args, "committed": committed}


COMMITMENT_TAG = b"payload commitment, SHA-256, v1\0"
# The progress label's first words: the updater's check ("checking"), and its copy and the floor's
# ("copying" every tenth file).
CHECK_LABELS = ("確認中",)
COPY_LABELS = ("copy:", "コピー中")


def make_committed(base, work, source, info_bytes):
    """work_rec: the same update as the builder makes it, info.txt, update.record and the payload
    (a link to work/upd), for update.exe committed to the record (written by the Bench, which knows
    the build). Returns the record's SHA-256."""
    rec = base / "work_rec"
    rec.mkdir()
    (rec / "info.txt").write_bytes(info_bytes)
    (rec / "upd").symlink_to(source)
    entries = [(b"info.txt", info_bytes)]
    for path in sorted(source.rglob("*")):
        if path.is_file():
            rel = "upd\\" + str(path.relative_to(source)).replace("/", "\\")
            entries.append((rel.encode("cp932"), path.read_bytes()))
    record = b"update record 1\n" + b"".join(b"%d %s %s\n" % (len(data), hashlib.sha256(data).hexdigest().encode(), p)
                                              for p, data in sorted(entries))
    (rec / "update.record").write_bytes(record)
    return hashlib.sha256(record).digest()


class IoWatcher(threading.Thread):
    """Polls /proc for the Wine process whose command line names program (its full path, which
    lies in this run's own folders: another run's programs on the machine are not counted) and
    keeps the largest rchar and wchar it showed: what the program read and wrote through the
    host's calls, Wine's own start-up included (the same for every program of a run, so compared
    between programs)."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.program = harness.wine_path(program)
        self.seen = {}
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.02):
            for entry in os.scandir("/proc"):
                if not entry.name.isdigit():
                    continue
                try:
                    command = Path(entry.path, "cmdline").read_bytes()
                    if self.program.encode() not in command:
                        continue
                    counters = dict(line.split(": ") for line in Path(entry.path, "io").read_text().splitlines())
                except OSError:
                    continue
                read, written = int(counters["rchar"]), int(counters["wchar"])
                old = self.seen.get(entry.name, (0, 0))
                self.seen[entry.name] = (max(old[0], read), max(old[1], written))

    def stop(self):
        self.done.set()
        self.join()

    def totals(self):
        return {"rchar": sum(r for r, _ in self.seen.values()), "wchar": sum(w for _, w in self.seen.values())}


def write_driven_scenario(path, program, workdir, registry=None, boxes=2, quiet=False):
    lines = harness.scenario_head(program, workdir, DRIVER_TIMEOUT_MS)
    if registry:
        lines.append(["reg", "HKLM"] + list(registry))
    if quiet:
        lines.append(["presence_only"])
    lines += [["box", "OK"]] * boxes
    harness.write_scenario(path, lines)


class Bench:
    def __init__(self, session, build_dir):
        self.session = session
        self.build_dir = build_dir
        self.update = build_dir / "update.exe"
        self.floor = build_dir / "bench" / "bench_floor.exe"
        self.one_box = build_dir / "bench" / "bench_one_box.exe"
        self.runs = session.root / "runs"
        self.runs.mkdir(parents=True, exist_ok=True)
        self.counter = 0
        self.env = None  # extra environment of the driven programs (a relay trace's WINEDEBUG)

    def set_theme(self, active):
        code = self.session.run_wine(["reg", "add", THEME_KEY, "/v", "ThemeActive", "/d", "1" if active else "0",
                                      "/f"], timeout=120)
        if code != 0:
            raise RuntimeError(f"reg add ThemeActive failed: {code}")

    def driven(self, program, workdir, registry=None, boxes=2, quiet=False):
        """Runs a program through the driver; returns the trace events. self.last_io: the bytes the
        program's process read and wrote through the host's system calls (/proc/<pid>/io)."""
        self.counter += 1
        scenario = self.runs / f"{self.counter:05d}.txt"
        trace = self.runs / f"{self.counter:05d}.jsonl"
        write_driven_scenario(scenario, program, workdir, registry, boxes, quiet)
        watcher = IoWatcher(program)
        watcher.start()
        try:
            code, events = harness.run_driver(self.session, self.build_dir, scenario, trace, DRIVER_TIMEOUT_MS,
                                              env=self.env)
        finally:
            watcher.stop()
        self.last_io = watcher.totals()
        self.last_log = trace.with_suffix(".log")
        if code != 0:
            raise RuntimeError(f"driver exit {code} for {program}: see {trace}")
        return events

    @staticmethod
    def phase(events):
        """(copy phase ms, whole process ms, exit code, text of the last box)."""
        answers = [e for e in events if e["ev"] == "answer"]
        boxes = [e for e in events if e["ev"] == "box"]
        exit_ = next(e for e in events if e["ev"] == "exit")
        return boxes[1]["t"] - answers[0]["t"], exit_["t"], exit_["code"], boxes[1]["text"]

    def committed_updater(self, tree):
        """update.exe with the tree's record digest in its commitment, in work_rec."""
        target = tree["base"] / "work_rec" / "update.exe"
        if not target.exists():
            program = bytearray(self.update.read_bytes())
            at = program.index(COMMITMENT_TAG) + len(COMMITMENT_TAG)
            program[at:at + 32] = tree["committed"]
            target.write_bytes(bytes(program))
        return target

    @staticmethod
    def first_label(events, prefixes, key="t"):
        """key (the driver's time, or "cpu": the machine's busy time) of the first readable label
        starting with one of prefixes; None when the driver saw none or read no such key."""
        return next((e.get(key) for e in events if e["ev"] == "progress" and e.get("readable")
                     and e.get("label", "").startswith(prefixes)), None)

    @staticmethod
    def busy(events):
        """The machine's processor time over the copy phase (ms), where the driver could read it:
        the work of the program, wineserver, the X server and the driver, which the machine's
        scheduling does not stretch as it stretches wall time."""
        answers = [e for e in events if e["ev"] == "answer"]
        boxes = [e for e in events if e["ev"] == "box"]
        if "cpu" not in answers[0] or "cpu" not in boxes[1]:
            return {}
        return {"cpu": boxes[1]["cpu"] - answers[0]["cpu"]}

    @classmethod
    def check_busy(cls, events):
        """Processor time from the first check label to the first copy label (ms)."""
        checking = cls.first_label(events, CHECK_LABELS, "cpu")
        copying = cls.first_label(events, COPY_LABELS, "cpu")
        return {"cpu_check": copying - checking} if checking is not None and copying is not None else {}

    @classmethod
    def to_first_copy(cls, events):
        """ms from the confirmation's answer to the first label of the copy, as the driver saw it."""
        answered = next(e for e in events if e["ev"] == "answer")["t"]
        copying = cls.first_label(events, COPY_LABELS)
        return copying - answered if copying is not None else float("nan")

    @classmethod
    def check_phase(cls, events):
        """ms from the check's first label to the copy's first label, as the driver saw them: the
        check alone, each end seen with the same poll delay."""
        checking = cls.first_label(events, CHECK_LABELS)
        copying = cls.first_label(events, COPY_LABELS)
        return copying - checking if checking is not None and copying is not None else float("nan")

    def run_copy(self, variant, tree):
        """One run of a copy variant over a tree; returns a dict of measurements."""
        # The previous run's copy may still be on its way to the disk (b1m leaves 200 MiB): written
        # back now, outside the timing, it is not paid for by whichever run comes next.
        os.sync()
        files = tree["files"]
        if variant == "upd-rec":
            events = self.driven(self.committed_updater(tree), tree["base"] / "work_rec",
                                 (tree["subkey"], tree["install"]))
            copy_ms, whole_ms, code, text = self.phase(events)
            if code != 0 or not text.startswith(f"{files}"):
                raise RuntimeError(f"{variant} {tree['name']}: exit {code}, report {text!r}")
            to_copy = self.to_first_copy(events)
            return {"copy": copy_ms, "whole": whole_ms, "to_copy": to_copy, "check": self.check_phase(events),
                    "walk_seen": copy_ms - to_copy, **self.busy(events), **self.check_busy(events), **self.last_io}
        if variant in ("upd", "upd-nt", "upd-q"):
            events = self.driven(self.update, tree["work"], (tree["subkey"], tree["install"]),
                                 quiet=variant == "upd-q")
            copy_ms, whole_ms, code, text = self.phase(events)
            if code != 0 or not text.startswith(f"{files}"):
                raise RuntimeError(f"{variant} {tree['name']}: exit {code}, report {text!r}")
            to_copy = self.to_first_copy(events)
            return {"copy": copy_ms, "whole": whole_ms, "to_copy": to_copy, "walk_seen": copy_ms - to_copy,
                    **self.busy(events), **self.last_io}
        if variant in ("floor", "floor-nt", "floor-tb", "floor-hash", "floor-q"):
            tree["floor_out"].unlink(missing_ok=True)
            (tree["work"] / "bench_floor.txt").write_text(
                tree["floor_args"] + {"floor-tb": "--themed-bars\n", "floor-hash": "--hash\n"}.get(variant, ""))
            events = self.driven(self.floor, tree["work"], quiet=variant == "floor-q")
            copy_ms, whole_ms, code, _ = self.phase(events)
            walk = self.read_floor(tree)
            measured = {"copy": copy_ms, "whole": whole_ms, "walk": walk["copy_ms"],
                        "progress": walk["progress_ms"], "answer": walk["answer_ms"], "dialog": walk["dialog_ms"],
                        **self.busy(events), **self.last_io}
            if variant == "floor-hash":
                measured["check"] = self.check_phase(events)
                measured.update(self.check_busy(events))
            else:
                measured["to_copy"] = self.to_first_copy(events)
                measured["walk_seen"] = copy_ms - measured["to_copy"]
            return measured
        if variant == "bare":
            tree["floor_out"].unlink(missing_ok=True)
            started = time.monotonic()
            self._bare(tree)
            whole = (time.monotonic() - started) * 1000
            walk = self.read_floor(tree)
            return {"copy": walk["copy_ms"], "whole": whole}
        if variant == "xcopy":
            started = time.monotonic()
            code = self.session.run_wine(["xcopy", harness.wine_path(tree["plain"]), tree["install"], "/E", "/Y",
                                          "/Q"], timeout=900, log_path=self.runs / "xcopy.log")
            whole = (time.monotonic() - started) * 1000
            if code != 0:
                raise RuntimeError(f"xcopy {tree['name']}: exit {code}")
            return {"copy": whole, "whole": whole}
        if variant == "cp":
            started = time.monotonic()
            subprocess.run(["cp", "-r", f"{tree['plain']}/.", str(tree["base"] / "game")], check=True)
            whole = (time.monotonic() - started) * 1000
            return {"copy": whole, "whole": whole}
        raise ValueError(variant)

    def _bare(self, tree):
        # Run from the working folder so that the source is the same relative path "upd".
        env = self.session.env()
        with open(self.runs / "bare.log", "ab") as out:
            process = subprocess.Popen([self.session.loader, str(self.floor), tree["plain"].name, tree["install"], "--bare",
                                        "--out", harness.wine_path(tree["floor_out"])], env=env, cwd=tree["work"],
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            code = process.wait(timeout=900)
        if code != 0:
            raise RuntimeError(f"bare walk {tree['name']}: exit {code}")
        return code

    def read_floor(self, tree):
        values = dict(line.split() for line in tree["floor_out"].read_text().splitlines() if line.strip())
        if int(values["files"]) != tree["files"]:
            raise RuntimeError(f"floor {tree['name']}: copied {values['files']} of {tree['files']}")
        return {k: float(v) for k, v in values.items()}

    def run_startup(self, variant, empty_work):
        name = variant.removesuffix("-nt")
        program = self.update if name == "upd" else self.one_box.with_name(f"bench_{name}.exe")
        events = self.driven(program, empty_work, boxes=1)
        box = next(e for e in events if e["ev"] == "box")
        return {"first_box": box["t"]}


# ---- Running the rounds -----------------------------------------------------------------------

def rotated(items, round_index):
    k = round_index % len(items) if items else 0
    return items[k:] + items[:k]


def run_rounds(bench, trees, rounds, starts=3, only=None):
    """only: the copy variants to run (None: all); with only, start-up is left out."""
    themed_variants = [v for v in COPY_VARIANTS + QUIET_VARIANTS
                       if (only is None and v not in QUIET_VARIANTS) or (only is not None and v in only)]
    unthemed_variants = [v for v in UNTHEMED_VARIANTS if only is None or v in only]
    results = {t["name"]: {v: [] for v in COPY_VARIANTS + UNTHEMED_VARIANTS + QUIET_VARIANTS} for t in trees}
    startup = {v: [] for v in STARTUP_VARIANTS + STARTUP_UNTHEMED}
    empty_work = bench.session.drive_c / "bench" / "empty"
    empty_work.mkdir(parents=True, exist_ok=True)
    for r in range(rounds):
        for tree in rotated(trees, r):
            # Themed and unthemed groups swap places every round; within a group the order rotates.
            groups = [(True, rotated(themed_variants, r)), (False, rotated(unthemed_variants, r))]
            if r % 2 == 1:
                groups.reverse()
            for themed, variants in groups:
                if not variants:
                    continue
                bench.set_theme(themed)
                for variant in variants:
                    measured = bench.run_copy(variant, tree)
                    results[tree["name"]][variant].append(measured)
                    log(f"round {r + 1}/{rounds} {tree['name']:5} {variant:8} "
                        + " ".join(f"{k} {v:.0f}" for k, v in measured.items()))
            bench.set_theme(True)
        if only is not None:
            continue
        groups = [(True, rotated(STARTUP_VARIANTS, r)), (False, rotated(STARTUP_UNTHEMED, r))]
        if r % 2 == 1:
            groups.reverse()
        for themed, variants in groups:
            bench.set_theme(themed)
            for _ in range(starts):  # start-up is short: several of each per round, interleaved
                for variant in variants:
                    startup[variant].append(bench.run_startup(variant, empty_work))
        bench.set_theme(True)
        log(f"round {r + 1}/{rounds} start-up (ms): "
            + ", ".join(f"{v} {startup[v][-1]['first_box']}" for v in startup))
    return results, startup


# ---- Reporting --------------------------------------------------------------------------------

def col(runs, key):
    return [run[key] for run in runs if key in run]


def spread(values):
    """(max - min) / median, the run-to-run noise of one variant."""
    m = median(values)
    return (max(values) - min(values)) / m if values and m else float("nan")


def round_ratios(results, a, b, key_a="copy", key_b="copy"):
    """The ratios a / b taken round by round, where both runs of the round have the measure."""
    return [x[key_a] / y[key_b] for x, y in zip(results.get(a, []), results.get(b, []))
            if key_a in x and key_b in y and y[key_b]]


def paired(results, a, b, key_a="copy", key_b="copy"):
    """Median of the ratios a / b taken round by round: both runs of a round are close in time, so
    the machine's drift over a long run moves them alike."""
    return median(round_ratios(results, a, b, key_a, key_b))


class Missing(dict):
    """A variant this run left out: every figure of it is nan."""
    def __missing__(self, key):
        return float("nan")


def summarise(trees, results, startup, micro):
    s = {"trees": {}, "startup": {}, "micro": micro}
    for tree in trees:
        r = results[tree["name"]]
        n = tree["files"]
        t = {"files": n}
        for v in COPY_VARIANTS + UNTHEMED_VARIANTS + QUIET_VARIANTS:
            t[v] = Missing()
        for v, runs in r.items():
            if not runs:
                continue
            t[v] = Missing({k: median(col(runs, k)) for k in ("copy", "whole", "walk", "progress", "answer", "dialog", "to_copy",
                                                        "check", "walk_seen", "cpu", "cpu_check")
                    if col(runs, k)})
            t[v]["min_copy"] = min(col(runs, "copy"))
            t[v]["spread"] = spread(col(runs, "copy"))
            t[v]["n"] = len(runs)
        t["ratio_floor"] = t["upd"]["copy"] / t["floor"]["copy"]
        t["ratio_floor_min"] = t["upd"]["min_copy"] / t["floor"]["min_copy"]
        t["ratio_floor_whole"] = t["upd"]["whole"] / t["floor"]["whole"]
        t["ratio_floor_nt"] = t["upd-nt"]["copy"] / t["floor-nt"]["copy"]
        t["ratio_floor_paired"] = paired(r, "upd", "floor")
        t["ratio_floor_nt_paired"] = paired(r, "upd-nt", "floor-nt")
        # The copy alone, as the driver sees both: from the first copy label to the final box.
        t["ratio_walk_seen"] = paired(r, "upd", "floor", "walk_seen", "walk_seen")
        t["ratio_walk_seen_nt"] = paired(r, "upd-nt", "floor-nt", "walk_seen", "walk_seen")
        # Processor time: the machine's busy time over the same phases.
        t["ratio_cpu"] = t["upd"]["cpu"] / t["floor"]["cpu"]
        t["ratio_cpu_paired"] = paired(r, "upd", "floor", "cpu", "cpu")
        t["ratio_cpu_nt"] = t["upd-nt"]["cpu"] / t["floor-nt"]["cpu"]
        t["ratio_quiet"] = t["upd-q"]["copy"] / t["floor-q"]["copy"]
        t["ratio_quiet_paired"] = paired(r, "upd-q", "floor-q")
        t["ratio_cpu_nt_paired"] = paired(r, "upd-nt", "floor-nt", "cpu", "cpu")
        t["spread_cpu"] = spread(col(r["upd"], "cpu"))
        t["spread_cpu_floor"] = spread(col(r["floor"], "cpu"))
        t["setup_ms"] = t["upd"]["to_copy"]
        t["setup_floor_ms"] = t["floor"]["to_copy"]
        # Per file, from medians of the walk alone: with progress minus without.
        t["progress_us"] = (t["floor"]["walk"] - t["bare"]["copy"]) * 1000 / n
        t["progress_us_nt"] = (t["floor-nt"]["walk"] - t["bare"]["copy"]) * 1000 / n
        # Per file, timed inside the walk around the progress update itself.
        t["progress_in_us"] = t["floor"]["progress"] * 1000 / n
        t["progress_in_us_nt"] = t["floor-nt"]["progress"] * 1000 / n
        # The message retrieval after each file's drawing, timed inside the floor's walk.
        t["answer_in_us"] = t["floor"]["answer"] * 1000 / n
        t["answer_in_us_nt"] = t["floor-nt"]["answer"] * 1000 / n
        # What drawing the bars without the theme saves per file, theme on.
        t["classic_saves_us"] = (t["floor-tb"]["progress"] - t["floor"]["progress"]) * 1000 / n
        # The updater's check before the copy, from its first label to the copy's first label,
        # against the floor's walk that reads and hashes the same files.
        t["check_ms"] = t["upd-rec"]["check"]
        t["check_added_ms"] = t["upd-rec"]["to_copy"] - t["upd"]["to_copy"]
        # Both timed by the driver between the first check label and the first copy label.
        t["ratio_check"] = t["check_ms"] / t["floor-hash"]["check"]
        t["ratio_check_paired"] = paired(r, "upd-rec", "floor-hash", "check", "check")
        t["ratio_check_cpu"] = t["upd-rec"]["cpu_check"] / t["floor-hash"]["cpu_check"]
        t["ratio_check_cpu_paired"] = paired(r, "upd-rec", "floor-hash", "cpu_check", "cpu_check")
        t["ratio_committed"] = t["upd-rec"]["copy"] / t["upd"]["copy"]
        for other in ("bare", "xcopy", "cp"):
            t[f"ratio_{other}"] = t["upd"]["copy"] / t[other]["copy"]
        s["trees"][tree["name"]] = t
    for v, runs in startup.items():
        if not runs:
            continue
        s["startup"][v] = {"median": median(col(runs, "first_box")), "min": min(col(runs, "first_box")),
                           "n": len(runs), "spread": spread(col(runs, "first_box"))}
    dialogs = [run["dialog"] for tree in trees for run in results[tree["name"]].get("floor", [])]
    s["startup"]["dialog_ms"] = median(dialogs) if dialogs else 0.0
    if "one_box" in s["startup"]:
        s["startup"]["allowance"] = 1.10 * s["startup"]["one_box"]["median"] + s["startup"]["dialog_ms"]
    return s


def describe(trees):
    return {t["name"]: f"{t['files']:,} x {fmt_size(t['source'])}" for t in trees}


def fmt_size(path):
    first = next(Path(path).rglob("*.dat"))
    size = first.stat().st_size
    return f"{size // 1024} KiB" if size < (1 << 20) else f"{size >> 20} MiB"


def markdown(summary, trees, meta):
    lines = [f"Run {meta['date']} ({meta['install']}): {meta['cores']} cores, {meta['wine']}, build {meta['arch']} "
             f"({meta['why']}), {meta['rounds']} rounds, load average at start {meta['load']}.", ""]
    if trees:
        lines += copy_table(summary, trees)
    if "upd" in summary["startup"]:
        lines += startup_table(summary["startup"])
    if summary["micro"]:
        lines += ["", "Native micro-benchmarks (Google Benchmark, preset bench):", "",
                  "| benchmark | result |", "|---|---|"]
        for name, (value, unit) in summary["micro"].items():
            lines.append(f"| {name} | {value:.3g} {unit} |")
    return "\n".join(lines) + "\n"


def copy_table(summary, trees):
    names = [t["name"] for t in trees]
    sizes = describe(trees)
    lines = ["Copy over an existing copy, medians in ms (min in brackets; spread = (max-min)/median):", "",
             "| variant | " + " | ".join(f"{n}: {sizes[n]}" for n in names) + " |",
             "|---|" + "---|" * len(names)]
    labels = [("upd", "copy", "updater, copy phase (driver)"), ("upd", "whole", "updater, whole process"),
              ("floor", "copy", "floor, copy phase (driver)"), ("floor", "whole", "floor, whole process"),
              ("floor", "walk", "floor, walk alone"),
              ("upd-q", "copy", "updater, copy phase, the driver not reading the window"),
              ("floor-q", "copy", "floor, copy phase, the driver not reading the window"),
              ("upd", "cpu", "updater, copy phase, the machine's processor time"),
              ("floor", "cpu", "floor, copy phase, the machine's processor time"), ("floor-tb", "copy", "floor with themed bars, copy phase"),
              ("upd-rec", "copy", "updater committed to a record: check and copy"),
              ("upd-rec", "whole", "updater committed to a record, whole process"),
              ("floor-hash", "walk", "floor: read and hash every file, walk alone"),
              ("floor-hash", "check", "floor: read and hash every file, first check label to copy label (driver)"),
              ("bare", "copy", "bare walk"),
              ("xcopy", "copy", "Wine xcopy /E /Y (whole)"), ("cp", "copy", "native cp -r"),
              ("upd-nt", "copy", "updater, theme off, copy phase"), ("floor-nt", "copy", "floor, theme off, copy phase"),
              ("floor-nt", "walk", "floor, theme off, walk alone")]
    for variant, key, label in labels:
        if all(math.isnan(summary["trees"][n][variant][key]) for n in names):
            continue  # a variant this run left out
        cells = []
        for n in names:
            v = summary["trees"][n][variant]
            cell = f"{v[key]:.0f}"
            if key == "copy":
                cell += f" ({v['min_copy']:.0f}; spread {v['spread']:.0%})"
            cells.append(cell)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    ratios = [("ratio_floor", "**updater / floor**, copy phase (target <= 1.05)", "{:.2f}"),
              ("ratio_floor_paired", "updater / floor, copy phase, median of the ratios round by round", "{:.2f}"),
              ("ratio_floor_min", "updater / floor, copy phase, ratio of the minima", "{:.2f}"),
              ("setup_ms", "updater: confirmation's answer to the first copy label (ms)", "{:.0f}"),
              ("setup_floor_ms", "floor: the same (ms)", "{:.0f}"),
              ("ratio_walk_seen", "updater / floor from the first copy label to the final box, median of the ratios "
               "round by round", "{:.2f}"),
              ("ratio_walk_seen_nt", "the same, theme off", "{:.2f}"),
              ("ratio_cpu", "**updater / floor, processor time of the copy phase**, medians", "{:.2f}"),
              ("ratio_cpu_paired", "the same, median of the ratios round by round", "{:.2f}"),
              ("spread_cpu", "spread of the updater's processor time", "{:.0%}"),
              ("spread_cpu_floor", "spread of the floor's processor time", "{:.0%}"),
              ("ratio_cpu_nt", "updater / floor, processor time, theme off, medians", "{:.2f}"),
              ("ratio_cpu_nt_paired", "the same, median of the ratios round by round", "{:.2f}"),
              ("ratio_quiet", "updater / floor, the driver not reading the window, medians", "{:.2f}"),
              ("ratio_quiet_paired", "the same, median of the ratios round by round", "{:.2f}"),
              ("ratio_floor_whole", "updater / floor, whole process", "{:.2f}"),
              ("ratio_floor_nt", "updater / floor, theme off", "{:.2f}"),
              ("ratio_floor_nt_paired", "updater / floor, theme off, median of the ratios round by round", "{:.2f}"),
              ("ratio_bare", "updater / bare walk", "{:.2f}"), ("ratio_xcopy", "updater / xcopy", "{:.2f}"),
              ("ratio_cp", "updater / cp -r", "{:.2f}"),
              ("progress_us", "progress calls per file, floor walk - bare (us)", "{:.0f}"),
              ("progress_in_us", "progress calls per file, timed in the walk (us)", "{:.0f}"),
              ("progress_us_nt", "theme off: floor walk - bare (us)", "{:.0f}"),
              ("progress_in_us_nt", "theme off: timed in the walk (us)", "{:.0f}"),
              ("answer_in_us", "message retrieval per file, timed in the walk (us)", "{:.0f}"),
              ("answer_in_us_nt", "theme off: message retrieval per file (us)", "{:.0f}"),
              ("classic_saves_us", "classic bars save per file against themed bars (us)", "{:.0f}"),
              ("check_ms", "the updater's check before the copy (ms; its first label to the copy's first label)",
               "{:.0f}"),
              ("check_added_ms", "time the check adds before the copy (ms; answer to first copy label, with a record "
               "less without)", "{:.0f}"),
              ("ratio_check", "**check / floor reading and hashing** (target <= 1.05; both from the first check "
               "label to the copy label)", "{:.2f}"),
              ("ratio_check_paired", "check / floor reading and hashing, median of the ratios round by round",
               "{:.2f}"),
              ("ratio_check_cpu", "check / floor reading and hashing, processor time, medians", "{:.2f}"),
              ("ratio_check_cpu_paired", "the same, median of the ratios round by round", "{:.2f}"),
              ("ratio_committed", "committed update / update made by hand, copy phase", "{:.2f}")]
    for key, label, form in ratios:
        if all(math.isnan(summary["trees"][n][key]) for n in names):
            continue
        lines.append(f"| {label} | " + " | ".join(form.format(summary["trees"][n][key]) for n in names) + " |")
    return lines


def startup_table(st):
    lines = ["", f"Start-up, process start to the first box (ms, medians of {st['upd']['n']} runs each, "
             "min in brackets):", "", "| program | first box | spread |", "|---|---|---|"]
    for v, label in (("upd", "update.exe without info.txt"), ("one_box", "bench_one_box.exe (MB_OK)"),
                     ("one_box_icon", "one box with MB_ICONWARNING"),
                     ("one_box_comctl", "one box with the icon, comctl32 imported"),
                     ("upd-nt", "update.exe without info.txt, theme off"),
                     ("one_box_comctl-nt", "one box with the icon and comctl32, theme off")):
        if v in st:
            lines.append(f"| {label} | {st[v]['median']:.0f} ({st[v]['min']:.0f}) | {st[v]['spread']:.0%} |")
    lines.append(f"| allowance: 1.10 x one-box + dialog creation ({st['dialog_ms']:.0f} ms) | "
                 f"{st['allowance']:.0f} | |")
    return lines


def replace_in_doc(doc, text, marker="bench results"):
    begin, end = f"<!-- {marker} begin -->", f"<!-- {marker} end -->"
    content = doc.read_text(encoding="utf-8") if doc.exists() else f"{begin}\n{end}\n"
    if begin not in content:
        content += f"\n{begin}\n{end}\n"
    head, rest = content.split(begin, 1)
    _, tail = rest.split(end, 1)
    doc.write_text(f"{head}{begin}\n{text}{end}{tail}", encoding="utf-8")


# ---- The update builder, natively ----------------------------------------------------------

BUILDER_PAIR = (20000, 1 << 30, 0.05)
BUILDER_SMOKE_PAIR = (200, 2 << 20, 0.05)
POOL_BYTES = 16 << 20  # file contents are slices of one random pool: fast to write, all different


def make_game_pair(base, files, total, share):
    """OLD and NEW game folders of files in 20 x 10 folders, their sizes log-normal (a few KiB to a
    few MiB) scaled to add up to total; NEW is a copy of OLD with share of the files changed, two in
    three in place (one byte, same size), one in three in size. Returns the changed files."""
    rng = random.Random("builder")
    pool = rng.randbytes(POOL_BYTES)
    weights = [rng.lognormvariate(0, 1.2) for _ in range(files)]
    scale = total / sum(weights)
    sizes = [max(1, min(POOL_BYTES // 2, int(w * scale))) for w in weights]
    sizes[-1] += total - sum(sizes)
    old, new = base / "old", base / "new"
    rels = []
    for i, size in enumerate(sizes):
        rel = f"d{i % 20:02d}/s{i // 20 % 10}/f{i:05d}.dat"
        path = old / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        start = rng.randrange(POOL_BYTES - size + 1)
        path.write_bytes(pool[start:start + size])
        rels.append(rel)
    subprocess.run(["cp", "-a", str(old), str(new)], check=True)
    changed = sorted(rng.sample(rels, int(files * share)))
    for k, rel in enumerate(changed):
        path = new / rel
        if k % 3 == 2:
            with open(path, "ab") as f:
                f.write(b"grown")
        else:
            data = bytearray(path.read_bytes())
            at = rng.randrange(len(data))
            data[at] ^= 0xFF
            path.write_bytes(bytes(data))
    return old, new, changed


def build_native_tool():
    """The tool optimised (preset bench) and the PE32 it ships."""
    native, win32 = ROOT / "build" / "bench-native", ROOT / "build" / "bench-win32"
    cmake_build(native, "bench", "preflight")
    cmake_build(win32, "win32", "update")
    return native / "tools" / "preflight" / "preflight", win32 / "update.exe"


def timed(command, ok_codes=(0,), cwd=None):
    started = time.monotonic()
    code = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd).returncode
    if code not in ok_codes:
        raise RuntimeError(f"{command[0]}: exit code {code}")
    return (time.monotonic() - started) * 1000


def run_builder_bench(args):
    files, total, share = BUILDER_SMOKE_PAIR if args.smoke else BUILDER_PAIR
    rounds = 1 if args.smoke else args.rounds
    tool, updater = build_native_tool()
    base = Path(tempfile.mkdtemp(prefix="bench-builder-", dir=ROOT / "build"))
    try:
        log(f"making the pair: {files} files, {total >> 20} MiB each, {share:.0%} changed, in {base}")
        old, new, changed = make_game_pair(base, files, total, share)
        out, copies = base / "out", base / "copies"
        # The update that pack and zip take: built once, as the publisher's build would leave it.
        packed_from = base / "packed-from" / "Update"
        packed_from.parent.mkdir()
        timed([str(tool), "build", str(old), str(new), str(packed_from), "--reg", "Bench", "--updater", str(updater)])
        archives = base / "archives"
        variants = {
            "build": lambda: timed([str(tool), "build", str(old), str(new), str(out), "--reg", "Bench",
                                    "--updater", str(updater)]),
            # diff exits 1 when the folders differ.
            "diff": lambda: timed(["diff", "-rq", str(old), str(new)], ok_codes=(1,)),
            "cp": lambda: timed(["cp", "--parents", "-t", str(copies)] + changed, cwd=new),
            "pack": lambda: timed([str(tool), "pack", str(packed_from), str(archives / "pack.zip")]),
            # Info-ZIP at its best compression, without extra fields, as a publisher zips by hand.
            "zip": lambda: timed(["zip", "-q", "-r", "-9", "-X", str(archives / "zip.zip"), "Update"],
                                 cwd=packed_from.parent),
        }
        results = {v: [] for v in variants}
        # One round unmeasured, so that both folders are in the page cache for every variant.
        for r in range(rounds + 1):
            for variant in rotated(list(variants), r):
                shutil.rmtree(out, ignore_errors=True)
                shutil.rmtree(copies, ignore_errors=True)
                copies.mkdir()
                archives.mkdir(exist_ok=True)
                (archives / f"{variant}.zip").unlink(missing_ok=True)
                ms = variants[variant]()
                if variant == "build":
                    written = sum(1 for p in (out / "data").rglob("*") if p.is_file())
                    if written != len(changed):
                        raise RuntimeError(f"the build wrote {written} files, {len(changed)} changed")
                if r > 0:
                    results[variant].append(ms)
                    log(f"round {r}/{rounds} {variant:5} {ms:.0f} ms")
        floor = [d + c for d, c in zip(results["diff"], results["cp"])]
        summary = {v: {"median": median(runs), "min": min(runs), "spread": spread(runs)} for v, runs in results.items()}
        summary["floor"] = {"median": median(floor), "min": min(floor), "spread": spread(floor)}
        ratio = summary["build"]["median"] / summary["floor"]["median"]
        ratio_min = summary["build"]["min"] / summary["floor"]["min"]
        meta = f"Run {datetime.date.today().isoformat()}: {os.cpu_count()} cores, load average at start " + \
               " ".join(f"{x:.1f}" for x in os.getloadavg()) + f", {rounds} rounds"
        lines = [f"{meta}; {files:,} files and {total >> 20} MiB in each folder, {len(changed)} changed "
                 f"({share:.0%}); page cache warm (both folders read once before the first measured round).", "",
                 "| variant | median ms (min; spread) |", "|---|---|"]
        for v, label in (("build", "`preflight build OLD NEW OUT` (reads, writes, checks OUT)"),
                         ("diff", "`diff -rq OLD NEW`"), ("cp", f"`cp --parents` of the {len(changed)} changed files"),
                         ("floor", "unavoidable work: diff + cp")):
            st = summary[v]
            lines.append(f"| {label} | {st['median']:.0f} ({st['min']:.0f}; {st['spread']:.0%}) |")
        lines += [f"| **build / unavoidable work**, medians (target <= 1.2) | {ratio:.2f} |",
                  f"| build / unavoidable work, minima | {ratio_min:.2f} |"]
        sizes = {v: (archives / f"{v}.zip").stat().st_size for v in ("pack", "zip")}
        lines += ["", f"Packing the update the build made ({len(changed)} files, "
                  f"{sum(p.stat().st_size for p in packed_from.rglob('*') if p.is_file()) >> 20} MiB):", "",
                  "| variant | median ms (min; spread) | archive bytes |", "|---|---|---|"]
        for v, label in (("pack", "`preflight pack OUT ZIP`"), ("zip", "Info-ZIP `zip -r -9 -X`")):
            st = summary[v]
            lines.append(f"| {label} | {st['median']:.0f} ({st['min']:.0f}; {st['spread']:.0%}) | {sizes[v]:,} |")
        lines.append(f"| **pack / zip**, medians (minima) | {summary['pack']['median'] / summary['zip']['median']:.2f} "
                     f"({summary['pack']['min'] / summary['zip']['min']:.2f}) | |")
        text = "\n".join(lines) + "\n"
        print(text, flush=True)
        if args.doc:
            replace_in_doc(Path(args.doc), text, "builder results")
            log(f"table written into {args.doc}")
        return 0
    finally:
        if args.keep:
            log(f"kept {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)


# ---- Runs pooled (--pool) ----------------------------------------------------------------------

# The pairs whose round-by-round ratios are pooled over saved runs: (row, a, b, measure).
POOLED_PAIRS = [("updater / floor, copy phase", "upd", "floor", "copy"),
                ("updater / floor, first copy label to final box", "upd", "floor", "walk_seen"),
                ("updater / floor, theme off, copy phase", "upd-nt", "floor-nt", "copy"),
                ("updater / floor, theme off, first copy label to final box", "upd-nt", "floor-nt", "walk_seen"),
                ("check / floor reading and hashing", "upd-rec", "floor-hash", "check")]


def pool(paths):
    """The round ratios of each pair over the saved runs given (their .json), pooled: a table of
    their count, median, mean, standard deviation and the mean's standard error, by install and
    tree. One round's two runs are minutes apart at most, so the ratio of each round is a fair
    sample even where runs made hours apart were not."""
    ratios = {}
    for path in paths:
        saved = json.loads(Path(path).read_text(encoding="utf-8"))
        for tree, runs in saved["runs"].items():
            if tree == "smoke":
                continue
            for label, a, b, key in POOLED_PAIRS:
                found = [r for r in round_ratios(runs, a, b, key, key) if r and not math.isnan(r)]
                if found:
                    ratios.setdefault((saved["meta"]["install"], label, tree), []).extend(found)
    lines = [f"Round ratios pooled over {len(paths)} saved runs:", "",
             "| install | pair | tree | rounds | median | mean | sd | standard error | mean + 2 standard errors |",
             "|---|---|---|---|---|---|---|---|---|"]
    order = [label for label, *_ in POOLED_PAIRS]
    trees = [name for name, *_ in TREES]
    for (install, label, tree), values in sorted(ratios.items(), key=lambda item: (
            item[0][0] != "ja_JP", order.index(item[0][1]), trees.index(item[0][2]) if item[0][2] in trees else 99)):
        mean = statistics.fmean(values)
        sd = statistics.stdev(values) if len(values) > 1 else float("nan")
        se = sd / math.sqrt(len(values))
        lines.append(f"| {install} | {label} | {tree} | {len(values)} | {median(values):.3f} | {mean:.3f} | "
                     f"{sd:.3f} | {se:.3f} | {mean + 2 * se:.3f} |")
    return "\n".join(lines) + "\n"


# ---- Calls per file (--calls) ---------------------------------------------------------------

# Two trees alike but for their number of files: what a program's call count grows by from one to
# the other, divided by the files added, is what it calls per file, its start and end left out.
CALLS_TREES = [("c50", 50, 4096, 2), ("c150", 150, 4096, 2)]
CALLS_VARIANTS = ["upd", "floor", "upd-rec", "floor-hash"]
# On a byte-string install the copy alone: the hashing floor reads the update's true names through
# the byte-string functions, which the code page 1252 system cannot give it.
CALLS_VARIANTS_BYTE_STRING = ["upd", "floor"]
RELAY_DEBUG = "+pid,+relay,+loaddll"
# String and memory helpers that stay in the process (no system call, no other process): counted
# apart, as comparing two names costs nothing like opening a file.
C_RUNTIME = ("msvcrt", "ucrtbase")


def program_calls(log_path, program):
    """From a relay trace, for the process that mapped program's image (all its threads, all
    modules): (every relayed call, those into the C runtime, the calls made from program's own code
    counted by "DLL.function")."""
    size = dll_search.image_size(program)
    pid = base = None
    total = runtime = 0
    own = collections.Counter()
    with open(log_path, encoding="utf-8", errors="replace") as trace:
        for raw in trace:
            line = dll_search.LINE.match(raw.rstrip("\r\n"))
            if line is None:
                continue
            if pid is None:
                loaded = dll_search.LOADED.match(line["text"])
                if loaded and ntpath.basename(dll_search.unescape(loaded["path"])).lower() == program.name.lower():
                    pid, base = line["pid"], int(loaded["base"], 16)
                continue
            if line["pid"] != pid:
                continue
            call = dll_search.CALL.match(line["text"])
            if call:
                total += 1
                runtime += call["dll"].lower() in C_RUNTIME
                if base <= int(call["ret"], 16) < base + size:
                    own[f"{call['dll']}.{call['function']}"] += 1
    if pid is None:
        raise RuntimeError(f"{log_path}: {program.name} was never mapped")
    return total, runtime, own


def run_calls(bench, trees, variants=CALLS_VARIANTS):
    """Each variant once over each tree under Wine's relay trace; returns {variant: {"all": relayed
    calls per file, "runtime": of them into the C runtime, "own": {DLL.function: calls per file made
    from the program's code}}}."""
    bench.env = {"WINEDEBUG": RELAY_DEBUG}
    counted = {}
    for variant in variants:
        per_tree = []
        for tree in trees:
            bench.run_copy(variant, tree)
            program = bench.floor if variant.startswith("floor") else bench.update
            per_tree.append(program_calls(bench.last_log, program))
            bench.last_log.unlink()  # hundreds of MB each
            log(f"calls {variant:10} {tree['name']}: {per_tree[-1][0]} relayed, {per_tree[-1][1]} into the C runtime, "
                f"{sum(per_tree[-1][2].values())} from the program")
        (small, small_rt, small_own), (large, large_rt, large_own) = per_tree
        added = trees[1]["files"] - trees[0]["files"]
        own = {f: (large_own[f] - small_own[f]) / added for f in set(small_own) | set(large_own)}
        counted[variant] = {"all": (large - small) / added, "runtime": (large_rt - small_rt) / added,
                            "own": {f: n for f, n in own.items() if n}}
    bench.env = None
    return counted


def calls_markdown(counted, trees):
    """Two tables: the relayed calls per file, in all and outside the C runtime; the program's own
    calls per file by function. The check's are the committed updater's less the plain updater's."""
    def less(a, b):
        return {f: a.get(f, 0) - b.get(f, 0) for f in set(a) | set(b)}

    upd, floor = counted["upd"], counted["floor"]
    rows = [("copy", upd, floor)]
    columns = [("updater, copy", upd["own"]), ("floor, copy", floor["own"])]
    if "upd-rec" in counted:
        rec, hashing = counted["upd-rec"], counted["floor-hash"]
        check = {"all": rec["all"] - upd["all"], "runtime": rec["runtime"] - upd["runtime"],
                 "own": less(rec["own"], upd["own"])}
        rows.append(("check (the committed updater's less the plain one's; floor: read and hash)", check, hashing))
        columns += [("updater, check", check["own"]), ("floor, check", hashing["own"])]
    lines = [f"Relayed calls per file (Wine's relay trace over {trees[0]['files']} and {trees[1]['files']} files of "
             "4 KiB: the difference divided by the files added):", "",
             "| calls per file | updater | floor | updater / floor |", "|---|---|---|---|"]
    for name, a, b in rows:
        lines.append(f"| {name}, every call of the process | {a['all']:.1f} | {b['all']:.1f} | "
                     f"{a['all'] / b['all']:.3f} |")
        outside = (a["all"] - a["runtime"], b["all"] - b["runtime"])
        lines.append(f"| {name}, outside the C runtime | {outside[0]:.1f} | {outside[1]:.1f} | "
                     f"{outside[0] / outside[1]:.3f} |")
    lines += ["", "The program's own calls per file, by function:", "",
              "| function | " + " | ".join(name for name, _ in columns) + " |", "|---" * (len(columns) + 1) + "|"]
    tables = [table for _, table in columns]
    for f in sorted(set().union(*tables), key=lambda name: name.split(".", 1)[1].lower()):
        values = [table.get(f, 0) for table in tables]
        if any(abs(v) >= 0.005 for v in values):
            lines.append(f"| {f} | " + " | ".join(f"{v:.2f}" for v in values) + " |")
    return "\n".join(lines) + "\n"


def wine_version():
    try:
        return subprocess.run([harness.WINE64_LOADER, "--version"], stdout=subprocess.PIPE, text=True,
                              timeout=30).stdout.strip()
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true", help="one round over a tiny tree, no micro-benchmarks")
    parser.add_argument("--startup-only", action="store_true", help="only the start-up rounds, no trees")
    parser.add_argument("--arch", choices=["auto", "win32", "win64"], default="auto")
    parser.add_argument("--doc", help="write the results table into this file between its result markers")
    parser.add_argument("--keep", action="store_true", help="keep the prefix, trees and traces")
    parser.add_argument("--builder", action="store_true", help="the update builder natively, no Wine")
    parser.add_argument("--trees", help="only these trees, comma-separated (s4k,b1m,m1k)")
    parser.add_argument("--variants", help="only these copy variants, comma-separated (upd,floor,upd-nt,...), "
                        "and no start-up rounds")
    parser.add_argument("--pool", nargs="+", metavar="RUN_JSON",
                        help="no run: the round ratios of saved runs pooled (bench-results/*.json)")
    parser.add_argument("--calls", action="store_true",
                        help="the calls per file of the updater and its floors, from Wine's relay trace")
    parser.add_argument("--byte-string-install", action="store_true",
                        help="under en_US, on a game a byte-string installer named in code page 1252")
    args = parser.parse_args()
    if args.calls and (args.trees or args.variants):
        parser.error("--calls runs its own two trees and four programs")
    if args.pool:
        print(pool(args.pool), end="")
        return 0
    if args.builder:
        return run_builder_bench(args)
    rounds = 1 if args.smoke else args.rounds
    arch, why = harness.choose_arch(args.arch)
    log(f"{arch}: {why}")
    if not args.smoke and rounds < 5:
        log("note: fewer than 5 rounds; medians of so few Wine runs are noise")
    build_dir = build_windows(arch)
    quick = args.smoke or args.startup_only or args.variants or args.calls
    micro = {} if quick else run_micro(ROOT / "build" / "bench-native")
    meta = {"install": "byte-string install under en_US" if args.byte_string_install else "ja_JP",
            "date": datetime.date.today().isoformat(), "cores": os.cpu_count(), "wine": wine_version(),
            "arch": arch, "why": why, "rounds": rounds, "load": " ".join(f"{x:.1f}" for x in os.getloadavg()),
            "host": platform.platform()}

    # A TERM (a background job ignores INT) ends the run through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    session = harness.WineSession(arch, root=tempfile.mkdtemp(prefix="bench-"),
                                  locale="en_US" if args.byte_string_install else "ja_JP")
    ok = False
    try:
        session.start(log=log)
        bench = Bench(session, build_dir)
        sizes = [] if args.startup_only else CALLS_TREES if args.calls else SMOKE_TREES if args.smoke else TREES
        if args.trees:
            sizes = [tree for tree in sizes if tree[0] in args.trees.split(",")]
        trees = [make_tree(session, *tree, byte_string=args.byte_string_install) for tree in sizes]
        log("trees made: " + ", ".join(f"{t['name']} {t['files']} files" for t in trees))
        if args.calls:
            text = calls_markdown(run_calls(bench, trees, CALLS_VARIANTS_BYTE_STRING if args.byte_string_install
                                            else CALLS_VARIANTS), trees)
            print(text, flush=True)
            out_dir = build_dir / "bench-results"
            out_dir.mkdir(exist_ok=True)
            (out_dir / f"calls-{datetime.datetime.now():%Y%m%d-%H%M%S}.md").write_text(text, encoding="utf-8")
            ok = True
            return 0
        # The smoke run only keeps the harness working: one start of each program is enough, and
        # through qemu-user each start costs seconds.
        only = set(args.variants.split(",")) if args.variants else None
        unknown = (only or set()) - set(COPY_VARIANTS + UNTHEMED_VARIANTS + QUIET_VARIANTS)
        if unknown:
            raise SystemExit(f"bench: no such variant: {', '.join(sorted(unknown))}")
        results, startup = run_rounds(bench, trees, rounds, starts=1 if args.smoke else 3, only=only)
        for tree in trees:
            # Every copier wrote over the game's own files: a twin under another name is a wrong copy.
            held = sum(1 for p in (tree["base"] / "game").rglob("*") if p.is_file())
            if held != tree["files"]:
                raise RuntimeError(f"{tree['name']}: the game folder holds {held} files, {tree['files']} expected")
        summary = summarise(trees, results, startup, micro)
        text = markdown(summary, trees, meta)
        print(text, flush=True)
        out_dir = build_dir / "bench-results"
        out_dir.mkdir(exist_ok=True)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        (out_dir / f"{stamp}.md").write_text(text, encoding="utf-8")
        (out_dir / f"{stamp}.json").write_text(json.dumps({"meta": meta, "summary": summary,
                                                           "runs": results, "startup": startup}, indent=1,
                                                          default=str), encoding="utf-8")
        log(f"results in {out_dir}/{stamp}.md and .json")
        if args.doc:
            replace_in_doc(Path(args.doc), text,
                           "bench results byte-string" if args.byte_string_install else "bench results")
            log(f"table written into {args.doc}")
        ok = True
    finally:
        session.stop()
        if ok and not args.keep:
            session.remove()
        else:
            log(f"kept {session.root}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
