#!/usr/bin/env python3
"""End-to-end tests of the Windows deliverables under Wine, against the Linux simulators.

Each case is one CTest test: `wine_e2e.py CASE`. The programs run as a shop runs them: sat-cli.exe
loads vexorlink.dll or tolmarlink.dll from an installation folder (with zlib1.dll beside it), the
serial device is vsat-sim on a pseudo-terminal mapped as a COM port of the Wine prefix
(dosdevices/comN), the network device is tolmar-sim on a loopback address, and runasgrant.exe writes
Wine's registry, read back with `reg query`.

Environment (set by tests/windows/CMakeLists.txt): WINE, WINEPREFIX, PRAVELO_WIN_BIN (folder with
the four deliverables and zlib1.dll), VSAT_SIM, TOLMAR_SIM.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WINE = os.environ["WINE"]
PREFIX = Path(os.environ["WINEPREFIX"])
WIN_BIN = Path(os.environ["PRAVELO_WIN_BIN"])
VSAT_SIM = os.environ["VSAT_SIM"]
TOLMAR_SIM = os.environ["TOLMAR_SIM"]
DATA = Path(__file__).resolve().parent / "data"
LAYERS_KEY = r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers"

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (("\n--- output ---\n" + detail) if detail else ""))


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + str(path).replace("/", "\\")


def wine(args, cwd, env_extra=None, timeout=120):
    env = dict(os.environ)
    env.update(env_extra or {})
    done = subprocess.run([WINE] + args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def install(folder, *names):
    """Copies deliverables (and zlib1.dll) into an installation folder."""
    for name in names:
        shutil.copy(WIN_BIN / name, folder / name)


def sat_cli(folder, library, function, *arguments, env_extra=None):
    command = [str(folder / "sat-cli.exe"), "-l", windows_path(folder / library), "-c", "123456789", function]
    return wine(command + list(arguments), cwd=folder, env_extra=env_extra)


def stop_process(process):
    """Asks a simulator to end (SIGTERM), and kills it if it has not within 10 s."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Simulator:
    """A simulator process, stopped with SIGTERM when the case ends."""

    def __init__(self, command, ready=None, announce=None):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE if announce else subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if announce:
            line = self.process.stdout.readline().decode("utf-8", "replace")
            if not line.startswith(announce):
                self.stop()
                raise RuntimeError("simulator did not start: " + " ".join(command))
            return
        deadline = time.monotonic() + 20
        while not ready():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("simulator did not start: " + " ".join(command))
            time.sleep(0.05)

    def stop(self):
        stop_process(self.process)


def vsat_on_com(number, *arguments):
    link = PREFIX / "dosdevices" / ("com%d" % number)
    if link.is_symlink() or link.exists():
        link.unlink(missing_ok=True)
    return Simulator([VSAT_SIM, "--quiet", "--link", str(link), *arguments], link.exists), link


def field(output, index):
    found = re.search(r"^  \[%d\] (.*)$" % index, output, re.M)
    return found.group(1) if found else None


def return_code(output):
    found = re.search(r"^codigoDeRetorno: (\d+)$", output, re.M)
    return int(found.group(1)) if found else None


# --- vexorlink.dll --------------------------------------------------------------------------------

def serial_case(body):
    def run():
        with tempfile.TemporaryDirectory(prefix="wine-vexorlink-") as work:
            folder = Path(work)
            install(folder, "sat-cli.exe", "vexorlink.dll", "zlib1.dll")
            body(folder)
    return run


@serial_case
def serial_configured_port(folder):
    simulator, link = vsat_on_com(5)
    try:
        (folder / "vexorlink.cnf").write_text("COM5\r\n")
        rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT")
        check(rc == 0 and return_code(out) == 8000, "ConsultarSAT through COM5 answers 08000", out)
        check("SAT em operação" in out, "the device's message reaches the caller", out)
    finally:
        simulator.stop()
        link.unlink(missing_ok=True)


