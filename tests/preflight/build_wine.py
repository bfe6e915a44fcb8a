#!/usr/bin/env python3
"""preflight build end to end: updates built from two versions of a game and applied by the real
update.exe under Wine.

    python3 tests/preflight/build_wine.py [--build-dir DIR] [--host-tool PATH] [--keep]

The two versions are tests/preflight/build_fixtures/1.0 (OLD) and 1.1 (NEW): files changed in
place and in size, added in existing folders (one with a Japanese name whose second byte is the
backslash byte), unchanged, and one deleted.
  update        the Linux tool builds OUT; the real updater, driven through the end-to-end driver,
                applies it to a copy of OLD: every box as expected, exit code 0, and the game folder
                then equals NEW byte for byte, but for the deleted file, which the build reported
  windows-tool  the Windows console build of the tool, under Wine, builds the same OUT into an empty
                folder, packs it into the Linux tool's archive byte for byte and checks that archive,
                and refuses a new folder leaving nothing behind
  signed        signed with a throwaway self-signed certificate made here (PEM): osslsigncode
                verifies it, the built-file checks pass on the signed update.exe, and it applies
                the update as above
  signed-updater the updater given already signed: without a key, update.exe is the one built from
                the unsigned updater byte for byte, with its record (a byte changed in the payload:
                check forecasts exit code 9); with a key, signed anew (osslsigncode verifies it, and
                without the signature it is that file) and applied under Wine; --no-record ships the
                signed updater as it was, without a record, and check says so; an ECDSA key is
                warned about
  pkcs12        signed from a PKCS#12 file with a password file: osslsigncode verifies it
  gated         OLD at 1.00 and NEW at 1.10 (version lists added to copies), built with
                --version-range 100 100: OUT unpacked over a copy of OLD and run there gives exit
                code 0 and NEW; unpacked over a game at 1.05, exit code 7 and nothing changed
  zip-en_US     the gated update built with --zip, the archive unpacked by Info-ZIP unzip over a
                copy of OLD and run there, in a session under en_US (code page 1252): preflight.exe
                check forecasts exit code 0 (its payload's Japanese names read), and the run gives NEW
  spoiled       the update built with --zip and unpacked by Info-ZIP unzip, then spoiled on its
                way to the player: a payload file removed, one byte of one changed, a version.dll
                dropped into the payload folder, info.txt edited. Each run stops before the copy
                with the box that names the file and what is wrong, exit code 9, and the game
                folder byte for byte as before; the signed update's record changed in update.exe
                fails osslsigncode verify (case signed). A desktop.ini and a Thumbs.db that
                Explorer would write into the payload are left out: check says so, and the run
                gives exit code 0 and NEW without them
  extracted-one update.exe alone in Explorer's folder for an exe run from inside a zip
                (%TEMP%\Temp1_update.zip): the missing-info.txt box says to extract every file first
  registry-view the game's key written only in the registry's 64-bit view: preflight.exe check
                warns that update.exe (32-bit) will not find it; written in the 32-bit view too, not
  guide-windows the Windows commands of the publisher's guide (its bat blocks), run as written by
                preflight.exe under Wine in a folder holding game-1.0 and game-1.1: exit code 0, and
                the zip they name is made
--only NAME runs the named cases alone (repeatable).
Python 3 standard library only; prints one PASS/FAIL line per case and a summary line.
"""

import filecmp
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "preflight" / "build_fixtures"
OLD = FIXTURES / "1.0"
NEW = FIXTURES / "1.1"
DELETED = {"manual.txt"}
CHANGED_AND_ADDED = 6
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "preflight"))
sys.path.insert(0, str(ROOT / "tests" / "docs"))
import harness  # noqa: E402
import wine_common  # noqa: E402
import doc_commands  # noqa: E402

REG = "BuildSample"
SETTINGS = ["--reg", REG, "--result", "--gamename", "サンプルゲーム", "--mutex", "BuildSampleMutex"]
CONFIRM = ("確認", "以下のディレクトリーを修正してよろしいですか?\n発見した場所:{install}")
REPORT = ("正常終了", f"{CHANGED_AND_ADDED}個のファイルを修正又は追加しました。\nアップデートは正常に終了しました")


