"""Runs update.exe under Wine for the end-to-end tests and the demo: picks the build that this
kernel can execute, builds it, makes one private Wine prefix on a private Xvfb display, runs the
driver against a scenario and reads its trace back. Python 3 standard library only."""

import contextlib
import errno
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WINE32_LOADER = "/usr/lib/wine/wine"
WINE64_LOADER = "/usr/lib/wine/wine64"
# The 64-bit server serves 32-bit programs too where both are installed (Debian's own choice).
WINESERVER = next((p for p in ("/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver32") if os.path.exists(p)),
                  "wineserver")
SCREEN = (1024, 768)

# The host locales a session can run under, and the system code page Wine derives from each.
# A player's Windows may run any of them; the updater's texts are code page 932 whatever it is.
LOCALES = {"ja_JP": 932, "en_US": 1252, "zh_CN": 936, "ko_KR": 949}

# Windows links its interface fonts to CJK fonts on every system, so a Japanese text shows on an
# English one too; a Wine prefix made under another locale than ja_JP links them to fonts that
# are not there and draws squares. The same links, to IPA Gothic (fonts-ipafont-gothic).
LINKED_FONTS = ("Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI", "Arial")
FONT_LINK_TARGETS = ("ipag.ttf,IPAGothic",)


def font_link_reg():
    """A .reg file (UTF-16) that links the interface fonts to the Japanese font."""
    data = ",".join(f"{b:02x}" for b in ("\0".join(FONT_LINK_TARGETS) + "\0\0").encode("utf-16-le"))
    lines = ["Windows Registry Editor Version 5.00", "",
             "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]"]
    lines += [f'"{font}"=hex(7):{data}' for font in LINKED_FONTS]
    return "\r\n".join(lines) + "\r\n"


# Prefix templates, one per arch and locale; PREFIX_RECIPE names what make_prefix does, so that
# a change to it makes them anew.
PREFIX_TEMPLATES = ROOT / "build" / "wine-prefixes"
WINE_INF = "/usr/share/wine/wine.inf"  # what a prefix is made from: its date marks a new Wine
PREFIX_RECIPE = "wineboot -i; X11 Driver Managed=N; font links outside ja_JP (1)"
# The prefix's own modules: never written once wineboot made them, so a session links them
# rather than copying 1.2 GB; everything else (the registry, .ini files) is its own copy.
PREFIX_SHARED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ax", ".ds")


def copy_prefix(template, prefix):
    """A session's own prefix from a template: folders and small files copied, modules linked."""
    for folder, dirs, files in os.walk(template):
        target = Path(prefix) / Path(folder).relative_to(template)
        target.mkdir(parents=True, exist_ok=True)
        for name in dirs + files:
            source = Path(folder) / name
            if source.is_symlink():
                os.symlink(os.readlink(source), target / name)
                if name in dirs:
                    dirs.remove(name)
            elif name in files:
                if name.lower().endswith(PREFIX_SHARED_SUFFIXES) and "drive_c" in source.parts:
                    try:
                        os.link(source, target / name)
                    except OSError as error:
                        # A temporary folder on another file system (TMPDIR on tmpfs) cannot link.
                        if error.errno != errno.EXDEV:
                            raise
                        shutil.copy2(source, target / name)
                else:
                    shutil.copy2(source, target / name)


BINFMT_QEMU = Path("/proc/sys/fs/binfmt_misc/qemu-i386")
# qemu's default address-space reservation makes each 32-bit Wine process take over a minute to
# start; this one, about 5 s. Harmless where the kernel runs i386 itself (qemu is not involved).
QEMU_RESERVED_VA = "0x81000000"


# How Wine's ntdll reports a broken connection to its server ("partial write 64" was seen through
# qemu-user: the process dies at once and the server reports exit code 0) and how qemu-user
# reports its own failures. Neither can come from the program under test.
WINE_FAULT_MARKS = (b"wine client error", b"qemu: ", b"qemu-i386: ", b"qemu-i386-static: ")


# Deadlines in scenarios only guard against hangs. Through qemu every 32-bit process starts in
# about 5 s and runs several times slower (eight updaters at once on two cores take tens of
# seconds), so every deadline is stretched by this factor there; choose_arch sets it.
QEMU_TIMEOUT_SCALE = 4
timeout_scale = 1


def wine_environment(base=None):
    """The environment for every process that starts Wine: the caller's own QEMU_RESERVED_VA wins."""
    env = dict(os.environ if base is None else base)
    env.setdefault("QEMU_RESERVED_VA", QEMU_RESERVED_VA)
    return env


