#!/usr/bin/env python3
"""End-to-end figures for zembd with zemb-hostsim on 127.0.0.1, beside two floors.

The floor is bench/floor/request_floor.cpp (build/bin/request-floor): the least
work one request needs (an inotify event, the claiming rename, the read, one
loopback exchange with the same host simulator, two answer files through a
temporary name). The durable floor is the same with the least flushing a
gateway that loses nothing needs: a journal record flushed before the
exchange, the response's temporary file before its renaming and the output
directory after it (three flushes a request, none shared). Both run first, in
the same run and on the same host simulator; then zembd runs the same steps.
Printed figures:

  one request at a time, p50 / p99 (time from the request file's rename into
      the input directory to its response file being in place)
  burst of 500 answered (all dropped at once, time until the last answer)
  burst of 2,000 answered (and how many were lost)
  idle CPU over 30 s with 20,000 kept .log files in the input directory
  peak RSS of zembd during the burst of 500
  flushes per request of zembd (files and directories, from its status file)
      one at a time and in each burst

then the codec benchmark's figures (build/bin/codec-bench, when built). Each
figure is printed with the floor's figure and the ratio where the floor has one. Nothing
is asserted; run it on a quiet machine:

    bench/e2e_bench.py [--build build] [--sequential 200] [--burst 500]
                       [--big-burst 2000] [--idle 30] [--kept-logs 20000]
"""

import argparse
import ctypes
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import time

IN_CLOSE_WRITE = 0x008
IN_MOVED_TO = 0x080
IN_CLOEXEC = 0o2000000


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
        self.suffix = suffix
        self.seen = set()

    def wait(self, names, deadline):
        """Waits until every name in `names` has appeared; the missing ones."""
        missing = set(names) - self.seen
        while missing:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if name.endswith(self.suffix):
                    self.seen.add(name)
                    missing.discard(name)
        return missing

    def close(self):
        os.close(self.fd)


def request_text(number):
    return ("000-000 = CRT\r\n001-000 = %d\r\n003-000 = 001500\r\n011-000 = 31\r\n"
            "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n" % number)