class Failure(Exception):
    pass


def run(command, log_path, **kwargs):
    with open(log_path, "wb") as log:
        return subprocess.run([str(c) for c in command], stdout=log, stderr=subprocess.STDOUT, timeout=300,
                              **kwargs).returncode


def build(host_tool, out, log_path, extra=()):
    code = run([host_tool, "build", OLD, NEW, out] + SETTINGS + list(extra), log_path)
    report = Path(log_path).read_text(encoding="utf-8", errors="replace")
    if code != 0:
        raise Failure(f"build: exit code {code}\n{report}")
    for line in ("not in NEW (1 file)", "manual.txt", f"{CHANGED_AND_ADDED} of {CHANGED_AND_ADDED} files copied"):
        if line not in report:
            raise Failure(f"build: the report lacks {line!r}\n{report}")


def files_of(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}


def apply_update(session, build_dir, out, case_dir, name):
    """Runs OUT's update.exe on a copy of OLD; the game folder must then be NEW plus the deletions."""
    update = session.drive_c / "bw" / name / "update"
    game = session.drive_c / "bw" / name / "game"
    shutil.copytree(out, update)
    shutil.copytree(OLD, game)
    install = f"C:\\bw\\{name}\\game"
    lines = harness.scenario_head(f"C:\\bw\\{name}\\update\\update.exe", f"C:\\bw\\{name}\\update", 60000,
                                  ("HKLM", f"Software\\kiv\\{REG}", install))
    lines += [["box", "OK"], ["box", "OK"]]
    harness.write_scenario(case_dir / "scenario.txt", lines)
    _, events = harness.run_driver(session, build_dir, case_dir / "scenario.txt", case_dir / "trace.jsonl", 60000)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    code = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    expected = [(CONFIRM[0], CONFIRM[1].format(install=install)), REPORT]
    if code != 0 or boxes != expected:
        raise Failure(f"the updater: exit code {code}, boxes {boxes}, expected 0 and {expected}")
    extra = files_of(game) - files_of(NEW)
    if extra != DELETED:
        raise Failure(f"the game folder holds {sorted(extra)} beyond NEW, expected only {sorted(DELETED)}")
    for rel in sorted(files_of(NEW)):
        if not (game / rel).is_file() or not filecmp.cmp(game / rel, NEW / rel, shallow=False):
            raise Failure(f"{rel} differs from NEW after the update")


def verify_signature(out, cert, log_path):
    if run(["osslsigncode", "verify", "-in", out / "update.exe", "-CAfile", cert], log_path) != 0:
        raise Failure("osslsigncode verify failed:\n" + Path(log_path).read_text(errors="replace"))


def throwaway_certificate(folder):
    """A self-signed code-signing certificate and its key, valid for two days."""
    code = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / "key.pem",
                "-out", folder / "cert.pem", "-days", "2", "-subj", "/CN=Throwaway Test Publisher",
                "-addext", "extendedKeyUsage=codeSigning"], folder / "openssl.log")
    if code != 0:
        raise Failure("openssl could not make a certificate")
    return folder / "cert.pem", folder / "key.pem"


def case_update(ctx, case_dir):
    out = case_dir / "out"
    build(ctx.host_tool, out, case_dir / "build.log", ["--updater", ctx.build_dir / "update.exe"])
    ctx.host_out = out
    apply_update(ctx.session, ctx.build_dir, out, case_dir, case_dir.name)


def windows_build(ctx, case_dir, old, new, out, log_name):
    log = case_dir / log_name
    code = ctx.session.run_wine([ctx.build_dir / "tools" / "preflight" / "preflight.exe", "build",
                                 harness.wine_path(old), harness.wine_path(new), harness.wine_path(out)] + SETTINGS,
                                timeout=300, log_path=log)
    return code, log.read_text(encoding="utf-8", errors="replace")


