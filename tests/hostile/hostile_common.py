"""What the hostile-input and fault tests share: the run of a child Slabsift with its exit
status, console, peak memory and any sanitizer report, and the fixtures every case starts from.
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import lasfix  # noqa: E402

# A refusal must come at once; this only stops a hang from stalling the suite.
TIMEOUT = 60

# The terrain every case runs over unless it brings its own: 4 x 4 cells of 10 units from the
# origin, one of them no-data.
GRID_ROWS = [[1, 2, 3, 4], [5, -9999, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]
LIMITS = ["-1", "2.5"]


def good_points(fmt=0, count=6):
    """Points over the grid (scale 0.01), all but the last inside the band."""
    spots = [(500, 500, 1400), (1500, 500, 1500), (2500, 3500, 200), (3500, 3500, 300),
             (500, 2500, 1000), (3900, 100, 99999)]
    return [lasfix.las_record(fmt, *spots[k % len(spots)], ret=1 + k % 5) for k in range(count)]


def good_las(fmt=0, count=6, **header):
    return lasfix.las_file(good_points(fmt, count), fmt=fmt, **header)


class Result:
    def __init__(self, returncode, stdout, stderr, peak_rss_kib):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.peak_rss_kib = peak_rss_kib


def run(args, cwd, preexec_fn=None, env=None):
    """Runs one command line in cwd (with the environment env, else this one) and waits for it
    with os.wait4, so that the peak resident memory of this child alone is known. Arguments may
    be str or bytes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                 preexec_fn=preexec_fn, env=env)
        timer = threading.Timer(TIMEOUT, child.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Result(child.returncode, out.read(), err.read(), usage.ru_maxrss)


def failures_of_refusal(result, name, phrase):
    """What is wrong with a refusal's run: it must end with status 255 (not by a signal), print
    nothing on stderr (no sanitizer report), and end its console with one message line that
    names the file and says phrase, standing on a line of its own after the banner and any
    description."""
    problems = []
    if result.returncode != 255:
        how = f"signal {signal.Signals(-result.returncode).name}" if result.returncode < 0 else \
            f"status {result.returncode}"
        problems.append(f"ended with {how}, not 255")
    if result.stderr:
        problems.append("wrote to stderr: " + result.stderr[:2000].decode(errors="replace"))
    lines = result.stdout.split(b"\n")
    while lines and lines[-1] == b"":
        lines.pop()
    if not result.stdout.endswith(b"\n") or not lines:
        problems.append("console does not end with a whole message line")
        return problems
    message = lines[-1]
    name = name.encode() if isinstance(name, str) else name
    if name not in message:
        problems.append(f"message {message[:300]!r} does not name {name!r}")
    if phrase.encode() not in message:
        problems.append(f"message {message[:300]!r} does not say {phrase!r}")
    if result.stdout.count(phrase.encode()) != 1:
        problems.append(f"{phrase!r} is printed more than once")
    # A message starts on a fresh line: after an empty line, or after a progress line that
    # ends with a carriage return.
    if len(lines) < 2 or not (lines[-2] == b"" or b"\r" in lines[-2]):
        problems.append(f"message follows {lines[-2][-200:]!r} without a line end" if len(lines) > 1
                        else "no banner before the message")
    return problems


def limit_file_size(limit):
    """A preexec_fn for a child whose writes stop at limit bytes with EFBIG rather than
    SIGXFSZ."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def mount_tmpfs(where, options):
    """Mounts a tmpfs at where; False when this process may not mount."""
    if os.geteuid() != 0:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unmount(where):
    subprocess.run(["umount", where], check=True)