@serial_case
def serial_probed_port(folder):
    # No configuration file: COM1.. are probed with ConsultarSAT until one answers.
    simulator, link = vsat_on_com(7)
    try:
        rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT")
        check(rc == 0 and return_code(out) == 8000, "the device on COM7 is found by probing", out)
    finally:
        simulator.stop()
        link.unlink(missing_ok=True)


def serial_sale(compressed):
    @serial_case
    def run(folder):
        simulator, link = vsat_on_com(6, *(["--compress"] if compressed else []))
        try:
            (folder / "vexorlink.cnf").write_text("COM6\n")
            rc, out = sat_cli(folder, "vexorlink.dll", "EnviarDadosVenda", "@" + str(DATA / "sale.xml"))
            check(rc == 0 and return_code(out) == 6000, "the sale is authorised", out)
            check("<vCFe>7.50</vCFe>" in out, "the authorised CF-e (base64 in the reply) is decoded", out)
            key = field(out, 8)
            check(key is not None and key.startswith("CFe"), "the reply carries the access key", out)
            if key:
                cancellation = folder / "canc.xml"
                cancellation.write_text('<CFeCanc><infCFe chCanc="%s"/></CFeCanc>' % key)
                rc, out = sat_cli(folder, "vexorlink.dll", "CancelarUltimaVenda", key,
                                  "@" + str(cancellation))
                check(rc == 0 and return_code(out) == 7000, "the sale is cancelled with its key", out)
        finally:
            simulator.stop()
            link.unlink(missing_ok=True)
    return run


def serial_fault(arguments, reply):
    """The device misbehaves as vsat-sim's fault mode says; the reply is the last delivery's outcome."""
    @serial_case
    def run(folder):
        simulator, link = vsat_on_com(9, *arguments)
        try:
            (folder / "vexorlink.cnf").write_text("COM9\n")
            rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT")
            # An answer from the device starts with the session number; the library's own texts do not.
            session = r"\d+\|" if reply.startswith("08000") else ""
            found = re.search(r"^Resposta: " + session + re.escape(reply), out, re.M)
            check(found is not None, "reply for %s is %r" % (" ".join(arguments), reply), out)
        finally:
            simulator.stop()
            link.unlink(missing_ok=True)
    return run


def without_wine_zlib():
    # Wine ships a zlib1.dll of its own in system32, which a Windows machine does not have: it is
    # switched off, so the installation's files are the only zlib there is.
    overrides = os.environ.get("WINEDLLOVERRIDES", "")
    return {"WINEDLLOVERRIDES": (overrides + ";" if overrides else "") + "zlib1="}


def serial_without_zlib():
    # vexorlink loads zlib at run time; without it every function fails with its own message, both
    # when the installation has no zlib at all and when VEXORLINK_ZLIB names a file that is absent
    # (the named file is the only one tried, although zlib1.dll is installed).
    simulator, link = vsat_on_com(8)
    try:
        with tempfile.TemporaryDirectory(prefix="wine-vexorlink-") as work:
            folder = Path(work)
            install(folder, "sat-cli.exe", "vexorlink.dll")
            (folder / "vexorlink.cnf").write_text("COM8\n")
            rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT", env_extra=without_wine_zlib())
            check(rc != 0 and "VEXORLINK.dll necessita zlib.dll" in out,
                  "an installation without zlib is reported, nothing is sent", out)
            install(folder, "zlib1.dll")
            rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT",
                              env_extra={"VEXORLINK_ZLIB": "absent-zlib.dll"})
            check(rc != 0 and "VEXORLINK.dll necessita zlib.dll" in out,
                  "a missing VEXORLINK_ZLIB file is reported, nothing is sent", out)
    finally:
        simulator.stop()
        link.unlink(missing_ok=True)