def case_windows_tool(ctx, case_dir):
    """The Windows build under Wine takes update.exe from the build tree above it, fills an empty
    OUT, and refuses a folder OLD lacks, leaving nothing behind. Its folders are named with
    characters the system code page cannot hold: the tool takes them from the wide command line."""
    work = ctx.session.drive_c / "bw" / f"é 한 {case_dir.name}"
    out = work / "out"
    out.mkdir(parents=True)
    code, report = windows_build(ctx, case_dir, OLD, NEW, out, "preflight.log")
    if code != 0:
        raise Failure(f"preflight.exe build: exit code {code}\n{report}")
    if ctx.host_out is None:
        raise Failure("no update of the Linux tool to compare with")
    if files_of(out) != files_of(ctx.host_out):
        raise Failure(f"OUT holds {sorted(files_of(out))}, the Linux tool's {sorted(files_of(ctx.host_out))}")
    for rel in sorted(files_of(out)):
        if not filecmp.cmp(out / rel, ctx.host_out / rel, shallow=False):
            raise Failure(f"{rel} differs from the Linux tool's")
    # Its archive of OUT is the Linux tool's, byte for byte, and its check reads it back.
    tool = ctx.build_dir / "tools" / "preflight" / "preflight.exe"
    code = ctx.session.run_wine([tool, "pack", harness.wine_path(out), harness.wine_path(work / "out.zip")],
                                timeout=300, log_path=case_dir / "pack.log")
    if code != 0 or run([ctx.host_tool, "pack", ctx.host_out, case_dir / "host.zip"], case_dir / "host-pack.log") != 0:
        raise Failure(f"pack: exit code {code}\n" + (case_dir / "pack.log").read_text(errors="replace"))
    if (work / "out.zip").read_bytes() != (case_dir / "host.zip").read_bytes():
        raise Failure("preflight.exe pack gives another archive than the Linux tool's")
    code = ctx.session.run_wine([tool, "check", harness.wine_path(work / "out.zip"), "--install", harness.wine_path(OLD),
                                 "--lang", "en"], timeout=300, log_path=case_dir / "check-zip.log")
    report = (case_dir / "check-zip.log").read_text(encoding="utf-8", errors="replace")
    if code != 0 or "the update folder is out/ in the archive" not in report:
        raise Failure(f"preflight.exe check on the archive: exit code {code}\n{report}")
    (work / "out.zip").unlink()
    shutil.copytree(NEW, work / "new")
    (work / "new" / "movie").mkdir()
    (work / "new" / "movie" / "op.mpg").write_bytes(b"op")
    code, report = windows_build(ctx, case_dir, OLD, work / "new", work / "refused", "refused.log")
    # A Japanese Windows (Wine under ja_JP) gets the tool's Japanese without asking.
    if code != 1 or "フォルダー「movie」が OLD になく" not in report:
        raise Failure(f"preflight.exe build with a new folder: exit code {code}, expected 1\n{report}")
    if sorted(p.name for p in work.iterdir()) != ["new", "out"]:
        raise Failure(f"preflight.exe build with a new folder left {sorted(p.name for p in work.iterdir())}")


def case_signed(ctx, case_dir):
    cert, key = throwaway_certificate(case_dir)
    out = case_dir / "out"
    build(ctx.host_tool, out, case_dir / "build.log",
          ["--updater", ctx.build_dir / "update.exe", "--sign-cert", cert, "--sign-key", key])
    verify_signature(out, cert, case_dir / "verify.log")
    # The record's digest lies inside what the signature covers: changed there, the signature fails.
    program = bytearray((out / "update.exe").read_bytes())
    tag = b"payload commitment, SHA-256, v1\0"
    at = program.index(tag) + len(tag)
    program[at] ^= 0x01
    (case_dir / "changed").mkdir()
    (case_dir / "changed" / "update.exe").write_bytes(bytes(program))
    if run(["osslsigncode", "verify", "-in", case_dir / "changed" / "update.exe", "-CAfile", cert],
           case_dir / "verify-changed.log") == 0:
        raise Failure("osslsigncode verifies update.exe with its record's digest changed")
    checks = run([sys.executable, ROOT / "tests" / "exe" / "check_exe.py", out / "update.exe"], case_dir / "checks.log")
    report = (case_dir / "checks.log").read_text()
    if checks != 0 or "signature: certificate table" not in report:
        raise Failure("the built-file checks on the signed update.exe:\n" + report)
    apply_update(ctx.session, ctx.build_dir, out, case_dir, case_dir.name)