def i386_starts():
    """True when a 32-bit program starts here: the 32-bit Wine loader runs, natively or through
    qemu-user (scripts/setup.sh registers it where the kernel runs no i386 code)."""
    if not os.path.exists(WINE32_LOADER):
        return False
    try:
        result = subprocess.run([WINE32_LOADER, "--version"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120, env=wine_environment())
    except (OSError, subprocess.TimeoutExpired):  # ENOEXEC: no i386 in the kernel, no handler
        return False
    return result.returncode == 0


def i386_route():
    """How 32-bit programs run here: "i386 native", "i386 through qemu-user", or None."""
    if not i386_starts():
        return None
    try:
        through_qemu = BINFMT_QEMU.read_text().splitlines()[0] == "enabled"
    except (OSError, IndexError):
        through_qemu = False
    return "i386 through qemu-user" if through_qemu else "i386 native"


def choose_arch(requested):
    """The build to run and a line saying why: the PE32 wherever a 32-bit program can start; the
    win64 build only when asked, or as a stand-in where no route for i386 exists."""
    global timeout_scale
    route = i386_route()
    timeout_scale = QEMU_TIMEOUT_SCALE if route == "i386 through qemu-user" and requested != "win64" else 1
    if requested == "win64":
        return "win64", "the win64 build under wine64, as asked (players run the PE32)"
    if route is not None:
        return "win32", f"the PE32 under 32-bit Wine, {route}"
    if requested == "win32":
        raise SystemExit("no 32-bit program starts here (no i386 in the kernel and no qemu-user "
                         "entry): run bash scripts/setup.sh as root")
    return "win64", ("STAND-IN: no 32-bit program starts here (no i386 in the kernel and no qemu-user "
                     "entry; bash scripts/setup.sh as root registers one): the win64 build under wine64")


@contextlib.contextmanager
def build_lock(build_dir):
    """Held while a runner configures or builds: CTest runs two runners at once, and two builds in
    one folder would trip over each other. A POSIX record lock, as CMake's file(LOCK) takes in
    tests/exe/run_checks.cmake."""
    build_dir = Path(build_dir)
    build_dir.parent.mkdir(parents=True, exist_ok=True)
    with open(build_dir.parent / f".{build_dir.name}.lock", "w") as lock:
        fcntl.lockf(lock, fcntl.LOCK_EX)
        yield


def build(arch, build_dir=None, log=print, targets=("update", "e2e_driver")):
    """Configures (when needed) and builds update.exe and the driver (or the targets named) with
    the arch's preset; returns the build directory. "{arch}" in build_dir stands for the preset's
    name."""
    build_dir = Path(build_dir.replace("{arch}", arch)) if build_dir else ROOT / "build" / f"e2e-{arch}"
    log(f"building {', '.join(targets)} in {build_dir}")
    with build_lock(build_dir):
        if not (build_dir / "build.ninja").exists():
            subprocess.run(["cmake", "--preset", arch, "-B", str(build_dir)], cwd=ROOT, check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", *targets],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return build_dir


def cp1252_form(name):
    """The name a byte-string program makes on a code page 1252 system from the name's code page
    932 bytes: each byte read as one character (the five bytes 1252 leaves undefined as the C1
    controls of the same value, as Windows reads them)."""
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in name.encode("cp932"))


def wine_path(path):
    """The Windows form of a host path: Wine maps the host's root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def host_has_locale(name):
    result = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wanted = name.lower().replace("-", "")
    return any(line.strip().lower().replace("-", "") == wanted for line in result.stdout.splitlines())


def private_locale(root, name="ja_JP.UTF-8"):
    """A LOCPATH directory holding the locale when the host has none by that name, else None.
    Without a real UTF-8 locale Wine still takes the code page from LC_ALL's name, but reads
    host file names as ASCII: every byte above 0x7F loses its top bit."""
    if host_has_locale(name):
        return None
    path = Path(root) / "locale"
    path.mkdir(parents=True, exist_ok=True)
    subprocess.run(["localedef", "-i", name.split(".")[0], "-f", name.split(".")[1], str(path / name)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return path


class ServedRun:
    """One scenario played by a session's serving driver, seen as a process: poll() and wait()
    give the driver's exit code for it, kill() ends that driver."""

    def __init__(self, session, done):
        self.session = session
        self.server = session.server
        self.done = done
        self.code = None

    def _forget_server(self):
        if self.session.server is self.server:
            self.session.server = None

    def poll(self):
        if self.code is None and self.done.exists():
            code, *ending = self.done.read_text().split()
            self.done.unlink()
            if ending:  # the driver ends after this run; the next one starts another
                self.server.wait(timeout=60)
                self._forget_server()
            self.code = int(code)
        elif self.code is None and self.server.poll() is not None:
            self._forget_server()
            self.code = self.server.returncode
        return self.code

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired("e2e_driver.exe --serve", timeout)
            time.sleep(0.01)
        return self.code

    def kill(self):
        self.server.kill()
        self.server.wait()
        self._forget_server()
        if self.code is None:
            self.code = self.server.returncode


class WineSession:
    """A private Xvfb display and Wine prefix, made once and torn down by pid and by prefix."""

    def __init__(self, arch, root=None, display=None, locale="ja_JP"):
        if locale not in LOCALES:
            raise ValueError(f"unknown locale {locale}: one of {', '.join(LOCALES)}")
        self.arch = arch
        self.locale = locale
        self.codepage = LOCALES[locale]
        self.loader = WINE32_LOADER if arch == "win32" else WINE64_LOADER
        self.root = Path(root or tempfile.mkdtemp(prefix="e2e-"))
        self.prefix = self.root / "prefix"
        self.xvfb = None
        self.display = display
        self.wineboot_seconds = None
        self.locpath = None
        self.spawned = []  # (log file, its size before the program started), one per program
        self.holder = None
        self.server = None  # the driver serving this session's runs (see play)

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def env(self):
        env = wine_environment()
        env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # Wine's system code page follows LC_ALL: 932 under ja_JP, 1252 under en_US...
            "LC_ALL": f"{self.locale}.UTF-8",
            "LANG": f"{self.locale}.UTF-8",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": self.display,
        })
        if self.locpath is not None:
            env["LOCPATH"] = str(self.locpath)
        return env

    def start(self, log=print):
        if self.display is None:
            read_end, write_end = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                 "-nolisten", "tcp"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                number = pipe.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self.display = f":{number}"
        self.locpath = private_locale(self.root, f"{self.locale}.UTF-8")
        log(f"display {self.display}, prefix {self.prefix}, locale {self.locale}.UTF-8"
            + (f" compiled into {self.locpath}" if self.locpath else ""))
        started = time.monotonic()
        copy_prefix(self.prefix_template(log), self.prefix)
        # One persistent server for the whole session, so that each run does not start its own.
        # The set-up above left none running: two services.exe from wineboot, a service started
        # by one reporting to the other, made the first GUI programs each wait 10 s for RpcSs.
        subprocess.run([WINESERVER, "-p"], env=self.env(), check=True, timeout=60)
        self.wineboot_seconds = time.monotonic() - started

    def prefix_template(self, log):
        """A prefix made by wineboot for this arch and locale, once per build tree and Wine
        version: wineboot takes 30 to 100 s through qemu-user on a busy machine, a copy a second.
        Made under a lock, so that runners started together make it once; a session copies it
        and never writes to it."""
        key = "".join(f"{path} {os.stat(path).st_size} {os.stat(path).st_mtime_ns}\n"
                      for path in (self.loader, WINE_INF) if os.path.exists(path)) + PREFIX_RECIPE + "\n"
        folder = PREFIX_TEMPLATES / f"{self.arch}-{self.locale}"
        PREFIX_TEMPLATES.mkdir(parents=True, exist_ok=True)
        with open(PREFIX_TEMPLATES / f".{folder.name}.lock", "w") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX)
            if (folder / "key.txt").exists() and (folder / "key.txt").read_text() == key:
                return folder / "prefix"
            shutil.rmtree(folder, ignore_errors=True)
            making = PREFIX_TEMPLATES / f"{folder.name}.making"
            shutil.rmtree(making, ignore_errors=True)
            log(f"making the {self.arch} {self.locale} prefix template in {folder}")
            self.make_prefix(making / "prefix")
            (making / "key.txt").write_text(key)
            making.rename(folder)
            return folder / "prefix"

    def make_prefix(self, prefix):
        prefix.mkdir(parents=True)
        env = dict(self.env(), WINEPREFIX=str(prefix))
        self.run_wine(["wineboot", "-i"], timeout=300, env=env)
        # No window manager on Xvfb: unmanaged windows spare a 2 s wait on every destroyed window.
        self.run_wine(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                      timeout=120, env=env)
        if self.locale != "ja_JP":
            links = prefix.parent / "fontlink.reg"
            links.write_bytes(b"\xff\xfe" + font_link_reg().encode("utf-16-le"))
            self.run_wine(["reg", "import", wine_path(links)], timeout=120, env=env)
        # Every program of the set-up ended and the registry written to its files.
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=60)

    def hold_desktop(self, build_dir):
        """Keeps one hidden window open in the session from the first run on (see the driver's
        --hold-desktop): without it, a program started while Wine closes the last run's desktop
        gets no window at all, and its message boxes fail at once."""
        if self.holder is None:
            self.holder = self.spawn_wine([driver_exe(build_dir), "--hold-desktop"],
                                          log_path=self.root / "holder.log")

    def start_play(self, build_dir, scenario_path, trace_path):
        """Hands a scenario to the session's driver (the driver's --serve) and returns at once: one
        driver process serves every run, so that a run does not pay a Wine process start for it
        (seconds through qemu-user). The ServedRun returned is polled, waited for and killed as
        a process is."""
        folder = self.root / "driver"
        log_path = self.root / "driver.log"
        if self.server is None or self.server.poll() is not None:
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir(parents=True)
            self.server = self.spawn_wine([driver_exe(build_dir), "--serve", wine_path(folder)],
                                          log_path=log_path)
        else:  # what Wine writes during this run is this run's (see wine_faults)
            self.spawned.append((log_path, log_path.stat().st_size))
        request = f"{wine_path(scenario_path)}\t{wine_path(trace_path)}\n"
        (folder / "request.tmp").write_text(request, encoding="utf-8", newline="\n")
        os.replace(folder / "request.tmp", folder / "request")
        return ServedRun(self, folder / "done")

    def play(self, build_dir, scenario_path, trace_path, timeout):
        """Plays a scenario on the session's driver; returns the driver's exit code. Raises
        subprocess.TimeoutExpired, the driver killed, when it has not finished within timeout
        seconds."""
        run = self.start_play(build_dir, scenario_path, trace_path)
        try:
            return run.wait(timeout)
        except subprocess.TimeoutExpired:
            run.kill()
            raise

    def spawn_wine(self, args, log_path=None, env=None, cwd=None):
        """Starts a Windows program; output goes to a file, never a pipe (Wine's desktop process
        inherits it and outlives the program). env: variables that replace the session's own
        (WINEDEBUG for a trace)."""
        log_path = log_path or (self.root / "wine.log")
        with open(log_path, "ab") as log_file:
            self.spawned.append((Path(log_path), log_file.tell()))
            return subprocess.Popen([self.loader] + [str(a) for a in args], env=dict(self.env(), **(env or {})),
                                    stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file, cwd=cwd)

    def run_wine(self, args, timeout, log_path=None, env=None, cwd=None):
        """cwd: the host folder the program starts in (its Z: form is the program's working folder)."""
        process = self.spawn_wine(args, log_path, env, cwd)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise

    def wine_faults(self, since=0):
        """The lines in which Wine or the emulator under it reports its own breakdown, written by
        the programs started since the since-th one."""
        found = []
        for log_path, offset in self.spawned[since:]:
            try:
                with open(log_path, "rb") as log_file:
                    log_file.seek(offset)
                    for line in log_file:
                        if any(mark in line for mark in WINE_FAULT_MARKS):
                            found.append(line.decode("utf-8", "replace").strip())
            except FileNotFoundError:
                pass
        return found

    def stop(self):
        for process in (self.server, self.holder):
            if process is not None:
                process.terminate()
                process.wait(timeout=60)
        self.server = self.holder = None
        if self.prefix.exists():
            subprocess.run([WINESERVER, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
            self.xvfb = None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def screenshot(self, path):
        """Saves the whole screen as PNG; returns True on success."""
        env = dict(os.environ, DISPLAY=self.display)
        xwd = subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=30)
        if xwd.returncode != 0:
            return False
        convert = subprocess.run(["/usr/bin/convert", "xwd:-", str(path)], input=xwd.stdout,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return convert.returncode == 0


def scenario_head(updater, workdir, timeout_ms, registry=None):
    """The lines a scenario starts with: the program and its working folder (host paths, or
    Windows paths as strings), the run's deadline, and the install folder's registry entry when
    given as (hive, subkey, folder)."""
    def windows(path):
        return path if isinstance(path, str) else wine_path(path)

    lines = [["updater", windows(updater)], ["workdir", windows(workdir)], ["timeout_ms", str(timeout_ms)]]
    if registry is not None:
        lines.append(["reg", *registry])
    return lines


def write_scenario(path, lines):
    """A scenario file for the driver: each line a list of fields, joined by tabs."""
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for fields in lines:
            if fields and fields[0] == "timeout_ms":
                fields = ["timeout_ms", int(fields[1]) * timeout_scale]
            out.write("\t".join(str(f) for f in fields) + "\n")


def read_trace(path):
    """The trace's events; read while the driver still writes, a last line not yet complete is
    left for the next read."""
    events = []
    try:
        with open(path, encoding="utf-8") as trace:
            for line in trace:
                line = line.strip()
                if not line:
                    continue
                try:
                    events.append(json.loads(line))
                except json.JSONDecodeError:
                    break
    except FileNotFoundError:
        pass
    return events


def driver_exe(build_dir):
    """The end-to-end driver built into build_dir."""
    return Path(build_dir) / "tests" / "e2e" / "driver" / "e2e_driver.exe"


def driver_command(build_dir, scenario_path, trace_path):
    return [driver_exe(build_dir), wine_path(scenario_path), wine_path(trace_path)]


def run_driver(session, build_dir, scenario_path, trace_path, timeout_ms, env=None):
    """Runs a scenario; returns (driver exit code, events). The driver keeps its own deadline;
    this one only guards against the driver itself hanging. Given env, a driver of its own runs
    the scenario, and the updater inherits env and that driver's log file (Wine's own output,
    e.g. a relay trace, lands there); else the session's driver plays it."""
    session.hold_desktop(build_dir)
    timeout = timeout_ms * timeout_scale / 1000 + 60
    if env is None:
        code = session.play(build_dir, scenario_path, trace_path, timeout)
    else:
        code = session.run_wine(driver_command(build_dir, scenario_path, trace_path), timeout=timeout,
                                log_path=Path(trace_path).with_suffix(".log"), env=env)
    return code, read_trace(trace_path)


def attempt_twice(session, attempt):
    """Runs attempt(n) -> problems for n = 1; when it failed and Wine itself broke meanwhile (see
    WINE_FAULT_MARKS), once more with n = 2 on fresh folders. Returns (problems, notes): the notes
    say what broke and what the first attempt found, so that a retry is never silent; they are
    empty when it ran once."""
    mark = len(session.spawned)
    problems = attempt(1)
    faults = session.wine_faults(mark) if problems else []
    if not faults:
        return problems, []
    notes = [f"ran twice: Wine broke in the first attempt ({faults[0]}), which found: " + "; ".join(
        str(p).replace("\n", " ") for p in problems[:3]) + ". The result is the second attempt's."]
    return attempt(2), notes


# ---- What a runner prints ------------------------------------------------------------------

def report_case(name, seconds, problems, on_failure=(), notes=()):
    """Prints "PASS name (s)", or "FAIL name (s)" with the problems and the lines of on_failure
    (where to look); notes (a retry's) are printed either way. Returns True when the case passed."""
    if problems:
        print(f"FAIL {name} ({seconds:.1f} s)")
        for line in list(notes) + list(problems) + list(on_failure):
            print(f"     {line}")
    else:
        print(f"PASS {name} ({seconds:.1f} s)")
        for line in notes:
            print(f"     {line}")
    sys.stdout.flush()
    return not problems


def end_session(session, tag, keep):
    """Stops the session's Wine and Xvfb; removes its folder, or says where it is kept."""
    session.stop()
    if keep:
        print(f"{tag}: kept {session.root}")
    else:
        session.remove()


@contextlib.contextmanager
def suite_session(arch, tag, locale="ja_JP", keep=False):
    """One suite's Wine session: started (its set-up logged under tag), stopped when the suite's body
    ends, and its folder removed unless keep, or unless the body marked a failure (session.failed =
    True) or raised, so that a failure's prefix, traces and folders stay to be read."""
    session = WineSession(arch, locale=locale)
    session.failed = False
    try:
        session.start(log=lambda m: print(f"{tag}: {m}", flush=True))
        yield session
    except BaseException:
        session.failed = True
        raise
    finally:
        end_session(session, tag, keep=keep or session.failed)


def print_summary(tag, arch, started, passed, failed):
    """The closing lines; returns the runner's exit code (1 on a failure or when nothing passed)."""
    print(f"{tag}: {arch}, {time.monotonic() - started:.1f} s in all")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0
