#!/usr/bin/env python3
"""End-to-end figures for zembd with zemb-hostsim on 127.0.0.1, beside two floors.

The floor is bench/floor/request_floor.cpp (build/bin/request-floor): the least
work one request needs (an inotify event, the claiming rename, the read, one
loopback exchange with the same host simulator, two answer files through a
temporary name). The durable floor is the same with the least flushing a
gateway that loses nothing needs: a journal record flushed (fdatasync) before
the exchange, each answer file's bytes (status and response) flushed
(fdatasync) before its renaming, and the output directory once after the
renames (four flushes a request, none shared). Both run first, in the same
run and on the same host simulator; then zembd runs the same steps. Printed
figures, with the goals beside them:

  one request at a time, p50 / p99 (time from the request file's rename into
      the input directory to its response file being in place; goals: p50
      <= 1.5 x the durable floor's, p99 <= 2 x)
  burst of 500 answered (all dropped at once, time until the last answer;
      goal: <= 3 x the bare floor's)
  burst of 2,000 answered (and how many were lost)
  idle CPU over 30 s with 20,000 kept .log files in the input directory
  peak RSS of zembd during the burst of 500
  flushes per request of zembd (files and directories, from its status file)
      one at a time and in each burst

then the backlog curve: for each count of --backlog, that many request files
dropped at once into the running program's input directory (moved in from a
directory beside it), until all are answered or --backlog-time seconds have
passed (a backlog smaller than --backlog-window again until that many
answers); the wall time and the program's CPU time a request from the drop
on, beside the bare floor's for the same backlog; then the flood: --flood request files dropped at
once into the running program's input directory, how many were answered within
--flood-time seconds, the time until the last answer and the rate over time;
and the same flood where zembd cannot take read leases (request files owned by
another user, zembd started without CAP_LEASE: needs root). The backlog and
flood runs keep the default settings of the sweep (processed .log files stay).

then the writer: zembd and the durable floor one request at a time beside
another program that writes a file of --writer-size bytes (1.5G) again and
again on the same file system without flushing (a back-office database, a
backup, a video copy; here a loop of this script in a process of its own,
overwriting its file in place), quiet first and then with the writer running,
in the same run: p50 and p99 of each, zembd's ratios to the durable floor
(goals: beside the writer p99 <= 3 x the durable floor's; quiet p50 <= 1.5 x
and p99 <= 2 x), how fast the writer wrote and the most dirty and writeback
memory seen. Its directories, journals and the writer's file are on a disk,
never in memory: --writer-dir, else --dir when that is not a memory file
system, else /var/tmp. Both programs run throughout; each in turn (the
durable floor first) gets --writer-requests requests (100), quiet one after
the other, beside the writer one at a time spread over --writer-time seconds
(30) so that each program meets the writer's whole cycle (the next request
waits for the answer; twice that time at most). The writer runs a pass of its
file (20 s at most) before the first is measured, and is stopped and its file
removed at the end, on errors too (and it stops by itself when this script
dies). --quick: 512M, 30 requests, 10 s.

then the codec benchmark's figures (build/bin/codec-bench, when built). Each
figure is printed with the floor's figure and the ratio where the floor has one.
The floors and zembd all talk to the same zemb-hostsim, a separate process on
127.0.0.1. --zembd runs another zembd than the build's beside the build's
floors (a before/after comparison). Nothing is asserted (a goal is printed
beside its figure, and for the writer whether it was met); run it on a quiet
machine:

    bench/e2e_bench.py [--build build] [--zembd PROGRAM] [--dir DIR] [--quick]
                       [--only basic,backlog,flood,no-lease,writer,codec]
                       [--sequential 200] [--burst 500] [--big-burst 2000]
                       [--idle 30] [--kept-logs 20000]
                       [--backlog 10,1000,20000,50000] [--backlog-window 500]
                       [--backlog-time 30] [--flood 50000] [--flood-time 600]
                       [--writer-size 1.5G] [--writer-requests 100]
                       [--writer-time 30] [--writer-dir DIR]
"""

import argparse
import ctypes
import os
import re
import select
import signal
import struct
import subprocess
import sys
import shutil
import tempfile
import time

IN_CLOSE_WRITE = 0x008
IN_MOVED_TO = 0x080
IN_Q_OVERFLOW = 0x4000
IN_CLOEXEC = 0o2000000
PR_CAPBSET_DROP = 24
CAP_LEASE = 28
OTHER_UID = 65534  # owner of the request files in the run without leases