def serial_zlib_dll_only():
    # An installation that ships zlib under the name "zlib.DLL" alone: the sale is compressed on the
    # way out and the device's compressed reply expanded, both through that file.
    simulator, link = vsat_on_com(10, "--compress")
    try:
        with tempfile.TemporaryDirectory(prefix="wine-vexorlink-") as work:
            folder = Path(work)
            install(folder, "sat-cli.exe", "vexorlink.dll", "zlib.dll")
            (folder / "vexorlink.cnf").write_text("COM10\n")
            rc, out = sat_cli(folder, "vexorlink.dll", "EnviarDadosVenda", "@" + str(DATA / "sale.xml"),
                              env_extra=without_wine_zlib())
            check(rc == 0 and return_code(out) == 6000, "the sale is authorised with zlib.dll alone", out)
            check("<vCFe>7.50</vCFe>" in out, "the compressed reply is expanded with zlib.dll alone", out)
    finally:
        simulator.stop()
        link.unlink(missing_ok=True)


@serial_case
def serial_port_absent(folder):
    (folder / "vexorlink.cnf").write_text("COM28\n")
    link = PREFIX / "dosdevices" / "com28"
    if link.is_symlink():
        link.unlink(missing_ok=True)
    rc, out = sat_cli(folder, "vexorlink.dll", "ConsultarSAT")
    # The library's own text is in the ANSI code page ("não está"); only its ASCII letters are matched.
    refused = re.search(r"^Resposta: Porta serial n.{1,2}o est.{1,2} pronta, tente novamente\.$", out, re.M)
    check(rc != 0 and refused, "a port that cannot be opened is reported", out)


# --- tolmarlink.dll -------------------------------------------------------------------------------

def network_case(address, *simulator_arguments):
    def wrap(body):
        def run():
            with tempfile.TemporaryDirectory(prefix="wine-tolmarlink-") as work:
                folder = Path(work)
                install(folder, "sat-cli.exe", "tolmarlink.dll")
                simulator = None
                if simulator_arguments != ("absent",):
                    simulator = Simulator([TOLMAR_SIM, "--address", address, *simulator_arguments],
                                          announce="tolmar-sim: listening on " + address)
                try:
                    body(folder, {"TOLMARLINK_ADDRESS": address})
                finally:
                    if simulator:
                        simulator.stop()
        return run
    return wrap


@network_case("127.0.94.1")
def network_consultar(folder, env):
    rc, out = sat_cli(folder, "tolmarlink.dll", "ConsultarSAT", env_extra=env)
    check(rc == 0 and return_code(out) == 8000, "ConsultarSAT over TCP answers 08000", out)


@network_case("127.0.94.2")
def network_sale(folder, env):
    rc, out = sat_cli(folder, "tolmarlink.dll", "EnviarDadosVenda", "@" + str(DATA / "sale.xml"),
                      env_extra=env)
    check(rc == 0 and return_code(out) == 6000, "the sale is authorised by the network device", out)
    check("<CFe" in out, "the authorised CF-e is shown", out)


@network_case("127.0.94.3", "--silent")
def network_silent_device(folder, env):
    # A device that reads the request and never answers: the budget runs out, the busy reply comes.
    rc, out = sat_cli(folder, "tolmarlink.dll", "ConsultarSAT", env_extra=env)
    check(rc != 0 and return_code(out) == 8098, "a silent device gives the busy reply", out)


@network_case("127.0.94.4", "absent")
def network_no_device(folder, env):
    rc, out = sat_cli(folder, "tolmarlink.dll", "BloquearSAT", env_extra=env)
    check(rc != 0 and return_code(out) == 16098, "a refused connection gives the busy reply", out)


# --- runasgrant.exe -------------------------------------------------------------------------------

def layers_values():
    rc, out = wine(["reg", "query", LAYERS_KEY], cwd="/")
    values = {}
    for line in out.splitlines():
        found = re.match(r"\s+(.+?)\s+REG_SZ\s+(.*)$", line)
        if found:
            values[found.group(1)] = found.group(2)
    return values


