#!/usr/bin/env python3
"""Faults during a run, end to end through Slabsift, and file names that are data.

usage: faults.py <path to Slabsift>

A full file system under the output (a 64 KiB tmpfs when this process may mount one, and a
file-size limit in any case), an output folder that does not exist or is read-only, every
kind of signal during the pass (SIGKILL and a reader of the console that goes away among them),
and a binary grid cut short by another process during the pass: each ends with no partial
output under the output's name and a previous output as it was, the I/O failures with one
message naming the output (or the grid) and status 255, the signals by the signal itself; only
SIGKILL, which cannot be caught, leaves its hidden temporary file.
An output the user may not write is refused, and a replaced one keeps its owner. Closed
standard streams change nothing in the output; a FIFO output gets the whole file or nothing; a failing fsync or rename says so; new
and replaced outputs get the modes they should. Then runs whose file names hold blanks, non-ASCII bytes, a leading '-' and printf directives,
which must be handled and printed as given.
"""
import os
import pwd
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

from hostile_common import (GRID_ROWS, LIMITS, TIMEOUT, Result, failures_of_refusal, good_las, lasfix, limit_file_size,
                            mount_tmpfs, run, unmount)

FAILED = []


def report(name, problems):
    print(f"{'FAIL' if problems else 'ok  '} {name}")
    for p in problems:
        print(f"       {p}")
    if problems:
        FAILED.append(name)


def skip(name, why):
    print(f"skip {name}: {why}")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def folder_with_inputs(parent, points):
    folder = tempfile.mkdtemp(dir=parent)
    os.chmod(folder, 0o755)  # readable by another user's run
    write(os.path.join(folder, "terrain.asc"), lasfix.asc_grid(GRID_ROWS, cell=10))
    write(os.path.join(folder, "points.las"), points)
    return folder


def io_failure(slabsift, folder, output, phrase, preexec_fn=None, previous=None, prefix=(), env=None):
    """Problems of a run that must fail on its output with phrase in the message, leaving the
    previous output (bytes, or None for none) as it was and nothing else behind. prefix: the
    command line that Slabsift runs under, if any, with the environment env."""
    path = os.path.join(folder, output)
    if previous is not None:
        write(path, previous)
    listing = lambda: set(os.listdir(os.path.dirname(path))) if os.path.isdir(os.path.dirname(path)) else set()
    before = listing()
    result = run(list(prefix) + [slabsift, "terrain.asc", "points.las", output] + LIMITS, folder, preexec_fn, env)
    problems = failures_of_refusal(result, output, phrase)
    if previous is None and os.path.lexists(path):
        problems.append("left a partial output behind")
    if previous is not None and not os.path.isfile(path):
        problems.append("the previous output is gone")
    elif previous is not None:
        with open(path, "rb") as f:
            if f.read() != previous:
                problems.append("the previous output was changed")
    if listing() - before:
        problems.append(f"left {sorted(listing() - before)} behind")
    return problems


def full_file_system(slabsift, parent):
    # 20000 records of 20 bytes are kept: 400 kB, far beyond 64 KiB.
    folder = folder_with_inputs(parent, good_las(count=20000))
    report("output beyond a 64 KiB file-size limit (EFBIG)",
           io_failure(slabsift, folder, "kept.las", "Failed to write kept.las: File too large",
                      limit_file_size(64 * 1024)))
    report("output beyond a file-size limit leaves the previous output",
           io_failure(slabsift, folder, "kept.las", "Failed to write kept.las: File too large",
                      limit_file_size(64 * 1024), previous=b"an earlier output"))

    small = os.path.join(folder, "small")
    os.mkdir(small)
    if not mount_tmpfs(small, "size=64k"):
        skip("output on a full file system", "this process may not mount a tmpfs")
        return
    try:
        problems = io_failure(slabsift, folder, "small/kept.las", "No space left on device")
        if os.listdir(small):
            problems.append(f"the full file system still holds {os.listdir(small)}")
        report("output on a full 64 KiB file system (ENOSPC)", problems)
    finally:
        unmount(small)


def as_other_user():
    """A preexec_fn that runs the child as the user nobody, whom permission bits bind, when this
    process is root and may change its user; None otherwise."""
    if os.geteuid() != 0:
        return None
    try:
        who = pwd.getpwnam("nobody")
    except KeyError:
        return None

    def become():
        os.setgroups([])
        os.setresgid(who.pw_gid, who.pw_gid, who.pw_gid)
        os.setresuid(who.pw_uid, who.pw_uid, who.pw_uid)
    return become if subprocess.run(["true"], preexec_fn=become).returncode == 0 else None


