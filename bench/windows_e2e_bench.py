#!/usr/bin/env python3
"""zembd.exe under Wine beside the Linux zembd: one request at a time (p50 and
p99 of 50, from the request's rename into the input directory to its
response file) and a burst of 500 (all dropped at once, until the last
answer), against zemb-hostsim approving everything. Figures only, nothing is
asserted:

    bench/windows_e2e_bench.py [--linux-build build] [--windows-build build-win]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing",
                                "windows"))
import end_to_end as e2e  # noqa: E402

REQUEST = (b"000-000 = CRT\r\n001-000 = %d\r\n003-000 = 1500\r\n011-000 = 31\r\n"
           b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n")


def measure(args, root, name, command, estab):
    work = e2e.fresh(root, name)
    host = e2e.Host(e2e.program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    e2e.write_settings(work, host.port, estab, name == "windows")
    server = e2e.Server(command, work, "zembd")
    indir, outdir = os.path.join(work, "in"), os.path.join(work, "out")
    try:
        if not server.wait_started():
            sys.exit("%s zembd did not start" % name)
        base = e2e.drop(indir, 99999, REQUEST % 99999)
        e2e.wait_for(os.path.join(outdir, base + ".rsp"), 60)
        times = []
        for n in range(1, args.sequential + 1):
            start = time.monotonic()
            base = e2e.drop(indir, n, REQUEST % n)
            e2e.wait_for(os.path.join(outdir, base + ".rsp"), 60)
            times.append(time.monotonic() - start)
        times.sort()
        first = 1000
        start = time.monotonic()
        names = [e2e.drop(indir, n, REQUEST % n) for n in range(first, first + args.burst)]
        for base in names:
            e2e.wait_for(os.path.join(outdir, base + ".rsp"), 600)
        burst = time.monotonic() - start
    finally:
        server.stop()
        host.stop()
    return times[len(times) // 2], times[len(times) * 99 // 100], burst


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", default="build")
    parser.add_argument("--windows-build", default="build-win")
    parser.add_argument("--sequential", type=int, default=50)
    parser.add_argument("--burst", type=int, default=500)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="zemb-windows-bench-")
    try:
        estab = [os.path.join(root, "estab%d.est" % i) for i in range(2)]
        for i, path in enumerate(estab):
            e2e.subprocess.run([e2e.program(args.linux_build, "zemb-estab"), "issue", path,
                                "--id", "10000000%d" % i, "--key", "BENCHKY%d" % i,
                                "--check", "0A1B2C3D"], check=True, stdout=e2e.subprocess.DEVNULL)
        linux = measure(args, root, "linux", [e2e.program(args.linux_build, "zembd")], estab)
        windows = measure(args, root, "windows",
                          [e2e.WINE_RUN, e2e.program(args.windows_build, "zembd.exe")], estab)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%-28s %12s %12s %8s" % ("", "Linux", "Wine", "ratio"))
    rows = [("one request, p50 (ms)", linux[0] * 1000, windows[0] * 1000),
            ("one request, p99 (ms)", linux[1] * 1000, windows[1] * 1000),
            ("burst of %d (s)" % args.burst, linux[2], windows[2])]
    for label, a, b in rows:
        print("%-28s %12.1f %12.1f %8.2f" % (label, a, b, b / a if a else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