def runasgrant_marks_programs():
    # The integrator ships as PraveloSAT.exe; folders installed before hold LorimaxIntegrador.exe.
    for integrator in ("PraveloSAT.exe", "LorimaxIntegrador.exe"):
        with tempfile.TemporaryDirectory(prefix="wine-runasgrant-") as work:
            folder = Path(work)
            install(folder, "runasgrant.exe")
            shutil.copy(WIN_BIN / "sat-cli.exe", folder / integrator)
            (folder / "Outro Programa.exe").write_bytes(b"MZ")
            (folder / "notas.txt").write_text("not a program")
            (folder / "pasta.exe").mkdir()
            rc, out = wine([str(folder / "runasgrant.exe")], cwd="/")
            check(rc == 0 and "Liberação" not in out, "runasgrant ends normally beside " + integrator, out)
            values = layers_values()
            own = windows_path(folder) + "\\"
            marked = {name: data for name, data in values.items() if name.lower().startswith(own.lower())}
            expected = {own + name: "~ RUNASADMIN" for name in (integrator, "Outro Programa.exe", "runasgrant.exe")}
            check({k.lower(): v for k, v in marked.items()} == {k.lower(): v for k, v in expected.items()},
                  "beside %s every *.exe of the folder, and nothing else, is marked" % integrator, repr(marked))


def runasgrant_outside_installation():
    with tempfile.TemporaryDirectory(prefix="wine-runasgrant-") as work:
        folder = Path(work)
        install(folder, "runasgrant.exe")
        (folder / "Outro.exe").write_bytes(b"MZ")
        rc, out = wine([str(folder / "runasgrant.exe")], cwd="/")
        check("Verifique se você está dentro da pasta de instalação" in out,
              "a folder without PraveloSAT.exe or LorimaxIntegrador.exe is refused with the message", out)
        own = windows_path(folder).lower()
        check(not any(name.lower().startswith(own) for name in layers_values()), "nothing is marked")


def runasgrant_help():
    rc, out = wine([str(WIN_BIN / "runasgrant.exe"), "--help"], cwd="/")
    check(rc == 0 and "(it must hold PraveloSAT.exe or LorimaxIntegrador.exe)" in out
          and "in the Windows registry." in out,
          "the help names the Windows program and the real registry", out)


CASES = {
    "serial_configured_port": serial_configured_port,
    "serial_probed_port": serial_probed_port,
    "serial_sale_plain": serial_sale(False),
    "serial_sale_compressed": serial_sale(True),
    # Two deliveries apart (split frame, a good answer 200 ms after a bad one) test the receive
    # thread's silence rule; a silent device, the time limit.
    "serial_fault_silence": serial_fault(["--fault", "silence"],
                                         "Timeout na comunicação com o equipamento."),
    "serial_fault_bad_checksum": serial_fault(["--fault", "bad-checksum"],
                                              "Erro de checksum na comunicação com o equipamento."),
    "serial_fault_split_frame": serial_fault(["--fault", "split"],
                                             "Comando recebido do equipamento não reconhecido."),
    "serial_fault_bad_checksum_then_good": serial_fault(["--fault", "bad-checksum", "--recover"],
                                                        "08000|SAT em operação||"),
    "serial_fault_unknown_control_then_good": serial_fault(["--fault", "unknown-control", "--recover"],
                                                           "08000|SAT em operação||"),
    "serial_without_zlib": serial_without_zlib,
    "serial_zlib_dll_only": serial_zlib_dll_only,
    "serial_port_absent": serial_port_absent,
    "network_consultar": network_consultar,
    "network_sale": network_sale,
    "network_silent_device": network_silent_device,
    "network_no_device": network_no_device,
    "runasgrant_marks_programs": runasgrant_marks_programs,
    "runasgrant_outside_installation": runasgrant_outside_installation,
    "runasgrant_help": runasgrant_help,
}

def run_case(script, cases):
    """Runs the case the command line names and ends the process with its outcome."""
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        print("usage: %s CASE\ncases: %s" % (script, " ".join(cases)), file=sys.stderr)
        sys.exit(2)
    cases[sys.argv[1]]()
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    print("%s: %s" % (sys.argv[1], "failed" if failures else "passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    run_case("wine_e2e.py", CASES)