def case_signed_updater(ctx, case_dir):
    """The builder given an updater already signed (a signed release's) commits the update all the
    same: the signature is taken off first, which gives back the unsigned build byte for byte."""
    cert, key = throwaway_certificate(case_dir)
    signed = case_dir / "signed.exe"
    if run(["osslsigncode", "sign", "-h", "sha256", "-certs", cert, "-key", key, "-in", ctx.build_dir / "update.exe",
            "-out", signed], case_dir / "sign.log") != 0:
        raise Failure("osslsigncode could not sign the updater")
    reference = case_dir / "reference"
    build(ctx.host_tool, reference, case_dir / "reference.log", ["--updater", ctx.build_dir / "update.exe"])

    # No key: committed and shipped unsigned, the same file as from the unsigned updater.
    plain = case_dir / "plain"
    build(ctx.host_tool, plain, case_dir / "plain.log", ["--updater", signed])
    if (plain / "update.exe").read_bytes() != (reference / "update.exe").read_bytes() or \
            not (plain / "update.record").is_file():
        raise Failure("update.exe built from the signed updater is not the one built from the unsigned updater, "
                      "or it carries no record")
    spoiled = case_dir / "spoiled"
    shutil.copytree(plain, spoiled)
    stage = spoiled / "update-files" / "data" / "stage2.dat"
    data = bytearray(stage.read_bytes())
    data[0] ^= 0x01
    stage.write_bytes(bytes(data))
    run([ctx.host_tool, "check", spoiled, "--install", OLD], case_dir / "check-spoiled.log")
    report = (case_dir / "check-spoiled.log").read_text(encoding="utf-8", errors="replace")
    if "exit code 9" not in report:
        raise Failure("check passes a byte changed in the update built from the signed updater:\n" + report)

    # With the publisher's key: signed anew over the record; without the signature, the same file.
    resigned = case_dir / "resigned"
    build(ctx.host_tool, resigned, case_dir / "resigned.log",
          ["--updater", signed, "--sign-cert", cert, "--sign-key", key])
    verify_signature(resigned, cert, case_dir / "verify.log")
    if run(["osslsigncode", "remove-signature", "-in", resigned / "update.exe", "-out", case_dir / "bare.exe"],
           case_dir / "remove.log") != 0 or (case_dir / "bare.exe").read_bytes() != (plain / "update.exe").read_bytes():
        raise Failure("update.exe signed by the builder, without its signature, is not the committed build")
    if "WARNING: update.exe is signed with" in (case_dir / "resigned.log").read_text():
        raise Failure("an RSA key was warned about")
    apply_update(ctx.session, ctx.build_dir, resigned, case_dir, case_dir.name)

    # An update without a record only when asked for by name; check says which kind it is.
    bare = case_dir / "no-record"
    build(ctx.host_tool, bare, case_dir / "no-record.log", ["--updater", signed, "--no-record"])
    if (bare / "update.exe").read_bytes() != signed.read_bytes() or (bare / "update.record").exists():
        raise Failure("--no-record did not ship the updater as it was, without a record")
    run([ctx.host_tool, "check", bare, "--install", OLD], case_dir / "check-no-record.log")
    if "commits to no payload record" not in (case_dir / "check-no-record.log").read_text(errors="replace"):
        raise Failure("check does not say that the update built with --no-record has no record")

    # A key that is not RSA is warned about.
    if run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", case_dir / "ec-key.pem", "-out", case_dir / "ec-cert.pem", "-days", "2", "-subj",
            "/CN=Throwaway EC Publisher", "-addext", "extendedKeyUsage=codeSigning"], case_dir / "ec.log") != 0:
        raise Failure("openssl could not make an EC certificate")
    build(ctx.host_tool, case_dir / "ec", case_dir / "ec-build.log",
          ["--updater", signed, "--sign-cert", case_dir / "ec-cert.pem", "--sign-key", case_dir / "ec-key.pem"])
    if "WARNING: update.exe is signed with an ECDSA key" not in (case_dir / "ec-build.log").read_text():
        raise Failure("the ECDSA key was not warned about")