def unwritable_folders(slabsift, parent):
    """The output cannot be created: the message says why."""
    folder = folder_with_inputs(parent, good_las())
    report("output folder that does not exist",
           io_failure(slabsift, folder, "missing/kept.las",
                      "Failed to open missing/kept.las for writing: No such file or directory"))
    named = os.path.join(folder, "kept.las")
    os.mkdir(named)
    before = set(os.listdir(folder))
    problems = failures_of_refusal(run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder),
                                   "kept.las", "Failed to open kept.las for writing: Is a directory")
    if set(os.listdir(folder)) != before or os.listdir(named):
        problems.append("the run left a file behind")
    os.rmdir(named)
    report("a folder named as the output", problems)

    locked = os.path.join(folder, "locked")
    os.mkdir(locked, 0o555)
    other = as_other_user()
    if os.geteuid() != 0 or other is not None:
        report("output folder without write permission",
               io_failure(slabsift, folder, "locked/kept.las",
                          "Failed to open locked/kept.las for writing: Permission denied", other))
    else:
        skip("output folder without write permission", "as root, permission bits do not stop a write")
    if not mount_tmpfs(locked, "ro,size=64k"):
        skip("read-only file system under the output", "this process may not mount a tmpfs")
        return
    try:
        report("read-only file system under the output",
               io_failure(slabsift, folder, "locked/kept.las",
                          "Failed to open locked/kept.las for writing: Read-only file system"))
    finally:
        unmount(locked)


def protected_outputs(slabsift, parent):
    """An existing output that the user could not open for writing is refused with the reason,
    as the shell's > refuses it, although its folder would let a rename replace it; one that is
    replaced keeps its owner and group where the run may set them, and its mode."""
    other = as_other_user()
    if os.geteuid() != 0:
        cases = [("a file of mode 0444", os.getuid(), 0o444, None)]
    elif other is not None:
        nobody = pwd.getpwnam("nobody")
        cases = [("a file of mode 0444", nobody.pw_uid, 0o444, other),
                 ("another user's file", 0, 0o644, other)]
    else:
        skip("protected outputs", "as root, permission bits do not stop a write, and no other user may be taken")
        cases = []
    for label, owner, mode, preexec_fn in cases:
        folder = folder_with_inputs(parent, good_las())
        if preexec_fn is not None:
            os.chown(folder, pwd.getpwnam("nobody").pw_uid, -1)  # the run may create and rename there
        path = os.path.join(folder, "kept.las")
        write(path, PREVIOUS)
        os.chown(path, owner, -1)
        os.chmod(path, mode)
        result = run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder, preexec_fn)
        problems = failures_of_refusal(result, "kept.las", "Failed to open kept.las for writing: Permission denied")
        if sorted(os.listdir(folder)) != ["kept.las", "points.las", "terrain.asc"]:
            problems.append(f"left {sorted(os.listdir(folder))} in the folder")
        with open(path, "rb") as f:
            if f.read() != PREVIOUS:
                problems.append("the previous output was replaced")
        st = os.stat(path)
        if (st.st_uid, st.st_mode & 0o7777) != (owner, mode):
            problems.append(f"the previous output is now owned by {st.st_uid} with mode {oct(st.st_mode & 0o7777)}")
        report(f"protected output: {label}", problems)

    if os.geteuid() != 0:
        skip("a replaced output keeps its owner and group", "only root may give a file to another user")
        return
    nobody = pwd.getpwnam("nobody")
    folder = folder_with_inputs(parent, good_las())
    path = os.path.join(folder, "kept.las")
    problems = []
    for mode in (0o640, 0o6750):
        write(path, PREVIOUS)
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
        os.chmod(path, mode)
        result = run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder)
        st = os.stat(path)
        got = (result.returncode, st.st_uid, st.st_gid, st.st_mode & 0o7777)
        if got != (0, nobody.pw_uid, nobody.pw_gid, mode):
            problems.append(f"mode {oct(mode)}: status {got[0]}, owner {got[1]}:{got[2]}, mode {oct(got[3])}; expected "
                            f"0, {nobody.pw_uid}:{nobody.pw_gid}, {oct(mode)}")
    report("a replaced output keeps its owner and group", problems)


