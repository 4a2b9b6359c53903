#!/usr/bin/env python3
"""The Windows zembd.exe under Wine beside the Linux zembd, end to end.

  end_to_end.py --linux-build build --windows-build build-win [--keep]

compare: the same requests (one of every transaction of the catalogue, and
requests the server refuses itself), one at a time, through each server
against the Linux zemb-hostsim in mixed mode (a fixed seed: approvals,
declines and every fault of the host): the status files, the response files
and the request messages the host received must be the same bytes.

crash: zembd.exe is killed while the host holds back the answers of six
requests, then started again: each request is answered once (a negative
answer: the result at the host is unknown) and none is sent to the host again.

held: zembd.exe beside eleven requests held open by Windows processes
(zemb-file-holder.exe: the server's renaming meets a sharing violation) and a
directory named like a request: two valid requests are answered while they
are held, each held file and the directory is logged once, the server stays
up, and the eleven are answered once released.

events: zembd.exe's events for the Application log, as Wine's ReportEventW
traces them on its "eventlog" channel (Wine keeps no record to read back):
the start with the version and the working directory, a refused reload (a
warning), then a start without a host, the server-level failure (an error).
(A console program under Wine gets no Ctrl+C from a signal here, and a
service's trace goes to Wine's own services process: the stop's event is
tested on Linux, ServerLoopTest.)

service: zembd.exe registered with --install-service (its working directory
a setting of the service), started by Wine's service manager (START_PENDING,
then RUNNING), answering one request, reloading its settings, stopped
(STOPPED, exit code 0) and removed with --remove-service. (Wine's sc cannot
send PARAMCHANGE: the reload is the settings file's change.)

Prints what differs and ends with status 1 when anything does; a program of
either build that is missing fails the test.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SEED = 30           # zemb-hostsim --plan: every choice but "refuse" in the first 23
WIDTH = 8
ANSWER_SECONDS = 1  # TOutCnf: how long a silent host is waited for
HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")


def program(build, name):
    path = os.path.join(build, "bin", name)
    if not os.path.isfile(path):
        sys.exit("end_to_end: program missing: %s" % path)
    return os.path.abspath(path)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Host:
    """zemb-hostsim on a free port, recording each request message; in mixed
    mode unless `extra` names another."""

    def __init__(self, hostsim, work, extra=()):
        self.record = os.path.join(work, "wire.hex")
        self.output = open(os.path.join(work, "hostsim.out"), "w")
        self.process = subprocess.Popen(
            [hostsim, "--port", "0", "--mode", "mixed", "--seed", str(SEED),
             "--record-log", self.record] + list(extra),  # a later --mode wins
            stdout=subprocess.PIPE, stderr=self.output, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            sys.exit("end_to_end: zemb-hostsim did not start: %r" % line)
        self.port = int(line.rsplit(":", 1)[1])

    def messages(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line.strip() for line in f if line.strip()]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.output.close()


def write_settings(work, port, estab, windows):
    name = windows_path if windows else os.path.abspath
    lines = ["[Tempos]", "TOutIni=1", "TOutCnf=%d" % ANSWER_SECONDS, "TOutCnx=2",
             "[Diretorios]", "Entrada=" + name(os.path.join(work, "in")),
             "Saida=" + name(os.path.join(work, "out")), "Errlog=" + name(os.path.join(work, "log")),
             "TamNomeArq=%d" % WIDTH, "[Deleta]", "Log=1", "[PEstab]"]
    lines += ["par%d=%s" % (g, name(estab[0])) for g in range(3)]
    for g in range(3):
        lines += ["[End%d]" % g, "url=127.0.0.1", "Port=%d" % port, "[par%d]" % g,
                  "arq1=" + name(estab[1])]
    with open(os.path.join(work, "zemb.ini"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


class Server:
    """zembd (Linux) or zembd.exe under Wine, in `work`, in a process group of
    its own: Wine's launcher hands the program to a process of its own and
    ends, so signals go to the whole group."""

    def __init__(self, command, work, name, env_extra=None):
        self.output_path = os.path.join(work, name + ".out")
        env = dict(os.environ, **(env_extra or {}))
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")  # its own lock and status
        env.pop("RUNTIME_DIRECTORY", None)
        env.pop("NOTIFY_SOCKET", None)
        with open(self.output_path, "wb") as out:
            self.process = subprocess.Popen(command, cwd=work, env=env, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_started(self, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if "Servidor ZEMB V00.68" in self.output():
                return True
            if not self.running():
                return False
            time.sleep(0.05)
        return False

    def running(self):
        self.process.poll()  # reaps the launcher
        try:
            os.killpg(self.process.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def stop(self, sig=signal.SIGINT):
        """Signals the group and waits until every process of it has ended
        (SIGINT is Ctrl+C to a Windows console program under Wine)."""
        end = time.monotonic() + 30
        while self.running():
            try:
                os.killpg(self.process.pid, sig if time.monotonic() < end else signal.SIGKILL)
            except ProcessLookupError:
                break
            time.sleep(0.1)


def drop(indir, number, text):
    name = "%0*d" % (WIDTH, number)
    temporary = os.path.join(indir, "." + name + ".part")
    with open(temporary, "wb") as f:
        f.write(text)
    os.rename(temporary, os.path.join(indir, name + ".ENV"))
    return name


def wine_server_note():
    """Said beside a missing answer: a Wine server that ended (it aborts on
    its own faults) leaves its programs waiting for ever."""
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as f:
                if f.read().startswith("wineserver"):
                    return ""
        except OSError:
            pass  # ended meanwhile
    return " (Wine's server is no longer running)"


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def fresh(root, name):
    work = os.path.join(root, name)
    for sub in ("in", "out", "log", "run"):
        os.makedirs(os.path.join(work, sub))
    return work


def requests(args, root):
    samples = os.path.join(root, "samples")
    os.mkdir(samples)
    subprocess.run([program(args.linux_build, "zemb-sample-requests"), samples], check=True)
    table = []
    for n in range(1, 24):
        with open(os.path.join(samples, "%d.req" % n), "rb") as f:
            table.append(f.read())
    # Refused by the server itself, before any exchange.
    table.append(b"000-000 = CRT\r\n001-000 = 24\r\n011-000 = 77\r\n999-999 = \r\n")
    table.append(b"000-000 = ATV\r\n001-000 = 25\r\n011-000 = 31\r\n999-999 = \r\n")
    table.append(b"000-000 = CRT\r\n001-000 = 26\r\n003-000 = 100\r\n011-000 = 31\r\n"
                 b"383-000 = 9\r\n999-999 = \r\n")
    return table


def run_side(args, root, name, command, table, estab):
    work = fresh(root, name)
    host = Host(program(args.linux_build, "zemb-hostsim"), work)
    write_settings(work, host.port, estab, name == "windows")
    server = Server(command, work, "zembd")
    answers = {}
    try:
        if not server.wait_started():
            sys.exit("end_to_end: %s zembd did not start:\n%s" % (name, server.output()))
        for number, text in enumerate(table, 1):
            base = drop(os.path.join(work, "in"), number, text)
            last = ".sta" if text.startswith(b"000-000 = ATV") else ".rsp"
            if not wait_for(os.path.join(work, "out", base + last), 60):
                sys.exit("end_to_end: %s: no answer to %s%s\n%s"
                         % (name, base, wine_server_note() if name == "windows" else "",
                            server.output()))
            time.sleep(0.05)  # the status, then the response: both in place
            for suffix in (".sta", ".rsp"):
                path = os.path.join(work, "out", base + suffix)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        answers[base + suffix] = f.read()
    finally:
        server.stop()
        host.stop()
    return answers, host.messages()


def compare(args, root, estab):
    table = requests(args, root)
    linux = run_side(args, root, "linux", [program(args.linux_build, "zembd")], table, estab)
    windows = run_side(args, root, "windows",
                       [WINE_RUN, program(args.windows_build, "zembd.exe")], table, estab)
    failures = 0
    names = sorted(set(linux[0]) | set(windows[0]))
    same = 0
    for name in names:
        if linux[0].get(name) == windows[0].get(name):
            same += 1
        else:
            failures += 1
            print("differs: %s\n  linux:   %r\n  windows: %r" %
                  (name, linux[0].get(name), windows[0].get(name)))
    wire_same = sum(1 for a, b in zip(linux[1], windows[1]) if a == b)
    if len(linux[1]) != len(windows[1]) or wire_same != len(linux[1]):
        failures += 1
        print("request messages differ: linux %d, windows %d, %d the same" %
              (len(linux[1]), len(windows[1]), wire_same))
    print("end to end: %d of %d answer files and %d of %d request messages byte-identical "
          "(%d requests)" % (same, len(names), wire_same, len(linux[1]), len(table)))
    return failures


def crash(args, root, estab):
    work = fresh(root, "crash")
    hold = os.path.join(work, "hold")
    open(hold, "w").close()
    host = Host(program(args.linux_build, "zemb-hostsim"), work,
                ["--mode", "normal", "--hold-file", hold])
    write_settings(work, host.port, estab, True)
    command = [WINE_RUN, program(args.windows_build, "zembd.exe")]
    failures = 0
    count = 6
    with open(os.path.join(work, "zemb.ini"), "rb") as f:
        settings = f.read().replace(b"TOutCnf=%d" % ANSWER_SECONDS, b"TOutCnf=120")
    with open(os.path.join(work, "zemb.ini"), "wb") as f:
        f.write(settings)
    first = Server(command, work, "first")
    try:
        if not first.wait_started():
            sys.exit("end_to_end: crash: zembd.exe did not start:\n" + first.output())
        names = [drop(os.path.join(work, "in"), n,
                      b"000-000 = CRT\r\n001-000 = %d\r\n003-000 = 15%02d\r\n011-000 = 31\r\n"
                      b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n"
                      % (n, n)) for n in range(1, count + 1)]
        end = time.monotonic() + 60
        while len(host.messages()) < count and time.monotonic() < end:
            time.sleep(0.05)
        if len(host.messages()) != count:
            sys.exit("end_to_end: crash: the host got %d requests\n%s" %
                     (len(host.messages()), first.output()))
        first.stop(signal.SIGKILL)
        os.remove(hold)
        second = Server(command, work, "second")
        try:
            for name in names:
                if not wait_for(os.path.join(work, "out", name + ".rsp"), 60):
                    failures += 1
                    print("crash: %s not answered after the restart" % name)
                    continue
                with open(os.path.join(work, "out", name + ".rsp"), "rb") as f:
                    text = f.read()
                if b"009-000 = 85\r\n" not in text or b"Pedido interrompido" not in text:
                    failures += 1
                    print("crash: %s answered %r" % (name, text))
            time.sleep(1)
        finally:
            second.stop()
    finally:
        first.stop(signal.SIGKILL)
        host.stop()
    if len(host.messages()) != count:
        failures += 1
        print("crash: the host got %d requests, %d expected" % (len(host.messages()), count))
    print("crash: %d requests held at the host, answered once each after the restart, "
          "%d sent to the host in all" % (count, len(host.messages())))
    return failures


class Holder:
    """zemb-file-holder.exe holding one file open for writing until release();
    a holder that does not say it holds the file is tried again twice, and
    problem tells why the last one did not."""

    def __init__(self, holder, path):
        self.process = None
        self.holding = False
        self.problem = ""
        for attempt in range(3):
            if attempt:
                time.sleep(0.1)
            self.process = subprocess.Popen([WINE_RUN, holder, windows_path(path)],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
            self.holding = self.process.stdout.read(1) == b"y"
            if self.holding:
                return
            _, err = self.process.communicate(timeout=60)  # closes its input: it ends
            self.problem = "%s: exit status %s %s" % (
                path, self.process.returncode, err.decode("utf-8", "replace").strip())

    def release(self):
        if self.process.stdin:
            self.process.stdin.close()
            self.process.stdin = None
        self.process.wait(timeout=60)


def held(args, root, estab):
    work = fresh(root, "held")
    host = Host(program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    write_settings(work, host.port, estab, True)
    indir = os.path.join(work, "in")
    holder = program(args.windows_build, "zemb-file-holder.exe")
    request = (b"000-000 = CRT\r\n001-000 = %d\r\n003-000 = 15%02d\r\n011-000 = 31\r\n"
               b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n")
    count = 11
    failures = 0
    names = [drop(indir, n, request % (n, n)) for n in range(1, count + 1)]
    holders = [Holder(holder, os.path.join(indir, name + ".ENV")) for name in names]
    os.mkdir(os.path.join(indir, "00000050.ENV"))
    server = Server([WINE_RUN, program(args.windows_build, "zembd.exe")], work, "zembd")

    def answered(name):
        return os.path.exists(os.path.join(work, "out", name + ".rsp"))

    def log_of(name, suffix):
        return windows_path(os.path.join(indir, name + suffix))

    try:
        if not all(h.holding for h in holders):
            sys.exit("end_to_end: held: zemb-file-holder.exe could not hold the files: " +
                     "; ".join(h.problem for h in holders if not h.holding))
        if not server.wait_started():
            sys.exit("end_to_end: held: zembd.exe did not start:\n" + server.output())
        for extra in (42, 43):  # the second one after every held file was refused
            name = drop(indir, extra, request % (extra, extra))
            if not wait_for(os.path.join(work, "out", name + ".rsp"), 60):
                sys.exit("end_to_end: held: %s not answered beside the held files\n%s" %
                         (name, server.output()))
            end = time.monotonic() + 60
            while server.output().count("*** Erro ao renomear para ") < count and \
                    time.monotonic() < end:
                time.sleep(0.05)
        output = server.output()
        for name in names:
            for line in ("Arquivo %s encontrado" % log_of(name, ".ENV"),
                         "*** Erro ao renomear para %s" % log_of(name, ".log")):
                if output.count(line) != 1:
                    failures += 1
                    print("held: %d times %r" % (output.count(line), line))
            if answered(name):
                failures += 1
                print("held: %s answered while held" % name)
        odd = '"%s" (diret\u00f3rio) ignorado' % windows_path(os.path.join(indir, "00000050.ENV"))
        if output.count(odd) != 1:
            failures += 1
            print("held: %d times %r" % (output.count(odd), odd))
        if not server.running():
            sys.exit("end_to_end: held: zembd.exe ended\n" + output)
        for h in holders:
            h.release()
        end = time.monotonic() + 120
        while not all(answered(name) for name in names) and time.monotonic() < end:
            time.sleep(0.1)
        time.sleep(0.1)  # the last response in place
        for name in names:
            path = os.path.join(work, "out", name + ".rsp")
            text = open(path, "rb").read() if os.path.exists(path) else b""
            if b"009-000 = 00\r\n" not in text:
                failures += 1
                print("held: %s answered %r after its release" % (name, text))
        output = server.output()
        if "bloqueado" in output or not server.running():
            failures += 1
            print("held: the server stopped\n" + output)
    finally:
        for h in holders:
            h.release()
        server.stop()
        host.stop()
    if len(host.messages()) != count + 2:
        failures += 1
        print("held: the host got %d requests, %d expected" % (len(host.messages()), count + 2))
    print("held: %d requests held open, 2 answered beside them, each held file logged once, "
          "%d answered once released, the server up" %
          (count, sum(1 for name in names if answered(name))))
    return failures


def wine(*command, check=True):
    result = subprocess.run([WINE_RUN] + list(command), capture_output=True, text=True,
                            errors="replace")
    if check and result.returncode != 0:
        sys.exit("end_to_end: %s failed (%d): %s%s" % (" ".join(command), result.returncode,
                                                     result.stdout, result.stderr))
    return result.stdout


def service_state(name):
    for line in wine("sc", "query", name, check=False).splitlines():
        if "STATE" in line:
            return line.split()[-1]
    return "NONE"


def wait_state(name, state, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if service_state(name) == state:
            return True
        time.sleep(0.2)
    return False


def service(args, root, estab):
    work = fresh(root, "service")
    host = Host(program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    write_settings(work, host.port, estab, True)
    zembd = program(args.windows_build, "zembd.exe")
    failures = 0
    name = "zembd"
    wine(zembd, "--remove-service", check=False)  # a leftover of an interrupted run
    wine(zembd, "--install-service", "--working-directory", windows_path(work))
    try:
        wine("net", "start", name)
        if not wait_state(name, "RUNNING"):
            failures += 1
            print("service: not RUNNING: %s" % service_state(name))
        base = drop(os.path.join(work, "in"), 7,
                    b"000-000 = CRT\r\n001-000 = 7\r\n003-000 = 1500\r\n011-000 = 31\r\n"
                    b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n")
        if not wait_for(os.path.join(work, "out", base + ".rsp"), 60):
            failures += 1
            print("service: no answer")
        else:
            with open(os.path.join(work, "out", base + ".rsp"), "rb") as f:
                if b"009-000 = 00\r\n" not in f.read():
                    failures += 1
                    print("service: not approved")
        # The reload: new settings name a host that declines.
        declining = Host(program(args.linux_build, "zemb-hostsim"), os.path.join(work, "log"),
                         ["--mode", "normal", "--code", "05"])
        try:
            time.sleep(1.1)  # a new modification time
            write_settings(work, declining.port, estab, True)
            time.sleep(2.5)  # TOutIni is 1 s
            base = drop(os.path.join(work, "in"), 8,
                        b"000-000 = CRT\r\n001-000 = 8\r\n003-000 = 1500\r\n011-000 = 31\r\n"
                        b"098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n")
            answer = os.path.join(work, "out", base + ".rsp")
            if not wait_for(answer, 60):
                failures += 1
                print("service: no answer after the reload")
            else:
                with open(answer, "rb") as f:
                    if b"009-000 = 05\r\n" not in f.read():
                        failures += 1
                        print("service: the reloaded settings were not used")
        finally:
            declining.stop()
        wine("net", "stop", name)
        if not wait_state(name, "STOPPED"):
            failures += 1
            print("service: not STOPPED: %s" % service_state(name))
        exit_codes = [line.split()[2] for line in wine("sc", "query", name, check=False).splitlines()
                      if "EXIT_CODE" in line]
        if exit_codes != ["0", "0"]:
            failures += 1
            print("service: exit codes %s" % exit_codes)
    finally:
        wine("net", "stop", name, check=False)
        wine(zembd, "--remove-service")
        host.stop()
    if service_state(name) != "NONE":
        failures += 1
        print("service: still registered")
    print("service: installed, RUNNING, answered, reloaded, stopped and removed under Wine"
          if not failures
          else "service: %d failures" % failures)
    return failures


def events(args, root, estab):
    """zembd.exe run from a console with Wine's eventlog channel traced."""
    work = fresh(root, "events")
    host = Host(program(args.linux_build, "zemb-hostsim"), work, ["--mode", "normal"])
    write_settings(work, host.port, estab, True)
    zembd = program(args.windows_build, "zembd.exe")
    version = wine(zembd, "--version").split()[-1]
    traced = {"WINEDEBUG": "-all,err+eventlog,warn+eventlog,trace+eventlog"}
    settings = os.path.join(work, "zemb.ini")
    with open(settings, "rb") as f:
        good = f.read()
    no_host = re.sub(rb"url=[^\r]*", b"url=", good)

    def write_file(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def traced_event(output, level, text):
        return (":%s:eventlog:ReportEventW L\"%s" % (level, text)) in output

    failures = 0
    # (level, start of an insertion string, what is done before it is awaited)
    steps = [("trace", version, None),
             ("trace", windows_path(work).replace("\\", "\\\\") + "\"", None),
             ("warn", ".\\\\zemb.ini: no host address",
              lambda server: write_file(settings, no_host))]
    server = Server([WINE_RUN, zembd], work, "events", traced)
    try:
        for level, text, action in steps:
            if action:
                action(server)
            end = time.monotonic() + 60
            while time.monotonic() < end and not traced_event(server.output(), level, text):
                time.sleep(0.1)
            if not traced_event(server.output(), level, text):
                failures += 1
                print("events: no %s event %r: %s" % (level, text, server.output()[-600:]))
    finally:
        server.stop(signal.SIGKILL)
    # A start without a host: the server-level failure, an error.
    with open(settings, "wb") as f:
        f.write(no_host)
    server = Server([WINE_RUN, zembd], work, "failure", traced)
    end = time.monotonic() + 60
    while time.monotonic() < end and server.running():
        time.sleep(0.1)
    server.stop()
    if not traced_event(server.output(), "err", "*** Nenhuma 'url' especificada!!!\""):
        failures += 1
        print("events: no error event for the server-level failure: %s" % server.output()[-600:])
    host.stop()
    print("events: start, refused reload and server-level failure written" if not failures
          else "events: %d failures" % failures)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="zemb-windows-e2e-")
    try:
        estab = [os.path.join(root, "estab%d.est" % i) for i in range(2)]
        for i, path in enumerate(estab):
            subprocess.run([program(args.linux_build, "zemb-estab"), "issue", path, "--id",
                            "10000000%d" % i, "--key", "E2EKEYS%d" % i, "--check", "0A1B2C3D"],
                           check=True, stdout=subprocess.DEVNULL)
        failures = compare(args, root, estab) + crash(args, root, estab) + \
            held(args, root, estab) + events(args, root, estab) + service(args, root, estab)
    finally:
        if args.keep:
            print("work directory: " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