def case_registry_view(ctx, case_dir):
    """preflight.exe check warns when the game's key is only in the registry's 64-bit view, which
    update.exe (32-bit) does not read; written in the 32-bit view too, it does not."""
    out = case_dir / "out"
    if run([ctx.host_tool, "build", OLD, NEW, out, "--reg", "ViewOf64BitInstaller"], case_dir / "build.log") != 0:
        raise Failure("build:\n" + (case_dir / "build.log").read_text(errors="replace"))
    tool = ctx.build_dir / "tools" / "preflight" / "preflight.exe"
    warning = "is only in the registry's 64-bit view"
    for view, warned in (("/reg:64", True), ("/reg:32", False)):
        ctx.session.run_wine(["reg", "add", "HKLM\\Software\\kiv\\ViewOf64BitInstaller", "/v", "installdirectory",
                              "/t", "REG_SZ", "/d", harness.wine_path(OLD), view, "/f"], timeout=120,
                             log_path=case_dir / "reg.log")
        log = case_dir / f"check{view[-2:]}.log"
        ctx.session.run_wine([tool, "check", harness.wine_path(out), "--install", harness.wine_path(OLD), "--lang", "en"],
                             timeout=300, log_path=log)
        report = log.read_text(encoding="utf-8", errors="replace")
        if (warning in report) != warned:
            raise Failure(f"the key written with {view}: the warning is {'missing' if warned else 'given'}\n{report}")


PAYLOAD_CAPTION = "修正プログラムが不完全です"
PAYLOAD_ADVICE = ("\n\n修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください。\n"
                  "ゲームのファイルは変更していません")


def refused_before_copy(ctx, update_source, case_dir, name, expected_text):
    """Runs a copy of the update on a copy of OLD: the payload box with expected_text, exit code 9,
    and the game folder as it was."""
    update = ctx.session.drive_c / "bw" / name / "update"
    game = ctx.session.drive_c / "bw" / name / "game"
    shutil.copytree(update_source, update)
    shutil.copytree(OLD, game)
    before = snapshot(game)
    install = f"C:\\bw\\{name}\\game"
    lines = harness.scenario_head(f"C:\\bw\\{name}\\update\\update.exe", f"C:\\bw\\{name}\\update", 60000,
                                  ("HKLM", f"Software\\kiv\\{REG}", install))
    lines += [["box", "OK"], ["box", "OK"]]
    harness.write_scenario(case_dir / f"{name}.txt", lines)
    _, events = harness.run_driver(ctx.session, ctx.build_dir, case_dir / f"{name}.txt", case_dir / f"{name}.jsonl",
                                   60000)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    code = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    expected = [(CONFIRM[0], CONFIRM[1].format(install=install)), (PAYLOAD_CAPTION, expected_text)]
    if code != 9 or boxes != expected:
        raise Failure(f"{name}: exit code {code}, boxes {boxes}, expected 9 and {expected}")
    if snapshot(game) != before:
        raise Failure(f"{name}: the game folder changed")