class AnswerWatch:
    """Names of the answer files that appear in a directory (inotify)."""

    def __init__(self, directory, suffix=".rsp"):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, directory.encode(),
                                       IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.directory = directory
        self.suffix = suffix
        self.seen = set()

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(0, timeout))
        if not ready:
            return
        data = os.read(self.fd, 65536)
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
            at += 16 + length
            if mask & IN_Q_OVERFLOW:  # events were lost: the listing catches up
                self.seen.update(n for n in os.listdir(self.directory)
                                 if n.endswith(self.suffix))
            elif name.endswith(self.suffix):
                self.seen.add(name)

    def drain(self):
        """Reads every event already queued; the answers seen."""
        while select.select([self.fd], [], [], 0)[0]:
            self._read(0)
        return len(self.seen)

    def poll(self, until):
        """Reads one batch of events, waiting until the monotonic time `until`
        at most; the answers seen."""
        self._read(until - time.monotonic())
        return len(self.seen)

    def wait(self, names, deadline):
        """Waits until every name in `names` has appeared; the missing ones."""
        missing = set(names) - self.seen
        while missing:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self._read(left)
            missing -= self.seen
        return missing

    def close(self):
        os.close(self.fd)


def request_text(number):
    return ("000-000 = CRT\r\n001-000 = %d\r\n003-000 = 001500\r\n011-000 = 31\r\n"
            "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n" % number)


def drop(indir, number, owner=None):
    name = "%08d" % number
    tmp = os.path.join(indir, "." + name + ".tmp")
    with open(tmp, "w", newline="") as f:
        f.write(request_text(number))
    if owner is not None:
        os.chown(tmp, owner, owner)
    os.rename(tmp, os.path.join(indir, name + ".ENV"))


