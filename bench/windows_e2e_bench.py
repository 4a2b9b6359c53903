#!/usr/bin/env python3
"""zembd.exe under Wine beside its Windows floors, and the Linux zembd beside
its own, with the same driver: one request at a time (p50 and p99, from the
request's rename into the input directory to its response file) and a burst
of 500 (all dropped at once, until the last answer). Every program talks to
the Linux zemb-hostsim approving everything, a separate process on
127.0.0.1 (a fresh one for each program).

The floors are request-floor (bench/floor/request_floor.cpp) on Linux and
request-floor.exe (bench/floor/request_floor_win32.cpp, the same least work
with Win32 calls: ReadDirectoryChangesW, the claiming MoveFileExW, one
loopback exchange, two answer files through a temporary name) under Wine;
each bare and with --durable (its four flushes a request: FlushFileBuffers
on Windows). Ratios are zembd's figure over each floor's of the same system,
and Wine's over Linux's. With --rounds N every program is measured N times,
in turn, and each figure is the median of its N (the ratios of one run move
with the machine's load). Figures only, nothing is asserted:

    bench/windows_e2e_bench.py [--linux-build build] [--windows-build build-win]
                               [--sequential 50] [--burst 500] [--rounds 1]
                               [--dir DIR]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "windows"))
sys.path.insert(0, HERE)
import end_to_end as e2e  # noqa: E402
from e2e_bench import AnswerWatch  # noqa: E402

REQUEST = (b"000-000 = CRT\r\n001-000 = %d\r\n003-000 = 1500\r\n011-000 = 31\r\n"
           b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n")


def drive(args, work, name):
    """The same steps for every program once it serves: a first request (not
    counted), --sequential one at a time, a burst; (p50 s, p99 s, burst s)."""
    indir, outdir = os.path.join(work, "in"), os.path.join(work, "out")
    watch = AnswerWatch(outdir)
    try:
        base = e2e.drop(indir, 99999, REQUEST % 99999)
        if watch.wait([base + ".rsp"], time.monotonic() + 60):
            sys.exit("%s: no answer" % name)
        times = []
        for n in range(1, args.sequential + 1):
            start = time.monotonic()
            base = e2e.drop(indir, n, REQUEST % n)
            if watch.wait([base + ".rsp"], start + 60):
                sys.exit("%s: no answer to request %d" % (name, n))
            times.append(time.monotonic() - start)
        times.sort()
        first = 1000
        start = time.monotonic()
        names = [e2e.drop(indir, n, REQUEST % n) + ".rsp"
                 for n in range(first, first + args.burst)]
        missing = watch.wait(names, start + 600)
        burst = time.monotonic() - start
        if missing:
            sys.exit("%s: %d of the burst not answered" % (name, len(missing)))
    finally:
        watch.close()
    return times[len(times) // 2], times[len(times) * 99 // 100], burst


def measure_zembd(args, root, name, command, estab, windows):
    work = e2e.fresh(root, name)
    host = e2e.Host(e2e.program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    e2e.write_settings(work, host.port, estab, windows)
    server = e2e.Server(command, work, "zembd")
    try:
        if not server.wait_started():
            sys.exit("%s did not start" % name)
        return drive(args, work, name)
    finally:
        server.stop()
        host.stop()


def measure_floor(args, root, name, command, durable, windows):
    work = e2e.fresh(root, name)
    host = e2e.Host(e2e.program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    path = e2e.windows_path if windows else os.path.abspath
    command = command + ["--in", path(os.path.join(work, "in")),
                         "--out", path(os.path.join(work, "out")), "--port", str(host.port)]
    if durable:
        command += ["--durable", path(os.path.join(work, "journal"))]
    floor = e2e.Server(command, work, "floor")
    try:
        end = time.monotonic() + 60
        while "ready" not in floor.output():
            if time.monotonic() > end or not floor.running():
                sys.exit("%s did not start:\n%s" % (name, floor.output()))
            time.sleep(0.02)
        return drive(args, work, name)
    finally:
        floor.stop()
        host.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", default="build")
    parser.add_argument("--windows-build", default="build-win")
    parser.add_argument("--sequential", type=int, default=50)
    parser.add_argument("--burst", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure every program this many times, in turn, and print "
                             "each figure's median (default 1)")
    parser.add_argument("--dir", help="where the exchange directories go (default: the "
                                      "system's temporary directory)")
    args = parser.parse_args()
    wine = [e2e.WINE_RUN]
    linux_floor = [e2e.program(args.linux_build, "request-floor")]
    windows_floor = wine + [e2e.program(args.windows_build, "request-floor.exe")]
    root = tempfile.mkdtemp(prefix="zemb-windows-bench-", dir=args.dir)
    figures = {}
    try:
        estab = [os.path.join(root, "estab%d.est" % i) for i in range(2)]
        for i, path in enumerate(estab):
            e2e.subprocess.run([e2e.program(args.linux_build, "zemb-estab"), "issue", path,
                                "--id", "10000000%d" % i, "--key", "BENCHKY%d" % i,
                                "--check", "0A1B2C3D"], check=True, stdout=e2e.subprocess.DEVNULL)
        for round_number in range(args.rounds):
            for system, windows, floor in (("linux", False, linux_floor),
                                           ("wine", True, windows_floor)):
                name = "%s-%d-" % (system, round_number)
                measured = {
                    "bare": measure_floor(args, root, name + "floor", floor, False, windows),
                    "durable": measure_floor(args, root, name + "durable", floor, True, windows),
                    "zembd": measure_zembd(args, root, name + "zembd",
                                           zembd_command(args, windows), estab, windows),
                }
                for kind, figure in measured.items():
                    figures.setdefault((system, kind), []).append(figure)
            if args.rounds > 1:
                print("round %d: Wine one request p50 %.2fx the durable floor" % (
                    round_number + 1,
                    figures["wine", "zembd"][-1][0] / figures["wine", "durable"][-1][0]))
                sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    # Each figure: its median over the rounds.
    report(args, {key: [statistics.median(run[i] for run in runs) for i in range(3)]
                  for key, runs in figures.items()})
    return 0


def zembd_command(args, windows):
    if windows:
        return [e2e.WINE_RUN, e2e.program(args.windows_build, "zembd.exe")]
    return [e2e.program(args.linux_build, "zembd")]


def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def report(args, figures):
    print("every program's host: the Linux zemb-hostsim, a separate process on 127.0.0.1")
    labels = ("one request, p50 (ms)", "one request, p99 (ms)", "burst of %d (s)" % args.burst)
    scale = (1000, 1000, 1)
    print("%-24s %-6s %10s %10s %10s %8s %8s" % ("", "", "zembd", "bare floor", "durable",
                                                 "x bare", "x durable"))
    for i, label in enumerate(labels):
        for system in ("linux", "wine"):
            z, b, d = (figures[system, kind][i] for kind in ("zembd", "bare", "durable"))
            print("%-24s %-6s %10.2f %10.2f %10.2f %8s %8s" % (
                label, "Linux" if system == "linux" else "Wine", z * scale[i], b * scale[i],
                d * scale[i], ratio(z, b), ratio(z, d)))
        print("%-24s %-6s %10s %10s %10s" % ("", "Wine/Linux",
                                            *(ratio(figures["wine", k][i], figures["linux", k][i])
                                              for k in ("zembd", "bare", "durable"))))
    sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
