#!/usr/bin/env python3
"""zembd under a burst while the host holds every answer back.

Drops COUNT request files (default 5,000) at once into zembd's input
directory while zemb-hostsim holds each answer HOLD_MS (default 5,000 ms),
samples zembd every 20 ms until every request is answered, and prints:

  the bound on requests in flight in force (from the status file)
  peak threads, peak open descriptors and peak RSS of zembd
  the most requests waiting for a free place (status file)
  time until the last answer, answers approved, other answers, lost
  requests the host received (each once: the host's count equals COUNT)

Nothing is asserted; run it on a quiet machine:

    bench/held_burst.py [--build build] [--count 5000] [--hold-ms 5000]
                        [--max-pedidos N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bench import AnswerWatch, drop, rsp  # noqa: E402


def sample(pid):
    """Threads, descriptors and RSS (KiB) of a running process."""
    threads = rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return threads, len(os.listdir("/proc/%d/fd" % pid)), rss


def status_value(path, key):
    try:
        with open(path) as f:
            m = re.search(r"^%s (\d+)$" % key, f.read(), re.M)
    except OSError:
        return None
    return int(m.group(1)) if m else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--hold-ms", type=int, default=5000)
    parser.add_argument("--max-pedidos", type=int, default=None,
                        help="[Limites] MaxPedidos (default: the server's default)")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    for program in ("zembd", "zemb-hostsim", "zemb-estab"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            raise SystemExit("%s is not built in %s" % (program, bindir))

    with tempfile.TemporaryDirectory(prefix="zemb-held-", dir=args.dir) as work:
        indir, outdir, run = (os.path.join(work, d) for d in ("in", "out", "run"))
        for d in (indir, outdir, run):
            os.makedirs(d)
        estab = os.path.join(work, "e.est")
        subprocess.run([os.path.join(bindir, "zemb-estab"), "issue", estab, "--id", "100000001",
                        "--key", "BENCHKEY", "--check", "0A1B2C3D"],
                       check=True, stdout=subprocess.DEVNULL)
        host_out = os.path.join(work, "hostsim.out")
        counts = os.path.join(work, "hostsim.counts")
        record = os.path.join(work, "hostsim.record")
        host = subprocess.Popen([os.path.join(bindir, "zemb-hostsim"), "--port", "0",
                                 "--hold-ms", str(args.hold_ms), "--record-log", record],
                                stdout=open(host_out, "w"), stderr=subprocess.STDOUT)
        port = None
        deadline = time.monotonic() + 10
        while port is None and time.monotonic() < deadline:
            with open(host_out) as f:
                m = re.search(r"listening on 127\.0\.0\.1:(\d+)", f.read())
            port = m.group(1) if m else None
            time.sleep(0.02)
        if port is None:
            host.kill()
            raise SystemExit("zemb-hostsim did not start")
        with open(os.path.join(work, "zemb.ini"), "w") as f:
            f.write("[Tempos]\nTOutIni=3600\nTOutCnf=60\n[Diretorios]\nEntrada=%s\nSaida=%s\n"
                    "[Deleta]\nLog=1\n" % (indir, outdir))
            if args.max_pedidos is not None:
                f.write("[Limites]\nMaxPedidos=%d\n" % args.max_pedidos)
            for g in range(3):
                f.write("[End%d]\nurl=127.0.0.1\nPort=%s\n" % (g, port))
            f.write("[PEstab]\npar0=%s\npar1=%s\npar2=%s\n" % ((estab,) * 3))
        env = dict(os.environ, XDG_RUNTIME_DIR=run)
        server = subprocess.Popen([os.path.join(bindir, "zembd")], cwd=work, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = os.path.join(run, "zembd.status")
        try:
            watch = AnswerWatch(outdir)
            deadline = time.monotonic() + 30
            while status_value(status, "bound") is None and time.monotonic() < deadline:
                time.sleep(0.1)
            idle = sample(server.pid)
            names = [rsp(n) for n in range(1, args.count + 1)]
            start = time.monotonic()
            for n in range(1, args.count + 1):
                drop(indir, n)
            peak = list(idle)
            most_waiting = 0
            missing = set(names)
            deadline = start + args.count * args.hold_ms / 1000.0 + 600
            while missing and time.monotonic() < deadline:
                missing = watch.wait(missing, time.monotonic() + 0.02)
                peak = [max(a, b) for a, b in zip(peak, sample(server.pid))]
                most_waiting = max(most_waiting, status_value(status, "waiting") or 0)
            elapsed = time.monotonic() - start
            bound = status_value(status, "bound")
            watch.close()
        finally:
            server.terminate()
            server.wait()
            host.terminate()
            host.wait()
        approved = other = 0
        for name in names:
            path = os.path.join(outdir, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    if b"009-000 = 00\r\n" in f.read():
                        approved += 1
                    else:
                        other += 1
        with open(record) as f:
            at_host = sum(1 for _ in f)

    print("burst of %d, host holding each answer %d ms" % (args.count, args.hold_ms))
    print("bound on requests in flight                 %8s" % bound)
    print("zembd at idle: threads / descriptors / RSS   %5d / %5d / %.1f MB"
          % (idle[0], idle[1], idle[2] / 1024.0))
    print("peak threads                                %8d" % peak[0])
    print("peak open descriptors                       %8d" % peak[1])
    print("peak RSS (MB)                               %8.1f" % (peak[2] / 1024.0))
    print("most requests waiting for a place           %8d" % most_waiting)
    print("time until the last answer (s)              %8.1f" % elapsed)
    print("answered approved / other / lost            %d / %d / %d"
          % (approved, other, len(missing)))
    print("requests received by the host               %8d" % at_host)
    return 0


if __name__ == "__main__":
    sys.exit(main())