def strace_failing(calls, error):
    """The command line under which the system calls named fail with error (strace's fault
    injection), or None where strace is missing or may not trace."""
    try:
        usable = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=none", "true"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        usable = False
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}", "-e",
            f"inject={calls}:error={error}"] if usable else None


def failing_calls(slabsift, parent):
    """A flush to disk or a rename that fails is reported as what it is, with its reason."""
    folder = folder_with_inputs(parent, good_las())
    # LeakSanitizer (in a sanitizer build) cannot look for leaks in a process that is traced.
    untraced_leaks = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    for label, calls, error, phrase in [
            ("fsync", "fsync", "EIO", "Failed to sync kept.las: Input/output error"),
            ("rename", "rename,renameat,renameat2", "EBUSY",
             "Failed to rename the finished output to kept.las: Device or resource busy")]:
        prefix = strace_failing(calls, error)
        if prefix is None:
            skip(f"a failing {label}", "strace is missing or may not trace here")
            continue
        report(f"a failing {label} is reported as such",
               io_failure(slabsift, folder, "kept.las", phrase, previous=b"an earlier output", prefix=prefix,
                          env=untraced_leaks))


def modes(slabsift, parent):
    """A new output gets the bits of the caller's file creation mask, a replaced one its own."""
    folder = folder_with_inputs(parent, good_las())
    path = os.path.join(folder, "kept.las")
    problems = []
    for mask, previous, expected in [(0o022, None, 0o644), (0o027, None, 0o640), (0o077, None, 0o600),
                                     (0, None, 0o666), (0o077, 0o604, 0o604), (0, 0o400, 0o400)]:
        if os.path.lexists(path):
            os.remove(path)
        if previous is not None:
            write(path, PREVIOUS)
            os.chmod(path, previous)
        if previous == 0o400 and os.geteuid() != 0:
            continue  # a file its owner may not write is refused, as the shell's > refuses it
        result = run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder,
                     lambda mask=mask: os.umask(mask))
        got = os.stat(path).st_mode & 0o7777 if os.path.exists(path) else None
        if result.returncode != 0 or got != expected:
            problems.append(f"umask {mask:03o}, previous {previous and oct(previous)}: status {result.returncode}, "
                            f"mode {got and oct(got)}, expected {oct(expected)}")
    report("modes of new and replaced outputs", problems)