def drop(indir, number):
    name = "%08d" % number
    tmp = os.path.join(indir, "." + name + ".tmp")
    with open(tmp, "w", newline="") as f:
        f.write(request_text(number))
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
        times.sort()
        p50 = times[len(times) // 2]
        p99 = times[min(len(times) - 1, max(0, int(round(0.99 * len(times))) - 1))]
        self.figures["p50"], self.figures["p99"] = p50 * 1000, p99 * 1000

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
        os.makedirs(d)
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
    indir, outdir = fresh_dirs(work, name)
    phase = Phase(name, indir, outdir)
    command = [os.path.join(bindir, "request-floor"), "--in", indir, "--out", outdir,
               "--port", port]
    if durable:
        command += ["--durable", os.path.join(work, name, "journal")]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            raise SystemExit("request-floor did not start")
        watch = AnswerWatch(outdir)
        phase.sequential(args.sequential, watch)
        phase.burst("burst", args.burst, watch, 120)
        phase.burst("big_burst", args.big_burst, watch, 300)
        if not durable:
            keep_logs(indir, args.kept_logs)
            phase.figures["idle_cpu"] = idle_cpu(proc.pid, min(args.idle, 5))
        watch.close()
    finally:
        proc.terminate()
        proc.wait()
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


def run_zembd(args, bindir, work, port):
    indir, outdir = fresh_dirs(work, "zembd")
    estab = os.path.join(work, "estab")
    os.makedirs(estab, exist_ok=True)
    subprocess.run([os.path.join(bindir, "zemb-estab"), "issue", os.path.join(estab, "e.est"),
                    "--id", "100000001", "--key", "BENCHKEY", "--check", "0A1B2C3D"],
                   check=True, stdout=subprocess.DEVNULL)
    home = os.path.join(work, "zembd")
    with open(os.path.join(home, "zemb.ini"), "w") as f:
        f.write("[Tempos]\nTOutIni=3600\nTOutCnf=30\n[Diretorios]\nEntrada=%s\nSaida=%s\n"
                "[Deleta]\nLog=1\n" % (indir, outdir))
        for g in range(3):
            f.write("[End%d]\nurl=127.0.0.1\nPort=%s\n" % (g, port))
        f.write("[PEstab]\npar0=%s\npar1=%s\npar2=%s\n" % ((os.path.join(estab, "e.est"),) * 3))
    phase = Phase("zembd", indir, outdir)
    server = subprocess.Popen([os.path.join(bindir, "zembd")], cwd=home,
                              env=dict(os.environ, RUNTIME_DIRECTORY=home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        server.terminate()
        server.wait()
    return phase.figures


def ratio(a, b):
    return "%.1fx" % (a / b) if b > 0 else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sequential", type=int, default=200)
    parser.add_argument("--burst", type=int, default=500)
    parser.add_argument("--big-burst", type=int, default=2000)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--kept-logs", type=int, default=20000)
    parser.add_argument("--burst-timeout", type=float, default=600,
                        help="seconds to wait for the burst of 500 (4 times that for 2,000)")
    parser.add_argument("--no-codec", dest="codec", action="store_false",
                        help="skip the codec benchmark (codec-bench) at the end")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the exchange directories go (default /dev/shm, a memory "
                             "file system: the figures then leave out the disk)")
    args = parser.parse_args()
    bindir = args.bindir = os.path.abspath(os.path.join(args.build, "bin"))
    for program in ("zembd", "zemb-hostsim", "zemb-estab", "request-floor"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            raise SystemExit("%s is not built in %s" % (program, bindir))

    with tempfile.TemporaryDirectory(prefix="zemb-bench-", dir=args.dir) as work:
        host, port = start_host(bindir, work)
        try:
            floor = run_floor(args, bindir, work, port, False)
            durable = run_floor(args, bindir, work, port, True)
            zembd = run_zembd(args, bindir, work, port)
        finally:
            host.terminate()
            host.wait()
        report(args, floor, durable, zembd, work)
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


def report(args, floor, durable, zembd, work):
    print("directories on %s (%s)" % (os.path.dirname(work), file_system(work)))
    print("figure                                  zembd  bare floor durable floor   x bare x durable")

    def row(text, key, unit_format):
        print(("%-33s " + unit_format + " " + unit_format + " " + unit_format + " %8s %8s")
              % (text, zembd[key], floor[key], durable[key], ratio(zembd[key], floor[key]),
                 ratio(zembd[key], durable[key])))

    row("one request at a time, p50 (ms)", "p50", "%10.2f")
    row("one request at a time, p99 (ms)", "p99", "%10.2f")
    row("burst of %d answered (s)" % args.burst, "burst", "%10.2f")
    row("burst of %d answered (s)" % args.big_burst, "big_burst", "%10.2f")
    print("%-33s %10d %10d %10d"
          % ("  lost in the bursts (no answer)", zembd["burst_lost"] + zembd["big_burst_lost"],
             floor["burst_lost"] + floor["big_burst_lost"],
             durable["burst_lost"] + durable["big_burst_lost"]))
    print("%-33s %10.2f %10d %10d" % ("flushes a request, one at a time", zembd["flushes"], 0, 3))
    print("%-33s %10.2f %10d %10d" % ("  in the burst of %d" % args.burst, zembd["burst_flushes"],
                                       0, 3))
    print("%-33s %10.2f %10d %10d" % ("  in the burst of %d" % args.big_burst,
                                       zembd["big_burst_flushes"], 0, 3))
    print("idle CPU, %d kept .log files (%%) %10.3f %10.3f"
          % (args.kept_logs, zembd["idle_cpu"], floor["idle_cpu"]))
    print("  (zembd over %g s, the floor over %g s)" % (args.idle, min(args.idle, 5)))
    print("peak RSS during the burst of %d (MB) %8.1f%s"
          % (args.burst, zembd["peak_rss"], zembd["peak_rss_note"]))
    sys.stdout.flush()

    codec = os.path.join(args.bindir, "codec-bench")
    if args.codec and os.access(codec, os.X_OK):
        print("\ncodec benchmark:")
        sys.stdout.flush()
        subprocess.run([codec, "--benchmark_min_time=0.2"], check=False)


if __name__ == "__main__":
    sys.exit(main())