def rsp(number):
    return "%08d.rsp" % number


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak_rss(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def percentiles(times):
    """(p50, p99) in ms of sorted seconds."""
    if not times:
        return float("nan"), float("nan")
    p50 = times[len(times) // 2]
    p99 = times[min(len(times) - 1, max(0, int(round(0.99 * len(times))) - 1))]
    return p50 * 1000, p99 * 1000


class Phase:
    """One program (the floor or zembd) measured on the same steps."""

    def __init__(self, name, indir, outdir):
        self.name, self.indir, self.outdir = name, indir, outdir
        self.figures = {}
        self.next_number = 1

    def numbers(self, count):
        first = self.next_number
        self.next_number += count
        return range(first, first + count)

    def sequential(self, count, watch):
        times = []
        for n in self.numbers(count):
            start = time.monotonic()
            drop(self.indir, n)
            if watch.wait([rsp(n)], start + 60):
                raise SystemExit("%s: no answer to request %d" % (self.name, n))
            times.append(time.monotonic() - start)
        self.figures["p50"], self.figures["p99"] = percentiles(sorted(times))

    def burst(self, key, count, watch, timeout):
        numbers = list(self.numbers(count))
        start = time.monotonic()
        for n in numbers:
            drop(self.indir, n)
        missing = watch.wait([rsp(n) for n in numbers], start + timeout)
        self.figures[key] = time.monotonic() - start
        self.figures[key + "_lost"] = len(missing)


def start_host(bindir, work):
    out = open(os.path.join(work, "hostsim.out"), "w")
    host = subprocess.Popen([os.path.join(bindir, "zemb-hostsim"), "--port", "0"],
                            stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(os.path.join(work, "hostsim.out")) as f:
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", f.read())
        if m:
            return host, m.group(1)
        time.sleep(0.02)
    host.kill()
    raise SystemExit("zemb-hostsim did not start")


def fresh_dirs(work, name):
    dirs = [os.path.join(work, name, d) for d in ("in", "out")]
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    return dirs


def keep_logs(indir, count):
    body = request_text(1)
    for n in range(count):
        with open(os.path.join(indir, "%08d.log" % (90000000 + n)), "w", newline="") as f:
            f.write(body)


def idle_cpu(pid, seconds):
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / (time.monotonic() - start)


def run_floor(args, bindir, work, port, durable):
    name = "durable-floor" if durable else "floor"
    proc, _, indir, outdir = start_floor(bindir, work, name, port, durable)
    phase = Phase(name, indir, outdir)
    try:
        watch = AnswerWatch(outdir)
        phase.sequential(args.sequential, watch)
        phase.burst("burst", args.burst, watch, 120)
        phase.burst("big_burst", args.big_burst, watch, 300)
        if not durable:
            keep_logs(indir, args.kept_logs)
            phase.figures["idle_cpu"] = idle_cpu(proc.pid, min(args.idle, 5))
        watch.close()
    finally:
        stop(proc)
    return phase.figures


def flush_count(home, claimed):
    """zembd's flushes so far, once its status file counts `claimed` requests."""
    path = os.path.join(home, "zembd.status")
    deadline = time.monotonic() + 10
    while True:
        figures = {}
        try:
            with open(path) as f:
                for line in f:
                    key, _, value = line.partition(" ")
                    figures[key] = value.strip()
        except OSError:
            pass
        if int(figures.get("claimed", "-1")) >= claimed or time.monotonic() > deadline:
            return (int(figures.get("file_flushes", "0")) +
                    int(figures.get("directory_flushes", "0")))
        time.sleep(0.2)


def drop_cap_lease():
    """In the child before zembd starts: no CAP_LEASE after the exec."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_CAPBSET_DROP, CAP_LEASE, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def start_zembd(bindir, work, name, port, sweep=True, no_lease=False, program=None):
    """zembd (`program`, else the build's) in work/name with its in/out
    directories; (process, home, in, out)."""
    indir, outdir = fresh_dirs(work, name)
    estab = os.path.join(work, "estab", "e.est")
    if not os.path.exists(estab):
        os.makedirs(os.path.dirname(estab), exist_ok=True)
        subprocess.run([os.path.join(bindir, "zemb-estab"), "issue", estab,
                        "--id", "100000001", "--key", "BENCHKEY", "--check", "0A1B2C3D"],
                       check=True, stdout=subprocess.DEVNULL)
    home = os.path.join(work, name)
    with open(os.path.join(home, "zemb.ini"), "w") as f:
        f.write("[Tempos]\nTOutIni=3600\nTOutCnf=30\n[Diretorios]\nEntrada=%s\nSaida=%s\n"
                % (indir, outdir))
        if sweep:
            f.write("[Deleta]\nLog=1\n")
        for g in range(3):
            f.write("[End%d]\nurl=127.0.0.1\nPort=%s\n" % (g, port))
        f.write("[PEstab]\npar0=%s\npar1=%s\npar2=%s\n" % ((estab,) * 3))
    server = subprocess.Popen([program or os.path.join(bindir, "zembd")], cwd=home,
                              env=dict(os.environ, RUNTIME_DIRECTORY=home, XDG_RUNTIME_DIR=home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=drop_cap_lease if no_lease else None)
    return server, home, indir, outdir


def start_floor(bindir, work, name, port, durable=False):
    """request-floor in work/name; (process, home, in, out) once it watches."""
    indir, outdir = fresh_dirs(work, name)
    command = [os.path.join(bindir, "request-floor"), "--in", indir, "--out", outdir,
               "--port", port]
    if durable:
        command += ["--durable", os.path.join(work, name, "journal")]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        raise SystemExit("request-floor did not start")
    return proc, os.path.join(work, name), indir, outdir


def stop(proc):
    proc.terminate()
    proc.wait()


def run_zembd(args, bindir, work, port):
    server, home, indir, outdir = start_zembd(bindir, work, "zembd", port, program=args.zembd)
    phase = Phase("zembd", indir, outdir)
    try:
        watch = AnswerWatch(outdir)
        # The server waits about 2 s before serving: the first answer says
        # when it is ready; it is not counted.
        drop(indir, 99999999)
        if watch.wait([rsp(99999999)], time.monotonic() + 30):
            raise SystemExit("zembd did not answer")
        claimed = 1
        flushes = flush_count(home, claimed)

        def flushes_per_request(count):
            nonlocal claimed, flushes
            claimed += count
            flush_count(home, claimed)
            time.sleep(1.2)  # the status file is rewritten every second
            now = flush_count(home, claimed)
            per_request, flushes = (now - flushes) / count, now
            return per_request

        phase.sequential(args.sequential, watch)
        phase.figures["flushes"] = flushes_per_request(args.sequential)
        rss_reset = reset_peak_rss(server.pid)
        phase.burst("burst", args.burst, watch, args.burst_timeout)
        phase.figures["peak_rss"] = peak_rss_kib(server.pid) / 1024.0
        phase.figures["peak_rss_note"] = "" if rss_reset else " (peak since start)"
        phase.figures["burst_flushes"] = flushes_per_request(args.burst)
        phase.burst("big_burst", args.big_burst, watch, args.burst_timeout * 4)
        phase.figures["big_burst_flushes"] = flushes_per_request(args.big_burst)
        keep_logs(indir, args.kept_logs)
        time.sleep(1)  # let the server settle after the bursts
        phase.figures["idle_cpu"] = idle_cpu(server.pid, args.idle)
        watch.close()
    finally:
        stop(server)
    return phase.figures


def stage(work, count, first, owner=None):
    """`count` request files (numbers from `first` on) written into a
    directory beside the input directory, to be moved in at once."""
    staging = tempfile.mkdtemp(prefix="staging-", dir=work)
    for n in range(first, first + count):
        name = os.path.join(staging, "%08d.ENV" % n)
        with open(name, "w", newline="") as f:
            f.write(request_text(n))
        if owner is not None:
            os.chown(name, owner, owner)
    return staging


def move_in(staging, indir):
    """Moves every staged file into `indir`: as fast as renames go."""
    for name in sorted(os.listdir(staging)):
        os.rename(os.path.join(staging, name), os.path.join(indir, name))
    os.rmdir(staging)


def serving(proc, home, indir, watch, owner=None):
    """Waits for zembd's first answer (it waits about 2 s before serving)."""
    if os.path.basename(home) != "zembd":
        return
    drop(indir, 99999999, owner)
    if watch.wait([rsp(99999999)], time.monotonic() + 30):
        raise SystemExit("zembd did not answer")


def backlog_point(args, start, count):
    """Wall and CPU seconds a request with `count` request files dropped at
    once into the running program, until all are answered or --backlog-time
    seconds have passed; a small backlog again until --backlog-window answers.
    (wall, cpu, answers measured, whether every backlog was answered)."""
    work = tempfile.mkdtemp(prefix="backlog-", dir=args.work)
    proc = None
    try:
        proc, home, indir, outdir = start(work)
        watch = AnswerWatch(outdir)
        serving(proc, home, indir, watch)
        wall = cpu = 0.0
        answers, first, complete = 0, 1, True
        while answers < args.backlog_window and wall < args.backlog_time:
            staging = stage(work, count, first)
            before = len(watch.seen)
            t0, c0 = time.monotonic(), cpu_seconds(proc.pid)
            end = t0 + args.backlog_time - wall
            move_in(staging, indir)
            while len(watch.seen) - before < count and time.monotonic() < end:
                watch.poll(min(end, time.monotonic() + 0.05))
            wall += time.monotonic() - t0
            cpu += cpu_seconds(proc.pid) - c0
            answered = min(count, len(watch.seen) - before)
            answers += answered
            if answered < count:
                complete = False
                break  # the rest of this backlog stays waiting
            first += count
        watch.close()
        if answers == 0:
            return None
        return wall / answers, cpu / answers, answers, complete
    finally:
        if proc is not None:
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


def flood(args, start, count, owner=None, seconds=None):
    """`count` request files dropped at once into the running program's input
    directory, waited for `seconds` (--flood-time): answered, seconds until
    the last (or None), answers a second in each --flood-interval, the
    program's CPU seconds."""
    work = tempfile.mkdtemp(prefix="flood-", dir=args.work)
    proc = None
    try:
        proc, home, indir, outdir = start(work)
        watch = AnswerWatch(outdir)
        serving(proc, home, indir, watch, owner)
        staging = stage(work, count, 1, owner)
        before = len(watch.seen)
        c0 = cpu_seconds(proc.pid)
        t0 = time.monotonic()
        move_in(staging, indir)
        rates, last, finished = [], before, None
        end = t0 + (seconds or args.flood_time)
        mark = t0
        while time.monotonic() < end:
            mark = min(end, mark + args.flood_interval)
            while time.monotonic() < mark and len(watch.seen) - before < count:
                watch.poll(min(mark, time.monotonic() + 0.05))
            now = len(watch.seen)
            if now - before >= count:
                finished = time.monotonic() - t0
                rates.append((now - last) / max(1e-9, time.monotonic() - (mark - args.flood_interval)))
                break
            rates.append((now - last) / args.flood_interval)
            last = now
        answered = len(watch.seen) - before
        cpu = cpu_seconds(proc.pid) - c0
        watch.close()
        return {"answered": answered, "time": finished, "rates": rates, "cpu": cpu,
                "waited": time.monotonic() - t0}
    finally:
        if proc is not None:
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


# The background writer: overwrites its file in place, pass after pass,
# without flushing, until SIGTERM or until the script that started it is gone.
WRITER_LOOP = r"""
import os, signal, sys
path, size, parent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
chunk = memoryview(bytes(range(256)) * 4096)
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
try:
    while os.getppid() == parent:
        at = 0
        while at < size and os.getppid() == parent:
            at += os.pwrite(fd, chunk[:min(len(chunk), size - at)], at)
finally:
    os.close(fd)
    os.unlink(path)
"""

MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")


def parse_size(text):
    """Bytes of a size such as 1.5G, 512M or 4096 (K, M, G: powers of 1024)."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("B")
    scale = units.get(text[-1:], 1)
    value = float(text[:-1] if scale > 1 else text)
    if value <= 0:
        raise ValueError(text)
    return int(value * scale)


class BackgroundWriter:
    """A process that writes `size` bytes into a file of `directory` again and
    again without flushing; stopped, and its file removed, on leaving."""

    def __init__(self, directory, size):
        self.path = os.path.join(directory, "writer.dat")
        self.size = size
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", WRITER_LOOP, self.path,
                                      str(self.size), str(os.getpid())])
        return self

    def __exit__(self, *_):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass

    def written(self):
        """Bytes written so far (from /proc/PID/io), or None."""
        try:
            with open("/proc/%d/io" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("wchar:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def check(self):
        if self.proc.poll() is not None:
            raise SystemExit("the background writer ended (status %d)" % self.proc.returncode)


def dirty_mib():
    """Dirty and writeback memory of the whole system, in MiB."""
    total = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(("Dirty:", "Writeback:")):
                total += int(line.split()[1])
    return total / 1024.0


def writer_directory(args):
    """Where the writer case runs: (directory, None) or (None, why not)."""
    if args.writer_dir:
        directory = args.writer_dir
    elif args.dir and file_system(args.dir) not in MEMORY_FILE_SYSTEMS:
        directory = args.dir
    else:
        directory = "/var/tmp"
    kind = file_system(directory)
    if kind in MEMORY_FILE_SYSTEMS:
        return None, "%s is a memory file system (%s): give --writer-dir on a disk" % (
            directory, kind)
    stat = os.statvfs(directory)
    free = stat.f_bavail * stat.f_frsize
    if free < args.writer_size + (256 << 20):
        return None, "%s has %d MiB free, the writer needs %d MiB and 256 more" % (
            directory, free >> 20, args.writer_size >> 20)
    return directory, None


def paced(programs, count, spread, limit, check=None, sample=None):
    """`count` requests to each of `programs` ((name, phase, watch), in turn:
    all of one, then all of the next), one at a time, started `spread` / count
    seconds apart unless the last answer took longer, until `limit` seconds
    have passed for that program; {name: sorted seconds}."""
    times = {}
    for name, phase, watch in programs:
        gap = spread / count
        begin = time.monotonic()
        times[name] = []
        for n in phase.numbers(count):
            slot = time.monotonic()
            if slot - begin > limit:
                break
            if check:
                check()
            drop(phase.indir, n)
            if watch.wait([rsp(n)], slot + 60):
                raise SystemExit("%s: no answer to request %d" % (name, n))
            times[name].append(time.monotonic() - slot)
            if sample:
                sample()
            time.sleep(max(0.0, slot + gap - time.monotonic()))
        times[name].sort()
    return times


def run_writer(args, bindir, port):
    """The durable floor and zembd one request at a time, quiet and beside
    the background writer, on a disk; the figures, or None when not run."""
    base, why = writer_directory(args)
    if base is None:
        print("\nbeside a writer: not run (%s)" % why)
        return None
    work = tempfile.mkdtemp(prefix="zemb-bench-writer-", dir=base)
    procs, watches = [], []
    try:
        floor_proc, _, f_in, f_out = start_floor(bindir, work, "durable-floor", port, True)
        procs.append(floor_proc)
        server, home, z_in, z_out = start_zembd(bindir, work, "zembd", port,
                                                program=args.zembd)
        procs.append(server)
        floor, zembd = Phase("durable-floor", f_in, f_out), Phase("zembd", z_in, z_out)
        watches = [AnswerWatch(f_out), AnswerWatch(z_out)]
        serving(server, home, z_in, watches[1])
        programs = [("durable", floor, watches[0]), ("zembd", zembd, watches[1])]
        n = args.writer_requests
        quiet = paced(programs, n, 0, args.writer_time * 2)
        figures = {"dir": base, "kind": file_system(work), "quiet": quiet}
        with BackgroundWriter(work, args.writer_size) as writer:
            warm_until = time.monotonic() + args.writer_warm
            while time.monotonic() < warm_until and (writer.written() or 0) < args.writer_size:
                writer.check()
                time.sleep(0.2)
            before, t0 = writer.written(), time.monotonic()
            dirty = [dirty_mib()]
            figures["loaded"] = paced(programs, n, args.writer_time, args.writer_time * 2,
                                      writer.check, lambda: dirty.append(dirty_mib()))
            after, t1 = writer.written(), time.monotonic()
            writer.check()
        figures["dirty"] = max(dirty)
        figures["rate"] = ((after - before) / (t1 - t0) / (1 << 20)
                           if before is not None and after is not None else None)
        return figures
    finally:
        for watch in watches:
            watch.close()
        for proc in procs:
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)


def report_writer(args, figures):
    if figures is None:
        return
    print("\nbeside a writer: one request at a time, quiet and while another process writes "
          "%s again and again without flushing on the same file system (%s, %s)"
          % (args.writer_size_text, figures["dir"], figures["kind"]))
    rate = ("%.0f MiB/s" % figures["rate"]) if figures["rate"] is not None else "? MiB/s"
    print("  the writer wrote %s while measured; dirty and writeback memory up to %.0f MiB"
          % (rate, figures["dirty"]))
    print("%-30s %10s %13s %9s %9s  %s" % ("figure", "zembd", "durable floor", "x durable",
                                            "requests", "goal"))
    goals = {("quiet", 0): ("p50 <= 1.5x durable", 1.5), ("quiet", 1): ("p99 <= 2x durable", 2),
             ("loaded", 1): ("p99 <= 3x durable", 3)}
    for key, label in (("quiet", "quiet"), ("loaded", "beside the writer")):
        zembd, durable = figures[key]["zembd"], figures[key]["durable"]
        z, d = percentiles(zembd), percentiles(durable)
        for i, which in enumerate(("p50", "p99")):
            goal, bound = goals.get((key, i), ("", None))
            met = ("" if bound is None or not d[i] > 0 else
                   " (met)" if z[i] <= bound * d[i] else " (not met)")
            print("%-30s %10.2f %13.2f %9s %9s  %s%s" % (
                "%s, %s (ms)" % (label, which), z[i], d[i], ratio(z[i], d[i]),
                "%d, %d" % (len(zembd), len(durable)), goal, met))
    for program in ("zembd", "durable"):
        if len(figures["loaded"][program]) < args.writer_requests:
            print("  %s: %d of %d requests beside the writer within %g s" % (
                "durable floor" if program == "durable" else program,
                len(figures["loaded"][program]), args.writer_requests, args.writer_time * 2))
    sys.stdout.flush()


def ratio(a, b):
    return "%.1fx" % (a / b) if b > 0 else "-"


SECTIONS = ("basic", "backlog", "flood", "no-lease", "writer", "codec")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--quick", action="store_true",
                        help="short runs: 50 one at a time, a big burst of 1,000, 5 s idle, "
                             "backlogs of 200 answers or 30 s, floods cut at 60 s, a writer "
                             "of 512M beside 30 requests over 10 s")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="the parts to run, of " + ",".join(SECTIONS))
    parser.add_argument("--sequential", type=int)
    parser.add_argument("--burst", type=int, default=500)
    parser.add_argument("--big-burst", type=int)
    parser.add_argument("--idle", type=float)
    parser.add_argument("--kept-logs", type=int, default=20000)
    parser.add_argument("--burst-timeout", type=float, default=600,
                        help="seconds to wait for the burst of 500 (4 times that for 2,000)")
    parser.add_argument("--backlog", default="10,1000,20000,50000",
                        help="counts of request files waiting at start, comma separated")
    parser.add_argument("--backlog-window", type=int,
                        help="answers measured at least at a small backlog (default 500)")
    parser.add_argument("--backlog-time", type=float,
                        help="seconds at most at each backlog (default 120)")
    parser.add_argument("--flood", type=int, default=50000,
                        help="request files dropped at once into the running program")
    parser.add_argument("--flood-time", type=float,
                        help="seconds the flood is waited for (default 600)")
    parser.add_argument("--flood-interval", type=float, default=10,
                        help="seconds of each rate printed for the flood")
    parser.add_argument("--writer-size", default=None,
                        help="bytes the background writer writes again and again (K, M, G: "
                             "powers of 1024; default 1.5G, 512M with --quick)")
    parser.add_argument("--writer-requests", type=int,
                        help="requests of each program, quiet and beside the writer "
                             "(default 100, 30 with --quick)")
    parser.add_argument("--writer-time", type=float,
                        help="seconds each program's requests beside the writer are spread "
                             "over (twice that at most; default 30, 10 with --quick)")
    parser.add_argument("--writer-dir",
                        help="a directory on a disk for the writer case (default --dir unless "
                             "it is a memory file system, else /var/tmp)")
    parser.add_argument("--zembd", help="the zembd to measure (default the build's)")
    parser.add_argument("--no-codec", dest="codec", action="store_false",
                        help="skip the codec benchmark (codec-bench) at the end")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the exchange directories go (default /dev/shm, a memory "
                             "file system: the figures then leave out the disk)")
    args = parser.parse_args()
    # A stopping signal unwinds like an error: the programs and the writer stop.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    quick = {"sequential": 50, "big_burst": 1000, "idle": 5, "backlog_window": 200,
             "backlog_time": 30, "flood_time": 60, "writer_size": "512M",
             "writer_requests": 30, "writer_time": 10}
    full = {"sequential": 200, "big_burst": 2000, "idle": 30, "backlog_window": 500,
            "backlog_time": 120, "flood_time": 600, "writer_size": "1.5G",
            "writer_requests": 100, "writer_time": 30}
    for key, value in (quick if args.quick else full).items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    sections = set(args.only.split(","))
    if not args.codec:
        sections.discard("codec")
    if sections - set(SECTIONS):
        parser.error("--only: unknown part %s" % ",".join(sorted(sections - set(SECTIONS))))
    backlogs = [int(n) for n in args.backlog.split(",") if n]
    args.writer_size_text = args.writer_size
    try:
        args.writer_size = parse_size(args.writer_size)
    except ValueError:
        parser.error("--writer-size: not a size: %s" % args.writer_size)
    if args.writer_requests < 1 or args.writer_time <= 0:
        parser.error("--writer-requests must be at least 1, --writer-time more than 0")
    args.writer_warm = 10 if args.quick else 20
    if args.zembd:
        args.zembd = os.path.abspath(args.zembd)
        if not os.access(args.zembd, os.X_OK):
            raise SystemExit("--zembd: %s is not a program" % args.zembd)
    bindir = args.bindir = os.path.abspath(os.path.join(args.build, "bin"))
    for program in ("zembd", "zemb-hostsim", "zemb-estab", "request-floor"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            raise SystemExit("%s is not built in %s" % (program, bindir))

    with tempfile.TemporaryDirectory(prefix="zemb-bench-", dir=args.dir) as work:
        args.work = work
        host, port = start_host(bindir, work)
        print("directories on %s (%s); every program's host: zemb-hostsim, a separate process "
              "on 127.0.0.1:%s" % (os.path.dirname(work), file_system(work), port))
        sys.stdout.flush()
        try:
            if "basic" in sections:
                floor = run_floor(args, bindir, work, port, False)
                durable = run_floor(args, bindir, work, port, True)
                zembd = run_zembd(args, bindir, work, port)
                report(args, floor, durable, zembd)

            def floor_at(w):
                return start_floor(bindir, w, "floor", port)

            def zembd_at(w, no_lease=False):
                return start_zembd(bindir, w, "zembd", port, sweep=False, no_lease=no_lease,
                                   program=args.zembd)

            if "backlog" in sections:
                curve = [(n, backlog_point(args, zembd_at, n), backlog_point(args, floor_at, n))
                         for n in backlogs]
                report_backlog(args, curve)
            floor_flood = None
            if "flood" in sections or "no-lease" in sections:
                # The floor's whole time is the yardstick: it gets 300 s at least.
                floor_flood = flood(args, floor_at, args.flood, seconds=max(300, args.flood_time))
            if "flood" in sections:
                report_flood(args, "flood: zembd", flood(args, zembd_at, args.flood), floor_flood)
            if "no-lease" in sections:
                if os.geteuid() != 0:
                    print("\nflood without leases: not run (needs root, to drop CAP_LEASE and "
                          "give the request files to another user)")
                else:
                    result = flood(args, lambda w: zembd_at(w, True), args.flood, OTHER_UID)
                    report_flood(args, "flood without leases: zembd (no CAP_LEASE, files of "
                                 "uid %d)" % OTHER_UID, result, floor_flood)
            if "writer" in sections:
                report_writer(args, run_writer(args, bindir, port))
        finally:
            host.terminate()
            host.wait()
        if "codec" in sections:
            codec(args)
        sys.stdout.flush()
    return 0


def file_system(path):
    """The type of the file system that holds `path`, from /proc/mounts."""
    best, kind = "", "?"
    path = os.path.realpath(path)
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            mount = fields[1]
            if (path == mount or path.startswith(mount.rstrip("/") + "/")) and len(mount) > len(best):
                best, kind = mount, fields[2]
    return kind


def report(args, floor, durable, zembd):
    print("\none at a time and in bursts (zembd with the sweep of .log files on)")
    print("figure                                  zembd  bare floor durable floor   x bare x durable"
          "  goal")

    def row(text, key, unit_format, goal="", bound=None, of=None):
        if bound is not None and of[key] > 0:
            goal += " (met)" if zembd[key] <= bound * of[key] else " (not met)"
        print(("%-33s " + unit_format + " " + unit_format + " " + unit_format + " %8s %8s  %s")
              % (text, zembd[key], floor[key], durable[key], ratio(zembd[key], floor[key]),
                 ratio(zembd[key], durable[key]), goal))

    row("one request at a time, p50 (ms)", "p50", "%10.2f", "<= 1.5x durable", 1.5, durable)
    row("one request at a time, p99 (ms)", "p99", "%10.2f", "<= 2x durable", 2, durable)
    row("burst of %d answered (s)" % args.burst, "burst", "%10.2f", "<= 3x bare", 3, floor)
    row("burst of %d answered (s)" % args.big_burst, "big_burst", "%10.2f")
    print("%-33s %10d %10d %10d"
          % ("  lost in the bursts (no answer)", zembd["burst_lost"] + zembd["big_burst_lost"],
             floor["burst_lost"] + floor["big_burst_lost"],
             durable["burst_lost"] + durable["big_burst_lost"]))
    print("%-33s %10.2f %10d %10d" % ("flushes a request, one at a time", zembd["flushes"], 0, 4))
    print("%-33s %10.2f %10d %10d" % ("  in the burst of %d" % args.burst, zembd["burst_flushes"],
                                       0, 4))
    print("%-33s %10.2f %10d %10d" % ("  in the burst of %d" % args.big_burst,
                                       zembd["big_burst_flushes"], 0, 4))
    print("idle CPU, %d kept .log files (%%) %10.3f %10.3f"
          % (args.kept_logs, zembd["idle_cpu"], floor["idle_cpu"]))
    print("  (zembd over %g s, the floor over %g s)" % (args.idle, min(args.idle, 5)))
    print("peak RSS during the burst of %d (MB) %8.1f%s"
          % (args.burst, zembd["peak_rss"], zembd["peak_rss_note"]))
    sys.stdout.flush()


def report_backlog(args, curve):
    print("\nbacklog curve: request files dropped at once; a request's wall and CPU time "
          "until all are answered, or for %g s (n: answers measured, * when not all were "
          "answered)" % args.backlog_time)
    print("%8s %9s %9s %7s %9s %9s %8s %8s %8s %8s" % (
        "waiting", "zembd ms", "CPU ms", "n", "floor ms", "CPU ms", "x floor", "x CPU",
        "x at %d" % curve[0][0], "x CPU"))
    base = curve[0][1]
    for n, z, f in curve:
        if z is None or f is None:
            print("%8d  no answer measured (zembd %s, floor %s)" % (n, z, f))
            continue
        print("%8d %9.3f %9.3f %6d%s %9.3f %9.3f %8s %8s %8s %8s" % (
            n, z[0] * 1e3, z[1] * 1e3, z[2], " " if z[3] else "*", f[0] * 1e3, f[1] * 1e3,
            ratio(z[0], f[0]),
            ratio(z[1], f[1]), ratio(z[0], base[0]) if base else "-",
            ratio(z[1], base[1]) if base else "-"))
    sys.stdout.flush()


def report_flood(args, title, result, floor):
    print("\n%s: %d request files dropped at once" % (title, args.flood))
    for label, r in (("zembd", result), ("bare floor", floor)):
        took = ("all in %.1f s" % r["time"] if r["time"] is not None
                else "not all within %.0f s" % r["waited"])
        print("  %-10s answered %6d (%s), CPU %.1f s" % (label, r["answered"], took, r["cpu"]))
        print("  %-10s answers a second by %g s: %s" % (
            "", args.flood_interval, " ".join("%.0f" % x for x in r["rates"])))
    if floor["time"]:
        if result["time"] is not None:
            print("  time x bare floor: %s" % ratio(result["time"], floor["time"]))
        else:
            print("  time x bare floor: more than %s" % ratio(result["waited"], floor["time"]))
    sys.stdout.flush()


def codec(args):
    program = os.path.join(args.bindir, "codec-bench")
    if os.access(program, os.X_OK):
        print("\ncodec benchmark:")
        sys.stdout.flush()
        subprocess.run([program, "--benchmark_min_time=0.2"], check=False)


if __name__ == "__main__":
    sys.exit(main())