def case_spoiled(ctx, case_dir):
    archive = case_dir / "update.zip"
    build(ctx.host_tool, case_dir / "out", case_dir / "build.log",
          ["--updater", ctx.build_dir / "update.exe", "--zip", archive])
    unpacked = case_dir / "unpacked"
    if run(["unzip", "-q", archive, "-d", unpacked], case_dir / "unzip.log") != 0:
        raise Failure("unzip:\n" + (case_dir / "unzip.log").read_text(errors="replace"))
    intact = unpacked / "out"

    def removed(folder):
        (folder / "update-files" / "data" / "stage3.dat").unlink()

    def damaged(folder):
        target = folder / "update-files" / "data" / "stage2.dat"
        data = bytearray(target.read_bytes())
        data[len(data) // 2] ^= 0x01
        target.write_bytes(bytes(data))

    def foreign(folder):
        (folder / "update-files" / "version.dll").write_bytes(b"MZ planted")

    def edited(folder):
        info = folder / "info.txt"
        info.write_bytes(info.read_bytes().replace(b"copyNumber 6", b"copyNumber 7"))

    spoils = [("removed", removed, "修正プログラムのファイルが足りません\nupdate-files\\data\\stage3.dat"),
              ("damaged", damaged, "修正プログラムのファイルが壊れています\nupdate-files\\data\\stage2.dat"),
              ("foreign", foreign, "修正プログラムに含まれないファイルがあります\nupdate-files\\version.dll"),
              ("edited", edited, "修正プログラムのファイルが壊れています\ninfo.txt")]
    for name, spoil, text in spoils:
        spoiled = case_dir / name
        shutil.copytree(intact, spoiled)
        spoil(spoiled)
        refused_before_copy(ctx, spoiled, case_dir, f"{case_dir.name}-{name}", text + PAYLOAD_ADVICE)

    # What the player's Explorer writes into the unpacked folder is not the publisher's: neither
    # refused nor copied, and the check says so.
    explorer = case_dir / "explorer"
    shutil.copytree(intact, explorer)
    (explorer / "update-files" / "desktop.ini").write_bytes(b"[.ShellClassInfo]\r\nIconResource=game.ico,0\r\n")
    (explorer / "update-files" / "data" / "Thumbs.db").write_bytes(b"\xd0\xcf\x11\xe0 thumbnails")
    if run([ctx.host_tool, "check", explorer, "--install", OLD], case_dir / "check-explorer.log") != 0:
        raise Failure("check of the update Explorer added to:\n" +
                      (case_dir / "check-explorer.log").read_text(errors="replace"))
    report = (case_dir / "check-explorer.log").read_text(encoding="utf-8", errors="replace")
    for left_out in ("update-files\\desktop.ini", "update-files\\data\\Thumbs.db"):
        if f'"{left_out}" is not in update.record' not in report:
            raise Failure(f"check does not say that {left_out} is left out:\n{report}")
    apply_update(ctx.session, ctx.build_dir, explorer, case_dir, f"{case_dir.name}-explorer")


def case_extracted_one(ctx, case_dir):
    """Explorer runs an exe shown inside a zip from %TEMP%\\Temp1_<zip name>\\, alone."""
    # The user's TEMP as the prefix's registry gives it (Wine 8: C:\\users\\<user>\\Temp).
    registry = (ctx.session.drive_c.parent / "user.reg").read_text(encoding="utf-8", errors="replace")
    value = next((line.split("=", 1)[1].strip().strip('"') for line in registry.splitlines()
                  if line.startswith('"TEMP"=')), "")
    if not value.lower().startswith("c:\\\\"):
        raise Failure(f"no TEMP on drive C: in the prefix's registry ({value!r})")
    temp = ctx.session.drive_c.joinpath(*value[4:].split("\\\\"))
    folder = temp / "Temp1_update.zip"
    folder.mkdir(parents=True)
    shutil.copy(ctx.build_dir / "update.exe", folder / "update.exe")
    where = value.replace("\\\\", "\\") + "\\Temp1_update.zip"  # as the system names it, on C:
    harness.write_scenario(case_dir / "scenario.txt",
                           harness.scenario_head(where + "\\update.exe", where, 60000) + [["box", "OK"]])
    _, events = harness.run_driver(ctx.session, ctx.build_dir, case_dir / "scenario.txt", case_dir / "trace.jsonl",
                                   60000)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    code = next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None)
    hint = ("インフォメーションファイル info.txt がみつかりません\n\n圧縮ファイルの中から直接実行されたようです。\n"
            "すべてのファイルを展開してから、展開したフォルダーの update.exe を実行してください")
    if code != 1 or boxes != [("ERROR", hint)]:
        raise Failure(f"exit code {code}, boxes {boxes}, expected 1 and the hint")


def case_pkcs12(ctx, case_dir):
    cert, key = throwaway_certificate(case_dir)
    (case_dir / "pass.txt").write_text("throwaway password\n")
    if run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", case_dir / "cert.p12",
            "-passout", f"file:{case_dir / 'pass.txt'}"], case_dir / "pkcs12.log") != 0:
        raise Failure("openssl could not make the PKCS#12 file")
    out = case_dir / "out"
    build(ctx.host_tool, out, case_dir / "build.log", ["--updater", ctx.build_dir / "update.exe", "--sign-pkcs12",
                                                       case_dir / "cert.p12", "--sign-pass", case_dir / "pass.txt"])
    verify_signature(out, cert, case_dir / "verify.log")


