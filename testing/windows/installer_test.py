#!/usr/bin/env python3
"""The Windows installer under Wine, in a prefix of its own.

  installer_test.py --linux-build build --windows-build build-win [--keep]

Builds the installer of the project's version and one of a higher version
(scripts/package-windows), then, in a new Wine prefix
(<windows-build>/installer-prefix):

  versions: zembd.exe --version, the programs' version resources and the
    MSI's ProductVersion agree; the zip holds the programs.
  window: zemb.exe started in the working directory of a zembd.exe run from
    a console starts no second server (it is that server's console).
  install: msiexec /i /qn; the service zembd runs, automatic, under its
    virtual account; its failure actions set by the custom action
    ServiceRecovery (zembd.exe --check-service reads them back with
    QueryServiceConfig2W: Wine 8 keeps none, so the check expects Wine's
    refusal and the action's success in the installer's log); the event
    source zembd registered with zembd.exe as its message file;
    zemb.ini made from the template; Start-menu entries;
    a request sent with zemb-pos.exe is answered (the template's host is not
    there: a negative answer); zemb.ini edited to the test's zemb-hostsim and
    the service restarted: the request is approved; zemb.exe started in the
    service's working directory starts no second server.
  upgrade: msiexec /i of the higher version, with the operator window at
    log-on added: one product, the higher one; the edited zemb.ini and the
    journal kept; the service running and approving a request; the lower
    version then refuses to install.
  remove: msiexec /x: the service, its event source, the programs and the
    menu entries gone,
    %ProgramData%\\zemb kept with the edited zemb.ini.
  failure: an install whose working directory cannot be made rolls back
    (no service, no programs) and says why; one whose service cannot start
    rolls back, its log naming the service.

Prints one line per check and ends with status 1 when any fails.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(SOURCE, "scripts", "wine-run")
PACKAGE = os.path.join(SOURCE, "scripts", "package-windows")
PROGRAMS = ["zembd", "zemb", "pilotdesk", "pilotdesk-peer", "zemb-pos", "zemb-status",
            "zemb-hostsim", "zemb-estab", "zemb-codec"]
DATA = "C:\\ProgramData\\zemb"

failures = []


class Abort(Exception):
    """A check the following ones depend on failed."""


def require(ok, what, detail=""):
    if not check(ok, what, detail):
        raise Abort(what)


def check(ok, what, detail=""):
    print("%s: %s%s" % ("ok" if ok else "FAIL", what, "" if ok else " (%s)" % detail))
    if not ok:
        failures.append(what)
    return ok


class Prefix:
    """A Wine prefix made anew, its programs run through scripts/wine-run."""

    def __init__(self, build):
        self.path = os.path.join(build, "installer-prefix")
        self.env = dict(os.environ, WINEPREFIX=self.path, ZEMB_WIN_BUILD=build)
        self.env.pop("DISPLAY", None)  # no window opens: message boxes fail at once
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)

    def linux(self, windows_path):
        assert windows_path.startswith("C:\\")
        return os.path.join(self.path, "drive_c", *windows_path[3:].split("\\"))

    def run(self, *command, timeout=120, cwd=None):
        """Runs a program to its end. Its output goes through files, not pipes:
        a program Wine starts beside it (explorer.exe for a window) would keep
        a pipe open long after the program ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run([WINE_RUN] + list(command), env=self.env, stdout=out,
                                    stderr=err, timeout=timeout, stdin=subprocess.DEVNULL,
                                    cwd=cwd)
            out.seek(0)
            err.seek(0)
            result.stdout, result.stderr = out.read(), err.read()
        return result

    def msiexec(self, *arguments):
        # Wine's exit status is the low byte of msiexec's: nonzero on failure.
        log = os.path.join(self.path, "msiexec-%d.log" % time.monotonic_ns())
        result = self.run("msiexec", *arguments, "/qn", "/l*v", "Z:" + log.replace("/", "\\"))
        result.log = log
        return result

    def service_state(self):
        out = self.run("sc", "query", "zembd").stdout.decode(errors="replace")
        match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        return match.group(1) if match else "absent"

    def service_value(self, name):
        out = self.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\zembd",
                       "/v", name).stdout.decode(errors="replace")
        match = re.search(name + r"\s+REG_\w+\s+(.*)", out)
        return match.group(1).strip() if match else None

    def event_source(self):
        """The values of the event source zembd: {name: value}; None when the
        key is missing."""
        result = self.run("reg", "query",
                          "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\zembd")
        if result.returncode != 0:
            return None
        out = result.stdout.decode(errors="replace")
        return {m.group(1): m.group(2).strip()
                for m in re.finditer(r"^\s+(\w+)\s+REG_\w+\s+(.*)$", out, re.M)}

    def products(self):
        out = self.run("reg", "query",
                       "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                       "/s").stdout.decode(errors="replace")
        return re.findall(r"DisplayName\s+REG_SZ\s+zemb\s*\r?\n(?:.*\r?\n)*?\s*DisplayVersion"
                          r"\s+REG_SZ\s+(\S+)", out)

    def wait_running(self, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.service_state() == "RUNNING":
                return True
            time.sleep(0.2)
        return False

    def restart_service(self):
        """net stop, then net start. Wine's service manager counts a service
        that reported itself stopped as running until its process has ended
        (zembd.exe reports it just before it ends): net start then says it
        runs already, and is asked again."""
        self.run("net", "stop", "zembd")
        end = time.monotonic() + 30
        while True:
            result = self.run("net", "start", "zembd")
            said = (result.stdout + result.stderr).decode(errors="replace")
            if "already running" not in said or time.monotonic() > end:
                return
            time.sleep(0.5)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def higher(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return "%d.%d.%d" % (major, minor, patch + 1)


def package(version=None):
    command = [PACKAGE] + (["--version", version] if version else [])
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def version_resource(path):
    """The ProductVersion string of a program's version resource."""
    with open(path, "rb") as f:
        data = f.read()
    key = "ProductVersion".encode("utf-16-le") + b"\0\0"
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


def msi_property(msi, name):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def check_versions(prefix, out, version):
    stage = os.path.join(out, "zemb-%s-x64" % version)
    msi = os.path.join(out, "zemb-%s-x64.msi" % version)
    check(msi_property(msi, "ProductVersion") == version, "MSI ProductVersion is " + version)
    for name in PROGRAMS:
        found = version_resource(os.path.join(stage, name + ".exe"))
        check(found == version, "%s.exe version resource is %s" % (name, version), found)
    said = prefix.run(os.path.join(stage, "zembd.exe"), "--version").stdout.decode().strip()
    check(said.endswith(" " + version) or said == version, "zembd.exe --version says " + version,
          said)
    with zipfile.ZipFile(os.path.join(out, "zemb-%s-x64.zip" % version)) as z:
        names = {os.path.basename(n) for n in z.namelist()}
    missing = [n + ".exe" for n in PROGRAMS if n + ".exe" not in names]
    check(not missing and "zemb.ini.template" in names, "the zip holds the programs", missing)
    print("sizes: %s %d bytes, %s %d bytes" % (
        os.path.basename(msi), os.path.getsize(msi),
        os.path.basename(msi)[:-4] + ".zip",
        os.path.getsize(os.path.join(out, "zemb-%s-x64.zip" % version))))


def start_host(linux_build, work):
    hostsim = os.path.join(linux_build, "bin", "zemb-hostsim")
    if not os.path.isfile(hostsim):
        sys.exit("installer_test: program missing: " + hostsim)
    output = open(os.path.join(work, "hostsim.out"), "w")
    process = subprocess.Popen([hostsim, "--port", "0"], stdout=subprocess.PIPE, stderr=output,
                               text=True)
    line = process.stdout.readline()
    if not line.startswith("listening on "):
        sys.exit("installer_test: zemb-hostsim did not start: %r" % line)
    return process, int(line.rsplit(":", 1)[1])


def sample_request(linux_build, work):
    samples = os.path.join(work, "samples")
    os.mkdir(samples)
    program = os.path.join(linux_build, "bin", "zemb-sample-requests")
    if not os.path.isfile(program):
        sys.exit("installer_test: program missing: " + program)
    subprocess.run([program, samples], check=True)
    return os.path.join(samples, "1.req")


def send(prefix, request):
    """zemb-pos.exe of the installed programs: its exit status."""
    result = prefix.run("C:\\Program Files\\zemb\\zemb-pos.exe", "--in", DATA + "\\in",
                        "--out", DATA + "\\out", "--timeout", "40",
                        "--file", windows_path(request), timeout=90)
    return result.returncode, result.stdout.decode("cp1252", errors="replace")


def write_settings(path, port, marker):
    """zemb.ini pointing every group at the test's host and at the
    establishment file test.est of the working directory."""
    lines = ["; " + marker, "[Tempos]", "TOutIni=1", "TOutCnf=5", "TOutCnx=2", "[Diretorios]",
             "Entrada=in", "Saida=out", "Errlog=log", "TamNomeArq=8", "[PEstab]"]
    lines += ["par%d=test.est" % g for g in range(3)]
    for g in range(3):
        lines += ["[End%d]" % g, "url=127.0.0.1", "Port=%d" % port, "[par%d]" % g,
                  "arq1=test.est"]
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


def issue_establishment(linux_build, path):
    subprocess.run(
        [os.path.join(linux_build, "bin", "zemb-estab"), "issue", path, "--id", "100000001",
         "--key", "INSTKEY1", "--check", "0A1B2C3D"], check=True, stdout=subprocess.DEVNULL)


def refuses_second_server(prefix, zemb_exe, directory):
    """zemb.exe started in `directory`, where a server holds the lock: it
    starts no second server, opening as that server's console (without a
    display it cannot make its window and ends with exit code 1, saying so
    on standard error; with Wine's display-less driver its window is
    invisible and it is ended here after 20 s). It never crashes, the lock
    keeps its holder, and no refusal is said."""
    lock = os.path.join(directory, "zemb.lock")
    holder = open(lock, "rb").read()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        window = subprocess.Popen([WINE_RUN, zemb_exe], env=prefix.env, stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, cwd=directory,
                                  start_new_session=True)
        try:
            code = window.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(window.pid, signal.SIGKILL)
            window.wait()
            code = None
        err.seek(0)
        said = err.read().decode(errors="replace")
    no_window = code == 1 and "zemb: cannot open the window" in said
    return ((code in (0, None) or no_window) and open(lock, "rb").read() == holder and
            "another server" not in said and "not started" not in said), \
        "exit %s, lock %r then %r: %s" % (code, holder, open(lock, "rb").read(), said[-300:])


def window_beside_console_server(prefix, linux_build, out, version, port, work):
    """zemb.exe in the working directory of a zembd.exe started from a
    console starts no second server; elsewhere it would start."""
    stage = os.path.join(out, "zemb-%s-x64" % version)
    directory = os.path.join(work, "console")
    for name in ("in", "out", "log"):
        os.makedirs(os.path.join(directory, name))
    write_settings(os.path.join(directory, "zemb.ini"), port, "console server")
    issue_establishment(linux_build, os.path.join(directory, "test.est"))
    with open(os.path.join(work, "zembd-console.out"), "wb") as output:
        server = subprocess.Popen([WINE_RUN, os.path.join(stage, "zembd.exe")], cwd=directory,
                                  env=prefix.env, stdout=output, stderr=subprocess.STDOUT,
                                  start_new_session=True)
    try:
        lock = os.path.join(directory, "zemb.lock")
        end = time.monotonic() + 60
        while time.monotonic() < end and not (os.path.exists(lock) and os.path.getsize(lock)):
            time.sleep(0.05)
        require(os.path.exists(lock), "zembd.exe from a console holds zemb.lock")
        ok, detail = refuses_second_server(prefix, os.path.join(stage, "zemb.exe"), directory)
        check(ok, "zemb.exe beside a console zembd.exe does not start a second server", detail)
    finally:
        end = time.monotonic() + 30
        while server.poll() is None:
            os.killpg(server.pid, signal.SIGINT if time.monotonic() < end else signal.SIGKILL)
            time.sleep(0.1)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def installed(prefix):
    return os.path.isdir(prefix.linux("C:\\Program Files\\zemb"))


def shortcuts(prefix, name):
    return [os.path.join(d, name) for d, _, files in os.walk(os.path.join(prefix.path, "drive_c"))
            if name in files and ("start menu" in d.lower() or "startup" in d.lower())]


def lifecycle(prefix, linux_build, out, version, port, request):
    """Install, requests, the window, upgrade, removal; Abort where a step the
    next ones need fails (the product is removed then)."""
    msi = windows_path(os.path.join(out, "zemb-%s-x64.msi" % version))
    msi_higher = windows_path(os.path.join(out, "zemb-%s-x64.msi" % higher(version)))
    # Install.
    result = prefix.msiexec("/i", msi)
    require(result.returncode == 0, "msiexec /i exits with 0", result.returncode)
    require(prefix.wait_running(), "the service zembd runs after the install",
            prefix.service_state())
    check(prefix.service_value("Start") == "0x2", "the service starts automatically",
          prefix.service_value("Start"))
    account = prefix.service_value("ObjectName")
    check(account == "NT SERVICE\\zembd", "the service's account is NT SERVICE\\zembd",
          account)
    check(os.path.isfile(prefix.linux(DATA + "\\zemb.lock")),
          "the service serves " + DATA + " (holds its zemb.lock)")
    check_recovery_and_event_source(prefix, result.log)
    template = open(os.path.join(out, "zemb-%s-x64" % version, "zemb.ini.template"),
                    "rb").read()
    ini = prefix.linux(DATA + "\\zemb.ini")
    check(os.path.isfile(ini) and open(ini, "rb").read() == template,
          "zemb.ini made from the template")
    for name in ("in", "out", "log"):
        check(os.path.isdir(prefix.linux(DATA + "\\" + name)), DATA + "\\" + name + " made")
    for name in ("zemb.lnk", "pilotdesk.lnk"):
        check(shortcuts(prefix, name), "Start-menu entry " + name)
    check(not [s for s in shortcuts(prefix, "zemb.lnk") if "startup" in s.lower()],
          "no operator window at log-on unless asked for")
    status, answer = send(prefix, request)
    check(status == 1 and "030-000 = " in answer,
          "a request is answered (negative: the template's host is not there)",
          "exit %d: %s" % (status, answer[-200:]))

    # Edit zemb.ini: the test's host and an establishment file.
    issue_establishment(linux_build, prefix.linux(DATA + "\\test.est"))
    write_settings(ini, port, "edited by the installer test")
    edited = open(ini, "rb").read()
    prefix.restart_service()
    check(prefix.wait_running(), "the service runs again after the edit")
    status, answer = send(prefix, request)
    check(status == 0, "a request sent with zemb-pos.exe is approved by zemb-hostsim",
          "exit %d: %s" % (status, answer[-300:]))

    # One server per working directory.
    ok, detail = refuses_second_server(prefix, "C:\\Program Files\\zemb\\zemb.exe",
                                       prefix.linux(DATA))
    check(ok, "zemb.exe in the service's working directory does not start a second server",
          detail)
    journal = prefix.linux(DATA + "\\zemb-journal")
    had_journal = os.path.isdir(journal)

    # Upgrade, adding the operator window at log-on.
    result = prefix.msiexec("/i", msi_higher, "ADDLOCAL=Main,Autostart")
    require(result.returncode == 0, "msiexec /i of %s exits with 0" % higher(version),
            result.returncode)
    check(prefix.products() == [higher(version)], "one product installed, version " +
          higher(version), prefix.products())
    check(prefix.wait_running(), "the service runs after the upgrade", prefix.service_state())
    check_recovery_and_event_source(prefix, result.log)
    check(open(ini, "rb").read() == edited, "the edited zemb.ini is kept")
    check(had_journal and os.path.isdir(journal), "the crash journal is kept", had_journal)
    check([s for s in shortcuts(prefix, "zemb.lnk") if "startup" in s.lower()],
          "the operator window at log-on once asked for")
    status, answer = send(prefix, request)
    check(status == 0, "a request is approved after the upgrade",
          "exit %d: %s" % (status, answer[-300:]))

    result = prefix.msiexec("/i", msi)
    check(result.returncode != 0 and prefix.products() == [higher(version)],
          "the lower version refuses to install over the higher one",
          "exit %d, %s" % (result.returncode, prefix.products()))
    check(prefix.service_state() == "RUNNING", "and the service keeps running",
          prefix.service_state())

    # Remove.
    result = prefix.msiexec("/x", msi_higher)
    check(result.returncode == 0, "msiexec /x exits with 0", result.returncode)
    check(prefix.service_state() == "absent", "the service is gone", prefix.service_state())
    check(prefix.event_source() is None, "the event source is gone", prefix.event_source())
    check(not installed(prefix), "the programs are gone")
    check(not shortcuts(prefix, "zemb.lnk") and not shortcuts(prefix, "pilotdesk.lnk"),
          "the menu entries are gone")
    check(os.path.isfile(ini) and open(ini, "rb").read() == edited,
          DATA + " is kept with the edited zemb.ini")


def check_recovery_and_event_source(prefix, msi_log):
    """After an install: the failure actions and the event source."""
    log = open(msi_log, "rb").read().decode("utf-8", errors="replace")
    # Wine writes a success as "Return value 1", as Windows does.
    check(re.search(r"Action ended [^\n]*ServiceRecovery\. Return value 1", log),
          "the custom action ServiceRecovery set the failure actions")
    zembd = "C:\\Program Files\\zemb\\zembd.exe"
    said = prefix.run(zembd, "--check-service")
    out = said.stdout.decode(errors="replace").replace("\r\n", "\n")
    expected = ["start: automatic\n",
                "account: NT SERVICE\\zembd\n", "event source zembd: %s\n" % zembd]
    # Wine 8 stores no failure actions: QueryServiceConfig2W refuses the
    # level (error 124). Windows: the actions the service was given.
    expected.append("failure actions: unknown (QueryServiceConfig2 (failure actions) failed "
                    "(error 124))\n")
    missing = [line for line in expected if line not in out]
    if not re.search(r'^service zembd: "?%s"?' % re.escape(zembd), out, re.M):
        missing.append("service zembd: " + zembd)
    check(not missing, "zembd.exe --check-service reports the installed service", missing)
    values = prefix.event_source() or {}
    check(values.get("EventMessageFile") == zembd and values.get("TypesSupported") == "0x7",
          "the event source zembd is registered with zembd.exe's messages", values)


def failed_install(prefix, out, version):
    """An install whose working directory cannot be made."""
    msi = windows_path(os.path.join(out, "zemb-%s-x64.msi" % version))
    data = prefix.linux(DATA)
    kept = data + ".kept"
    if os.path.exists(data):
        os.rename(data, kept)
    open(data, "w").close()
    result = prefix.msiexec("/i", msi)
    said = (result.stdout + result.stderr).decode(errors="replace")
    check(result.returncode != 0, "an install that cannot make its working directory fails")
    check("prepare-data: cannot create the directory" in said, "and says why", said[-300:])
    check(not installed(prefix) and prefix.service_state() == "absent",
          "and rolls back: no programs, no service")
    os.remove(data)
    if os.path.exists(kept):
        os.rename(kept, data)


def failed_service_start(prefix, out, version):
    """An install whose service cannot start: its crash journal's name is
    taken by a file."""
    msi = windows_path(os.path.join(out, "zemb-%s-x64.msi" % version))
    journal = prefix.linux(DATA + "\\zemb-journal")
    kept = journal + ".kept"
    if os.path.exists(journal):
        os.rename(journal, kept)
    open(journal, "w").close()
    result = prefix.msiexec("/i", msi)
    check(result.returncode != 0, "an install whose service cannot start fails")
    # The log names the service the failed action could not start (Wine
    # writes the failure as "Return value 0", Windows as 3).
    msi_log = open(result.log, "rb").read().decode("utf-8", errors="replace")
    check(re.search(r"StartServices\.\r?\nService: zemb payment authorisation server\r?\n"
                    r"Action ended [^\n]*StartServices\. Return value [03]", msi_log),
          "and its log says the service did not start", msi_log[-300:])
    check(not installed(prefix) and prefix.service_state() == "absent",
          "and rolls back: no programs, no service")
    os.remove(journal)
    if os.path.exists(kept):
        os.rename(kept, journal)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    build = os.path.abspath(args.windows_build)
    linux_build = os.path.abspath(args.linux_build)
    out = os.path.join(build, "package")

    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)
    package(higher(version))
    package()

    work = tempfile.mkdtemp(prefix="zemb-installer-")
    prefix = Prefix(build)
    host = None
    try:
        check_versions(prefix, out, version)
        host, port = start_host(linux_build, work)
        request = sample_request(linux_build, work)

        try:
            window_beside_console_server(prefix, linux_build, out, version, port, work)
        except Abort:
            pass
        try:
            lifecycle(prefix, linux_build, out, version, port, request)
        except Abort as abort:
            print("left out, as they depend on it: the checks after " + str(abort))
            for v in (higher(version), version):
                prefix.msiexec("/x", windows_path(os.path.join(out, "zemb-%s-x64.msi" % v)))
        failed_install(prefix, out, version)
        failed_service_start(prefix, out, version)
    finally:
        if host is not None:
            host.send_signal(signal.SIGTERM)
            host.wait(timeout=30)
        prefix.stop()
        if args.keep:
            print("work directory: %s; prefix: %s" % (work, prefix.path))
        else:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(prefix.path, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