def closed_streams(slabsift, parent):
    """A standard stream closed by the caller (`<&-`, `>&-`, `2>&-`, all three): the output is
    byte for byte that of a run with all three open, and so is the console where it is open."""
    folder = folder_with_inputs(parent, good_las(count=60))
    path = os.path.join(folder, "kept.las")
    args = [slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS
    timeless = lambda out: re.sub(rb"Completed in \d+\.\d{3} seconds", b"Completed in #.### seconds", out)
    normal = run(args, folder)
    with open(path, "rb") as f:
        expected = f.read()
    for label, closed in [("<&-", (0,)), (">&-", (1,)), ("2>&-", (2,)), ("<&- >&-", (0, 1)),
                          ("<&- >&- 2>&-", (0, 1, 2))]:
        os.remove(path)
        result = run(args, folder, lambda closed=closed: [os.close(fd) for fd in closed])
        problems = [] if result.returncode == normal.returncode == 0 else \
            [f"ended with {result.returncode} (with all three open {normal.returncode})"]
        if not os.path.isfile(path):
            problems.append("no output")
        else:
            with open(path, "rb") as f:
                got = f.read()
            if got != expected:
                problems.append(f"the output ({len(got)} bytes) differs from that of a run with all three open "
                                f"({len(expected)} bytes)")
        console = b"" if 1 in closed else timeless(normal.stdout)
        if timeless(result.stdout) != console:
            problems.append(f"the console differs: {result.stdout[:300]!r}")
        if result.stderr:
            problems.append(f"wrote to stderr: {result.stderr[:300]!r}")
        leftovers = sorted(set(os.listdir(folder)) - {"terrain.asc", "points.las", "kept.las"})
        if leftovers:
            problems.append(f"left {leftovers} behind")
        report(f"closed standard streams: {label}", problems)


def fifo_reader(path):
    """Reads the FIFO at path to its end in a thread; returns a function that waits for the
    reader (letting it see an end if no writer ever came) and gives what it read."""
    got = []

    def read():
        with open(path, "rb") as f:
            got.append(f.read())
    reader = threading.Thread(target=read)
    reader.start()

    def finish_reading():
        deadline = time.monotonic() + 10
        while reader.is_alive() and time.monotonic() < deadline:
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass  # no reader yet (ENXIO), or a writer still there
            reader.join(0.05)
        return got[0] if got else None
    return finish_reading


def pipe_outputs(slabsift, parent):
    """An output that is a FIFO, or a name leading to one, receives the whole file or nothing:
    never a header before its points are known, nor part of a run that fails. The file is
    first written in $TMPDIR, and nothing of it is left there."""
    folder = folder_with_inputs(parent, good_las(count=20000))
    plain = run([slabsift, "terrain.asc", "points.las", "plain.las"] + LIMITS, folder)
    with open(os.path.join(folder, "plain.las"), "rb") as f:
        whole = f.read()
    temporary = os.path.join(folder, "tmp")
    os.mkdir(temporary)
    os.mkdir(os.path.join(folder, "sub"))
    os.mkfifo(os.path.join(folder, "sub", "pipe"))
    os.mkfifo(os.path.join(folder, "kept.las"))
    os.symlink("sub/pipe", os.path.join(folder, "link.las"))
    env = {**os.environ, "TMPDIR": temporary}
    for label, output, limits, preexec_fn, status, phrase, expected in [
            ("a FIFO", "kept.las", LIMITS, None, 0, None, whole),
            ("a link to a FIFO", "link.las", LIMITS, None, 0, None, whole),
            ("a FIFO, no point kept", "kept.las", ["100", "200"], None, 1, None, b""),
            ("a FIFO, the run failing after its pass began", "kept.las", LIMITS, limit_file_size(64 * 1024), 255,
             "Failed to write kept.las: File too large", b"")]:
        fifo = os.path.realpath(os.path.join(folder, output))
        finish_reading = fifo_reader(fifo)
        result = run([slabsift, "terrain.asc", "points.las", output] + limits, folder, preexec_fn, env)
        received = finish_reading()
        if phrase is None:
            problems = [] if result.returncode == status and plain.returncode == 0 and not result.stderr else \
                [f"ended with {result.returncode}, not {status}: {result.stdout[-300:]!r} {result.stderr[:300]!r}"]
        else:
            problems = failures_of_refusal(result, output, phrase)
        if received != expected:
            problems.append(f"the reader received {'nothing' if received is None else f'{len(received)} bytes'}, "
                            + ("not the bytes of a regular output" if expected else "not an empty stream")
                            + f" ({len(expected)} bytes)")
        if not stat.S_ISFIFO(os.stat(fifo).st_mode):
            problems.append("the FIFO is gone")
        if os.listdir(temporary):
            problems.append(f"left {os.listdir(temporary)} in $TMPDIR")
        report(f"output that is {label}", problems)

    # A $TMPDIR that cannot take the file: refused with the reason, and the reader gets nothing.
    finish_reading = fifo_reader(os.path.join(folder, "kept.las"))
    missing = os.path.join(folder, "no such folder")
    result = run([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder, None,
                 {**os.environ, "TMPDIR": missing})
    problems = failures_of_refusal(result, "kept.las", f"Failed to create a temporary file in {missing}/ for kept.las: "
                                   "No such file or directory")
    received = finish_reading()
    if received != b"":
        problems.append(f"the reader received {received!r:.80}, not an empty stream")
    report("output that is a FIFO, $TMPDIR missing", problems)


def sparse_points(path, count=500_000_000):
    """An input of count zero records, sparse: a pass of several seconds that costs no disk,
    every point at the origin."""
    with open(path, "wb") as f:
        f.write(bytes(lasfix.las_header(fmt=0, n=count)))
        f.truncate(227 + 20 * count)


def start_pass(args, folder, preexec_fn=None):
    """Starts a run and reads its console until its pass has begun: the child, what it has
    printed, and the problems so far."""
    child = subprocess.Popen(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=preexec_fn)
    seen = b""
    while b"... processing ..." not in seen:
        chunk = child.stdout.read1(4096)
        if not chunk:
            break
        seen += chunk
    return child, seen, [] if b"... processing ..." in seen else [f"the pass never started: {seen[-500:]!r}"]


def finish(child, problems, after):
    """Waits for the child's end (60 s at most); its console and stderr."""
    try:
        return child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        problems.append(f"still running 60 s after {after}")
        return child.communicate()


# Every catchable signal that ends a process by default, a few of each kind: those that end it
# and those that dump core.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGALRM, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGSEGV, signal.SIGABRT,
                  signal.SIGRTMIN]
PREVIOUS = b"a previous output, which an interrupted run must leave as it was"


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def interrupted(slabsift, parent):
    # Every point of the sparse input lies at the origin, which the grid (moved away) does not
    # cover, so the output grows no further than its header while the signal is on its way.
    folder = tempfile.mkdtemp(dir=parent)
    write(os.path.join(folder, "terrain.asc"), lasfix.asc_grid(GRID_ROWS, xll=1000, yll=1000, cell=10))
    sparse_points(os.path.join(folder, "points.las"))
    inputs = {"terrain.asc", "points.las", "kept.las"}

    def start(preexec_fn=no_core):
        write(os.path.join(folder, "kept.las"), PREVIOUS)
        child, _, problems = start_pass([slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS, folder,
                                        preexec_fn)
        if not problems and not set(os.listdir(folder)) - inputs:
            problems.append("no temporary output was being written when the signal was sent")
        return child, problems

    def after(child, sig, problems, err):
        if child.returncode != -sig:
            problems.append(f"ended with {child.returncode}, not by {sig.name}")
        if err:
            problems.append("wrote to stderr: " + err[:2000].decode(errors="replace"))
        if not os.path.isfile(os.path.join(folder, "kept.las")):
            problems.append("the previous output under the output's name is gone")
            return
        with open(os.path.join(folder, "kept.las"), "rb") as f:
            if f.read() != PREVIOUS:
                problems.append("the previous output under the output's name was changed")

    def left(problems):
        extra = sorted(set(os.listdir(folder)) - inputs)
        if extra:
            problems.append(f"left {extra} behind")
        return extra

    for sig in ENDING_SIGNALS:
        child, problems = start()
        child.send_signal(sig)
        _, err = finish(child, problems, "the signal")
        after(child, sig, problems, err)
        left(problems)
        report(f"{sig.name} during the pass", problems)

    # A reader that goes away, as `Slabsift ... | head` does: the next progress line raises SIGPIPE.
    child, problems = start()
    child.stdout.close()
    err = child.stderr.read()
    child.wait(timeout=60)
    after(child, signal.SIGPIPE, problems, err)
    left(problems)
    report("the console's reader goes away during the pass", problems)

    # A signal ignored from the start, as under nohup, stays ignored.
    def ignoring_hangups():
        no_core()
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    child, problems = start(ignoring_hangups)
    child.send_signal(signal.SIGHUP)
    time.sleep(0.3)
    if child.poll() is not None:
        problems.append(f"ended ({child.returncode}) on a SIGHUP it was started ignoring")
    child.send_signal(signal.SIGTERM)
    _, err = child.communicate(timeout=60)
    after(child, signal.SIGTERM, problems, err)
    left(problems)
    report("a SIGHUP ignored from the start (nohup)", problems)

    # SIGKILL cannot be caught: the temporary file stays, but never under the output's name.
    child, problems = start()
    child.kill()
    _, err = child.communicate(timeout=60)
    after(child, signal.SIGKILL, problems, err)
    for name in set(os.listdir(folder)) - inputs:
        if not name.startswith(".kept.las."):
            problems.append(f"left {name}, which is not a hidden temporary file beside the output")
        os.remove(os.path.join(folder, name))
    report("SIGKILL during the pass", problems)


def grid_cut_short(slabsift, parent):
    # A binary grid of 1000 x 1000 cells (4 MB of holes, read as 0.0) under the sparse input,
    # whose points all lie over row 0, the file's last row, and none in the band. Once the pass
    # has begun, with seconds still to go, the grid file is cut to nothing: the next point's
    # cell lies past its end.
    folder = tempfile.mkdtemp(dir=parent)
    inputs = {"terrain.flt", "terrain.hdr", "points.las"}
    write(os.path.join(folder, "terrain.hdr"), lasfix.hdr_classic(1000, 1000, cell=1))
    grid = os.path.join(folder, "terrain.flt")
    with open(grid, "wb") as f:
        f.truncate(4 * 1000 * 1000)
    sparse_points(os.path.join(folder, "points.las"))
    child, seen, problems = start_pass([slabsift, "terrain.flt", "points.las", "kept.las", "5", "10"], folder)
    if not problems and not set(os.listdir(folder)) - inputs:
        problems.append("no output was being written when the grid was cut short")
    os.truncate(grid, 0)
    out, err = finish(child, problems, "the grid was cut short")
    problems += failures_of_refusal(Result(child.returncode, seen + out, err, 0), "terrain.flt",
                                    "the raster file became shorter or unreadable while the run used it")
    if set(os.listdir(folder)) != inputs:
        problems.append(f"left {sorted(set(os.listdir(folder)) - inputs)} behind")
    report("binary grid cut short during the pass", problems)


# Names that must reach the file system and the console exactly as given.
NAMES = [
    ("blanks", b"my points  file"),
    ("non-ASCII bytes", "gel\u00e4nde \u6811".encode() + b"\xff\xfe"),
    ("a leading '-'", b"-points"),
    ("printf directives", b"%s%n%d%%%99999s"),
]


def names_are_data(slabsift, parent):
    for label, stem in NAMES:
        folder = tempfile.mkdtemp(dir=parent)
        grid, points, kept = stem + b".asc", stem + b".las", stem + b"-kept.las"
        write(os.path.join(folder.encode(), grid), lasfix.asc_grid(GRID_ROWS, cell=10))
        write(os.path.join(folder.encode(), points), good_las())
        result = run([slabsift, grid, points, kept] + LIMITS, folder)
        problems = []
        if result.returncode != 0 or result.stderr:
            problems.append(f"ended with {result.returncode}: {result.stdout[-300:]!r} {result.stderr[:300]!r}")
        for expected in (b"\rASCII Raster file " + grid + b"\n", b"Input LAS File          " + points + b"\n",
                         b"Output LAS File         " + kept + b"\n",
                         b"\rHeader of file " + kept + b" has been updated    "):
            if expected not in result.stdout:
                problems.append(f"console lacks {expected!r}")
        if not os.path.exists(os.path.join(folder.encode(), kept)):
            problems.append("no output under the name given")

        # A refusal prints the name as given too.
        missing = b"no " + stem + b".las"
        refused = run([slabsift, grid, missing, kept] + LIMITS, folder)
        problems += failures_of_refusal(refused, missing, "does NOT exist")
        if b"Unable to open file " + missing + b" in file_access()\n" not in refused.stdout:
            problems.append("the file_access message does not print the name as given")
        report(f"file names with {label}", problems)


def quiet_device_output(slabsift, parent):
    """An output that is a link to /dev/null while the console goes to /dev/null too (a cron job
    that wants only the counts of its status): nothing is mixed into anything read, so the run
    goes on (status 0), as it does with the console on a file."""
    folder = folder_with_inputs(parent, good_las(count=60))
    os.symlink("/dev/null", os.path.join(folder, "kept.las"))
    args = [slabsift, "terrain.asc", "points.las", "kept.las"] + LIMITS
    with open(os.devnull, "wb") as null:
        status = subprocess.run(args, cwd=folder, stdin=subprocess.DEVNULL, stdout=null,
                                stderr=subprocess.PIPE, timeout=TIMEOUT)
    problems = [] if status.returncode == 0 else [f"ended with {status.returncode}, not 0"]
    if status.stderr:
        problems.append(f"wrote to stderr: {status.stderr[:300]!r}")
    if os.readlink(os.path.join(folder, "kept.las")) != "/dev/null":
        problems.append("the link to /dev/null was replaced")
    report("output and console both on /dev/null", problems)


def main():
    slabsift = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as parent:
        os.chmod(parent, 0o755)
        full_file_system(slabsift, parent)
        unwritable_folders(slabsift, parent)
        protected_outputs(slabsift, parent)
        failing_calls(slabsift, parent)
        modes(slabsift, parent)
        closed_streams(slabsift, parent)
        quiet_device_output(slabsift, parent)
        pipe_outputs(slabsift, parent)
        interrupted(slabsift, parent)
        grid_cut_short(slabsift, parent)
        names_are_data(slabsift, parent)
    print(f"{len(FAILED)} fault case(s) misbehaved" if FAILED else "every fault case behaves")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