def version_list(version):
    return (f"lowVersion {version % 10}\r\nmiddleVersion {version // 10 % 10}\r\n"
            f"highVersion {version // 100 - 1}\r\n").encode()


def snapshot(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def run_in_game_folder(ctx, case_dir, game, name, answers):
    """update.exe run from the game folder it was unpacked over: (exit code, boxes)."""
    install = harness.wine_path(game)
    lines = harness.scenario_head(install + "\\update.exe", install, 60000,
                                  ("HKLM", f"Software\\kiv\\{REG}", install))
    lines += [["box", answer] for answer in answers]
    harness.write_scenario(case_dir / f"{name}.txt", lines)
    _, events = harness.run_driver(ctx.session, ctx.build_dir, case_dir / f"{name}.txt", case_dir / f"{name}.jsonl",
                                   60000)
    boxes = [(e["caption"], e["text"]) for e in events if e["ev"] == "box"]
    return next((e["code"] for e in events if e["ev"] == "exit" and e.get("proc", 0) == 0), None), boxes, install


def build_gated(ctx, case_dir, extra=()):
    """OLD at 1.00 and NEW at 1.10, and the update between them built with --version-range."""
    old, new, out = case_dir / "old", case_dir / "new", case_dir / "out"
    shutil.copytree(OLD, old)
    shutil.copytree(NEW, new)
    for root, version in ((old, 100), (new, 110)):
        (root / "init").mkdir()
        (root / "init" / "game.xtx").write_bytes(version_list(version))
    log = case_dir / "build.log"
    code = run([ctx.host_tool, "build", old, new, out] + SETTINGS +
               ["--updater", ctx.build_dir / "update.exe", "--version-range", "100", "100"] + list(extra), log)
    report = log.read_text(encoding="utf-8", errors="replace")
    if code != 0 or "over a game at Ver1.01, outside the range: exit code 7" not in report:
        raise Failure(f"build: exit code {code}\n{report}")
    if sorted(p.name for p in out.iterdir()) != ["info.txt", "update-110", "update.exe", "update.record"]:
        raise Failure(f"OUT holds {sorted(p.name for p in out.iterdir())} at its root")
    return old, new, out


def applied_over_old(ctx, case_dir, game, new):
    """Runs the update unpacked over the game folder there: exit code 0, and the game is NEW."""
    code, boxes, install = run_in_game_folder(ctx, case_dir, game, "apply", ["OK", "OK"])
    report_box = ("正常終了", f"{CHANGED_AND_ADDED + 1}個のファイルを修正又は追加しました。\nアップデートは正常に終了しました")
    expected = [(CONFIRM[0], CONFIRM[1].format(install=install)), report_box]
    if code != 0 or boxes != expected:
        raise Failure(f"over OLD: exit code {code}, boxes {boxes}, expected 0 and {expected}")
    got = snapshot(game)
    extra = {rel for rel in got if rel.split("/")[0] not in ("info.txt", "update.exe", "update.record", "update-110")} - set(snapshot(new))
    if extra != DELETED:
        raise Failure(f"over OLD: the game folder holds {sorted(extra)} beyond NEW, expected only {sorted(DELETED)}")
    differing = [rel for rel, data in snapshot(new).items() if got.get(rel) != data]
    if differing:
        raise Failure(f"over OLD: {differing} differ from NEW after the update")


def case_gated(ctx, case_dir):
    old, new, out = build_gated(ctx, case_dir)
    game = ctx.session.drive_c / "bw" / case_dir.name / "game"
    shutil.copytree(old, game)
    shutil.copytree(out, game, dirs_exist_ok=True)  # the player unpacks the update over the game
    applied_over_old(ctx, case_dir, game, new)

    newer = ctx.session.drive_c / "bw" / case_dir.name / "game105"
    shutil.copytree(old, newer)
    (newer / "init" / "game.xtx").write_bytes(version_list(105))
    shutil.copytree(out, newer, dirs_exist_ok=True)
    before = snapshot(newer)
    code, boxes, _ = run_in_game_folder(ctx, case_dir, newer, "refuse", ["OK", "OK"])
    captions = [caption for caption, _ in boxes]
    if code != 7 or captions != ["確認", "このバージョンはアップデートできません"] or "インストールVer1.05" not in boxes[-1][1]:
        raise Failure(f"over 1.05: exit code {code}, boxes {boxes}, expected 7 and the refusal")
    if snapshot(newer) != before:
        raise Failure("over 1.05: the game folder changed")


def case_zip(ctx, case_dir):
    archive = case_dir / "update.zip"
    old, new, _ = build_gated(ctx, case_dir, ["--zip", archive])
    game = ctx.session.drive_c / "bw" / case_dir.name / "game"
    shutil.copytree(old, game)
    locpath = harness.private_locale(case_dir, "en_US.UTF-8")
    env = dict(os.environ, LC_ALL="en_US.UTF-8", **({"LOCPATH": str(locpath)} if locpath else {}))
    if run(["unzip", "-o", "-q", archive, "-d", game], case_dir / "unzip.log", env=env) != 0:
        raise Failure("unzip over OLD:\n" + (case_dir / "unzip.log").read_text(errors="replace"))
    # preflight.exe on this code page 1252 system reads every payload file, Japanese names too, as
    # the updater does: the record holds, the forecast is exit code 0.
    log = case_dir / "check-en_US.log"
    code = ctx.session.run_wine([ctx.build_dir / "tools" / "preflight" / "preflight.exe", "check",
                                 harness.wine_path(game), "--install", harness.wine_path(game), "--lang", "en"],
                                timeout=300, log_path=log)
    report = log.read_text(encoding="utf-8", errors="replace")
    if code != 0 or "exit code 0: update applied" not in report:
        raise Failure(f"preflight.exe check under en_US: exit code {code}\n{report}")
    applied_over_old(ctx, case_dir, game, new)


# (name, case, the session's locale): one session for each locale.
def case_guide_windows(ctx, case_dir):
    """The guide's Windows lines, as written, with preflight.exe in a folder beside the games."""
    problems = doc_commands.run_windows_lines(
        lambda argv, cwd, log: ctx.session.run_wine(argv, timeout=300, log_path=log, cwd=cwd), case_dir,
        ctx.build_dir / "tools" / "preflight" / "preflight.exe", ctx.host_tool)
    if problems:
        raise Failure("\n".join(problems))


CASES = [("update", case_update, "ja_JP"), ("windows-tool", case_windows_tool, "ja_JP"),
         ("signed", case_signed, "ja_JP"), ("signed-updater", case_signed_updater, "ja_JP"),
         ("pkcs12", case_pkcs12, "ja_JP"), ("gated", case_gated, "ja_JP"),
         ("spoiled", case_spoiled, "ja_JP"), ("extracted-one", case_extracted_one, "ja_JP"),
         ("guide-windows", case_guide_windows, "ja_JP"), ("registry-view", case_registry_view, "ja_JP"),
         ("zip-en_US", case_zip, "en_US")]


class Context:
    def __init__(self, session, build_dir, host_tool):
        self.session = session
        self.build_dir = build_dir
        self.host_tool = host_tool
        self.host_out = None


def main(argv):
    args = wine_common.arguments(argv, __doc__.splitlines()[0])
    arch, build_dir, host_tool = wine_common.builds(args, "build_wine")
    cases = [c for c in CASES if not args.only or c[0] in args.only]

    failed = 0
    for locale in dict.fromkeys(c[2] for c in cases):
        with harness.suite_session(arch, "build_wine", locale=locale, keep=args.keep) as session:
            ctx = Context(session, build_dir, host_tool)
            for name, case, _ in (c for c in cases if c[2] == locale):
                def attempt(n, name=name, case=case):
                    case_dir = session.root / "cases" / (name if n == 1 else f"{name}-2")  # fresh folders
                    case_dir.mkdir(parents=True)
                    try:
                        case(ctx, case_dir)
                        return []
                    except (Failure, OSError, subprocess.SubprocessError) as error:
                        return [str(error).replace("\n", "\n    ")]

                problems, notes = harness.attempt_twice(session, attempt)
                failed += bool(problems)
                session.failed = session.failed or bool(problems)
                print(f"{'FAIL' if problems else 'PASS'} {name}")
                for line in notes + problems:
                    print("    " + line)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
