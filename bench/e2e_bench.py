#!/usr/bin/env python3
"""End-to-end figures for zembd with zemb-hostsim on 127.0.0.1.

Prints the median and 99th-percentile time from a request file appearing in
the input directory to its response file being in place (one request at a
time), and the time to answer a burst of request files dropped at once.
Nothing is asserted; run it on a quiet machine:

    bench/e2e_bench.py [--build build] [--sequential 200] [--burst 500]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def request_text(number):
    return ("000-000 = CRT\r\n001-000 = %d\r\n003-000 = 001500\r\n011-000 = 31\r\n"
            "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n" % number)


def drop(indir, number):
    name = "%08d" % number
    tmp = os.path.join(indir, "." + name + ".tmp")
    with open(tmp, "w", newline="") as f:
        f.write(request_text(number))
    os.rename(tmp, os.path.join(indir, name + ".ENV"))


def wait_for(path, deadline):
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit("no answer: " + path)
        time.sleep(0.001)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sequential", type=int, default=200)
    parser.add_argument("--burst", type=int, default=500)
    args = parser.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, "bin"))

    with tempfile.TemporaryDirectory(prefix="zemb-bench-") as work:
        indir, outdir, estab = (os.path.join(work, d) for d in ("in", "out", "estab"))
        for d in (indir, outdir, estab):
            os.mkdir(d)
        subprocess.run([os.path.join(bindir, "zemb-estab"), "issue", os.path.join(estab, "e.est"),
                        "--id", "100000001", "--key", "BENCHKEY", "--check", "0A1B2C3D"],
                       check=True, stdout=subprocess.DEVNULL)
        host = subprocess.Popen([os.path.join(bindir, "zemb-hostsim"), "--port", "0"],
                                stdout=subprocess.PIPE, text=True)
        port = None
        for line in host.stdout:
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                port = m.group(1)
                break
        if port is None:
            raise SystemExit("zemb-hostsim did not start")
        subprocess.Popen(["cat"], stdin=host.stdout, stdout=subprocess.DEVNULL)

        with open(os.path.join(work, "zemb.ini"), "w") as f:
            f.write("[Tempos]\nTOutIni=3600\nTOutCnf=30\n[Diretorios]\nEntrada=%s\nSaida=%s\n"
                    "[Deleta]\nLog=1\n" % (indir, outdir))
            for g in range(3):
                f.write("[End%d]\nurl=127.0.0.1\nPort=%s\n" % (g, port))
            f.write("[PEstab]\npar0=%s\npar1=%s\npar2=%s\n" % ((os.path.join(estab, "e.est"),) * 3))
        server = subprocess.Popen([os.path.join(bindir, "zembd")], cwd=work,
                                  stdout=subprocess.DEVNULL)
        try:
            time.sleep(2.5)  # the server waits 2 s before it starts serving
            times = []
            for n in range(1, args.sequential + 1):
                start = time.monotonic()
                drop(indir, n)
                wait_for(os.path.join(outdir, "%08d.rsp" % n), start + 60)
                times.append(time.monotonic() - start)
            times.sort()
            p99 = times[min(len(times) - 1, int(round(0.99 * len(times))) - 1)]
            print("sequential: %d requests, median %.1f ms, p99 %.1f ms"
                  % (len(times), statistics.median(times) * 1000, p99 * 1000))

            first = 100000
            start = time.monotonic()
            for n in range(first, first + args.burst):
                drop(indir, n)
            for n in range(first, first + args.burst):
                wait_for(os.path.join(outdir, "%08d.rsp" % n), start + 600)
            elapsed = time.monotonic() - start
            print("burst: %d requests answered in %.2f s (%.1f requests/s)"
                  % (args.burst, elapsed, args.burst / elapsed))
        finally:
            server.terminate()
            host.terminate()
            server.wait()
            host.wait()


if __name__ == "__main__":
    sys.exit(main())
