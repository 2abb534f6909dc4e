#!/usr/bin/env python3
"""End-to-end tests of PraveloSAT.exe under Wine, against the Linux simulators.

Each case is one CTest test: `integrator_wine_e2e.py CASE`. The program runs as a shop installs it:
PraveloSAT.exe in a folder of its own with dll\\vexorlink.dll and zlib.dll beside it, its settings in
integrador.ini, the login and the secrets in that folder's DPAPI-protected stores. lorimax-sim is the
cloud service (HTTPS with its own CA), vsat-sim the V-SAT device on a pseudo-terminal mapped as a
COM port of the Wine prefix, sefaz-sim every authoriser's web services (mutual TLS); the shop's
certificate sits in the Wine user's "MY" store with a key that cannot be exported, or in a PKCS#12
file.

`integrator_wine_e2e.py --demo sat|nfe` plays the demo's mornings with the Windows program instead
and prints each job's outcome (scripts/demo windows).

Environment (set by tests/windows/CMakeLists.txt, or by scripts/demo): WINE, WINEPREFIX,
PRAVELO_WIN_BIN (the build's bin folder), VSAT_SIM, TOLMAR_SIM, LORIMAX_SIM, SEFAZ_SIM.
"""

import collections
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

# The shared helpers are imported from the source tree, which must stay free of compiled files.
sys.dont_write_bytecode = True
import xwd_to_png
from wine_gui import SCREEN, Display
from wine_e2e import PREFIX, WIN_BIN, WINE, Simulator, check, failures, stop_process, windows_path

LORIMAX_SIM = os.environ["LORIMAX_SIM"]
SEFAZ_SIM = os.environ["SEFAZ_SIM"]
VSAT_SIM = os.environ["VSAT_SIM"]
ROOT = Path(__file__).resolve().parents[2]
DEMO_DATA = ROOT / "scripts" / "demo_data"
MAKE_PKI = ROOT / "tests" / "support" / "make_nfe_pki"
SCHEMAS = ROOT.parent / "shared" / "reference" / "nfe" / "schemas"
JOB_LIMIT = 120
verbose = False



def say(text):
    if verbose:
        print(text, flush=True)


class Cloud:
    """lorimax-sim with the demo's shop account, SAT settings and, unless told otherwise, its jobs."""

    def __init__(self, work, with_demo_jobs=True):
        self.state = work / "cloud"
        self.state.mkdir()
        data = json.loads((DEMO_DATA / "lorimax.json").read_text())
        if not with_demo_jobs:
            data["sat_jobs"] = []
        load = work / "lorimax.json"
        load.write_text(json.dumps(data))
        for name in DEMO_DATA.glob("*.xml"):
            shutil.copy(name, work / name.name)
        self.sim = Simulator([LORIMAX_SIM, "--state-dir", str(self.state), "--load", str(load)],
                             lambda: (self.state / "port").exists() and (self.state / "port").read_text().strip())
        self.host = "127.0.0.1:" + (self.state / "port").read_text().strip()
        self.ca = self.state / "ca.pem"
        self.context = ssl.create_default_context(cafile=str(self.ca))
        self.login = data["accounts"][0]["login"]
        self.password = data["accounts"][0]["password"]

    def admin(self, action, body=None, kind="application/json"):
        request = urllib.request.Request("https://%s/admin/%s" % (self.host, action), data=body,
                                         headers={"Content-Type": kind} if body is not None else {})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as reply:
            text = reply.read()
        return json.loads(text) if text.strip() else None

    def add_sat_job(self, document, status="1"):
        reply = self.admin("sat-jobs", json.dumps({"xml_content": (DEMO_DATA / document).read_text(),
                                                   "status": status}).encode())
        return int(reply["sat_id"])

    def results(self, queue):
        return [json.loads(entry["body"]) for entry in self.admin("results")[queue]]

    def wait_until_drained(self, queue, program, limit=JOB_LIMIT):
        deadline = time.monotonic() + limit
        while self.admin("queues")[queue] and time.monotonic() < deadline and program.alive():
            time.sleep(0.5)
        return not self.admin("queues")[queue]

    def stop(self):
        self.sim.stop()


class Installation:
    """A program folder with PraveloSAT.exe, its SAT library and its settings."""

    def __init__(self, folder, cloud, mode_sat=True, settings="", login=True):
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(WIN_BIN / "PraveloSAT.exe", folder / "PraveloSAT.exe")
        (folder / "dll").mkdir(exist_ok=True)
        shutil.copy(WIN_BIN / "vexorlink.dll", folder / "dll" / "vexorlink.dll")
        shutil.copy(WIN_BIN / "zlib.dll", folder / "zlib.dll")
        (folder / "integrador.ini").write_text(
            "[TIPO]\nSAT=%d\n[Cloud]\nProductionHost=%s\nHomologationHost=%s\n[HTTP]\nCAFile=%s\n"
            "[ErrorReporting]\nHost=%s\n%s" % (1 if mode_sat else 0, cloud.host, cloud.host,
                                                windows_path(cloud.ca), cloud.host, settings),
            encoding="utf-8")
        self.process = None
        self.windowed = False
        self.output = folder.parent / (folder.name + "-output.log")
        if login:
            code, text = self.command(["--set-email", cloud.login, "--set-password"], stdin=cloud.password + "\n")
            check(code == 0, "storing the login", text)

    def command(self, arguments, stdin=None, timeout=120):
        # Through files, not pipes: the first Wine program of a prefix starts the wineserver, which
        # keeps that program's descriptors open for as long as any program of the prefix runs (a
        # headless PraveloSAT.exe does), so a pipe would never see its end.
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as output:
            given.write((stdin or "").encode())
            given.seek(0)
            done = subprocess.run([WINE, str(self.folder / "PraveloSAT.exe")] + arguments, cwd=self.folder,
                                  stdin=given, stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            return done.returncode, output.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def start(self):
        log = open(self.output, "ab")
        self.process = subprocess.Popen([WINE, str(self.folder / "PraveloSAT.exe"), "--headless"],
                                        cwd=self.folder, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT)
        log.close()
        # The program holds its instance before it writes its first line.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.alive():
            if self.log().strip():
                return
            time.sleep(0.05)
        raise RuntimeError("PraveloSAT.exe did not start:\n" + self.log())

    def start_window(self, screen):
        """Starts the program with its window, on a desktop of its own on `screen`."""
        self.process = screen.run(self.folder / "PraveloSAT.exe", cwd=self.folder)
        self.windowed = True
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.running():
            time.sleep(0.2)

    def end_window(self):
        """Ends a windowed program that is still running, as the task manager would."""
        if self.windowed and self.running():
            self.command(["--status"])
            subprocess.run([WINE, "taskkill", "/F", "/IM", "PraveloSAT.exe"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if self.process is not None:
            stop_process(self.process)

    def running(self):
        return self.command(["--status"])[0] != 1

    def alive(self):
        if self.windowed:
            # The program runs under the desktop's launcher: only its instance tells.
            return self.running()
        return self.process is not None and self.process.poll() is None

    def kill(self):
        """Ends the program at once, as a power cut or the task manager's "end task" would."""
        if self.alive():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()

    def log(self):
        return self.output.read_text("utf-8", "replace").replace("\r\n", "\n") if self.output.exists() else ""


class Screen:
    """An X display of the case's own with a Wine desktop on it, for the program's window; pictures of
    what it shows."""

    def __init__(self, work):
        self.work = work
        self.display = Display().__enter__()
        self.desktop = "/desktop=PraveloJanela%s,%dx%d" % (self.display.name[1:], *SCREEN)

    def environment(self):
        return dict(os.environ, DISPLAY=self.display.name)

    def run(self, program, *arguments, **options):
        """Starts a program on the desktop; returns its process (the desktop's launcher)."""
        return subprocess.Popen([WINE, "explorer", self.desktop, str(program), *arguments], env=self.environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                **options)

    def probe(self, action):
        """Runs window_probe.exe on the desktop; returns the window's frame (l, t, r, b) or None."""
        out = self.work / "probe.txt"
        out.unlink(missing_ok=True)
        self.run(WIN_BIN / "window_probe.exe", windows_path(out), str(action)).wait(timeout=120)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if out.exists() and out.read_text().strip():
                return tuple(int(v) for v in out.read_text().split())
            time.sleep(0.1)
        return None

    def picture(self, frame, destination):
        """Saves the part of the screen under `frame` as a PNG file; returns how many colours it holds."""
        dump = self.work / "screen.xwd"
        subprocess.run(["xwd", "-root", "-silent", "-display", self.display.name, "-out", str(dump)], check=True,
                       timeout=60)
        left, top, right, bottom = frame
        width, height, rows = xwd_to_png.read_xwd(dump.read_bytes(), (left, top, right - left, bottom - top))
        destination.write_bytes(xwd_to_png.png_bytes(width, height, rows))
        return len({row[i:i + 3] for row in rows for i in range(0, len(row), 3)})

    def stop(self):
        self.display.__exit__(None, None, None)


def count(text, part):
    return text.count(part)


class Device:
    """vsat-sim on COM5 of the prefix, its command log kept for the counts."""

    def __init__(self, work, *arguments):
        self.link = PREFIX / "dosdevices" / "com5"
        self.link.unlink(missing_ok=True)
        self.log_file = work / "vsat-sim.log"
        log = open(self.log_file, "wb")
        self.process = subprocess.Popen([VSAT_SIM, "--link", str(self.link), *arguments], stdout=subprocess.DEVNULL,
                                        stderr=log)
        log.close()
        deadline = time.monotonic() + 20
        while not self.link.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("vsat-sim did not start")
            time.sleep(0.05)

    def log(self):
        return self.log_file.read_text("utf-8", "replace")

    def stop(self):
        stop_process(self.process)


def sat_folder(work, cloud, name="PraveloSAT", settings=""):
    installation = Installation(work / name, cloud, settings=settings)
    (installation.folder / "vexorlink.cnf").write_text("COM5\n")
    return installation


def access_key(xml, prefix="CFe"):
    found = re.search(r'Id="(%s\d{44})"' % prefix, xml)
    return found.group(1) if found else ""


def print_sat_summary(cloud):
    print("\n==== Resumo da demonstração (PraveloSAT.exe) ====")
    for result in cloud.results("sat"):
        kind = "cancelamento" if result["isCancellation"] else "venda"
        outcome = ("autorizado, chave " + access_key(result["file"])) if result["file"] else result["error"]
        print("SatID %3s %-12s %s" % (result["satId"], kind, outcome))
    for job in cloud.admin("queues")["sat"]:
        print("SatID %3s sem resposta" % job["sat_id"])


# --- S@T mode -------------------------------------------------------------------------------------

def sat_morning(work, folder_name="PraveloSAT"):
    """The demo's morning: sales, a cancellation and the jobs the device or the conversion refuse."""
    cloud = Cloud(work)
    device = Device(work)
    program = sat_folder(work, cloud, folder_name)
    try:
        program.start()
        check(cloud.wait_until_drained("sat", program), "every S@T job gets a result", program.log())
        results = {result["satId"]: result for result in cloud.results("sat")}
        if verbose:
            print(program.log())
            print_sat_summary(cloud)
        check(len(results) == 5, "five results, one per job", json.dumps(results, indent=1)[:3000])
        sales = [r for r in results.values() if r["file"] and not r["isCancellation"]]
        cancels = [r for r in results.values() if r["file"] and r["isCancellation"]]
        refused = [r for r in results.values() if not r["file"]]
        check(len(sales) == 2 and all(access_key(r["file"]) for r in sales), "two authorised sales", str(sales)[:2000])
        check(len(cancels) == 1 and 'chCanc="CFe' in cancels[0]["file"], "one authorised cancellation",
              str(cancels)[:2000])
        check(len(refused) == 2 and all(r["error"] for r in refused), "two jobs refused with a reason", str(refused))
        # The sale without items reaches the device, which refuses it; the text without an NF-e never does.
        check(count(device.log(), "|EnviarDadosVenda|") == 3, "the device got each sale once", device.log())
        check("Logado com sucesso" in program.log() and "SatID = 4" in program.log(),
              "the command log streams to standard output", program.log())
        code, status = program.command(["--status"])
        check(code == 0 and "Integrador: em execução" in status and "Modo: S@T" in status,
              "--status of the running program", status)
        code, journal = program.command(["--journal", "list"])
        check(code == 0, "--journal list", journal)
    finally:
        program.kill()
        device.stop()
        cloud.stop()


def sat_morning_folder_with_accents(work):
    """The same morning installed in a folder whose name the ANSI code page cannot carry whole."""
    sat_morning(work, "Integração Ünicode ção")


def sat_killed_during_sale(work):
    """Killed while the device holds a sale: the restart recovers it from the device, posts it once."""
    cloud = Cloud(work, with_demo_jobs=False)
    device = Device(work, "--delay-ms", "2500", "--affect", "EnviarDadosVenda")
    program = sat_folder(work, cloud, settings="[SatCycle]\nPollIntervalMs=300\n")
    try:
        sale = cloud.add_sat_job("padaria_simples.xml")
        program.start()
        deadline = time.monotonic() + JOB_LIMIT
        while count(device.log(), "|EnviarDadosVenda|") < 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        check(count(device.log(), "|EnviarDadosVenda|") == 1, "the sale reached the device", device.log())
        program.kill()
        deadline = time.monotonic() + 10
        while count(device.log(), "-> ") < 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        check(not cloud.results("sat"), "nothing posted before the restart")
        program.start()
        check(cloud.wait_until_drained("sat", program), "the sale gets its result after the restart", program.log())
        requests = cloud.admin("queues")
        time.sleep(3)
        results = cloud.results("sat")
        check(len(results) == 1 and results[0]["satId"] == sale and access_key(results[0]["file"]),
              "one authorised result for the sale", json.dumps(results)[:2000] + str(requests))
        check(count(device.log(), "|EnviarDadosVenda|") == 1, "the sale was emitted once", device.log())
        check(count(device.log(), "|ConsultarNumeroSessao|") == 1, "its session was read back once", device.log())
        check("recuperada do SAT, código 6000" in program.log(), "the log says the CF-e was recovered",
              program.log())
    finally:
        program.kill()
        device.stop()
        cloud.stop()


def single_instance(work):
    """A second start in the same session is refused and ends with 0; the first keeps running."""
    cloud = Cloud(work, with_demo_jobs=False)
    program = sat_folder(work, cloud)
    try:
        program.start()
        code, text = program.command(["--headless"], timeout=60)
        check(code == 0 and "Este programa já está sendo executado" in text, "the second start is refused", text)
        check(program.alive(), "the first instance keeps running", program.log())
        program.kill()
        program.start()
        check(program.alive(), "a start after the first ended is taken", program.log())
    finally:
        program.kill()
        cloud.stop()


# --- The window ----------------------------------------------------------------------------------

# Where the pictures of the window go when they are wanted for the documentation.
PICTURES = Path(os.environ["PRAVELO_PICTURES"]) if os.environ.get("PRAVELO_PICTURES") else None


def take_pictures(screen, work, names):
    """Brings each tab to the front in turn and keeps a picture of the window showing it."""
    for index, name in enumerate(names):
        frame = screen.probe(index)
        check(frame is not None, "the window shows and its tab %s comes to the front" % name)
        if frame is None:
            return
        colours = screen.picture(frame, (PICTURES or work) / ("tab_%s.png" % name))
        check(colours > 8, "the picture of the tab %s shows a drawn window" % name, str(colours))


def close_window(screen, program):
    check(screen.probe("close") is not None, "the window's close box can be pressed")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and program.running():
        time.sleep(0.5)
    check(not program.running(), "the close box ends the program")


def window_sat_morning(work):
    """The morning with the window up: the stored login starts the session as the program starts."""
    cloud = Cloud(work)
    device = Device(work)
    program = sat_folder(work, cloud)
    screen = Screen(work)
    try:
        program.start_window(screen)
        check(program.running(), "the program starts with its window")
        check(cloud.wait_until_drained("sat", program), "every S@T job gets a result")
        results = cloud.results("sat")
        check(len(results) == 5 and sum(1 for r in results if r["file"]) == 3,
              "five results: two sales and a cancellation authorised", json.dumps(results, indent=1)[:3000])
        check(count(device.log(), "|EnviarDadosVenda|") == 3, "the device got each sale once", device.log())
        code, status = program.command(["--status"])
        check(code == 0 and "Integrador: em execução" in status and "Modo: S@T" in status,
              "--status beside the window", status)
        take_pictures(screen, work, ["login_sessao", "dados_sat", "log_comandos"])
        check(screen.probe("minimize") is not None, "Minimizar hides the window in the tray")
        check(program.running(), "the program runs on in the tray")
        check(screen.probe("open") is not None, "the tray icon's Abrir brings the window back")
        close_window(screen, program)
    finally:
        program.end_window()
        device.stop()
        cloud.stop()
        screen.stop()


def window_nfe_settings(work):
    """NF-e mode with no login stored: the window opens idle on its settings."""
    cloud = Cloud(work, with_demo_jobs=False)
    program = Installation(work / "PraveloSAT", cloud, mode_sat=False, login=False, settings=(
        "[NFE]\nNUMSERIECERTIFICADO=4A2F00C1\nAMBIENTE=1\n[NFCE]\nIDCSC=000001\nCSC=segredo\n"))
    screen = Screen(work)
    try:
        program.start_window(screen)
        check(program.running(), "the program starts with its window")
        take_pictures(screen, work, ["login", "certificado_a3", "log_comandos_vazio"])
        code, status = program.command(["--status"])
        check(code == 0 and "Modo: NF-e" in status and "Sessão: parada" in status, "--status of the idle window",
              status)
        close_window(screen, program)
    finally:
        program.end_window()
        cloud.stop()
        screen.stop()


# --- NF-e mode ------------------------------------------------------------------------------------

class Authorisers:
    """A test PKI and sefaz-sim answering every authoriser under its own prefix."""

    def __init__(self, work):
        self.pki = work / "pki"
        subprocess.run([str(MAKE_PKI), str(self.pki)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.log_file = work / "sefaz-sim.log"
        self.requests = work / "sefaz-requests"
        schemas = ["--schemas", str(SCHEMAS)] if SCHEMAS.is_dir() else []
        log = open(self.log_file, "wb")
        self.process = subprocess.Popen(
            [SEFAZ_SIM, "--port", "0", "--cert", str(self.pki / "server.pem"), "--key", str(self.pki / "server.key"),
             "--client-ca", str(self.pki / "ca.pem"), *schemas, "--record", str(self.requests)],
            stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 20
        while "listening on" not in self.log_file.read_text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("sefaz-sim did not start: " + self.log_file.read_text())
            time.sleep(0.05)
        self.url = re.search(r"https://[0-9.]*:[0-9]*", self.log_file.read_text()).group(0)
        self.serial = (self.pki / "client.serial").read_text().strip()

    def service_table(self, destination):
        """The shipped table with each authoriser's services moved onto the simulator."""
        lines = []
        authoriser = ""
        for line in (ROOT / "nfe" / "nfe_services.ini").read_text(encoding="utf-8").splitlines():
            if line.startswith("["):
                authoriser = re.sub(r"-[^-]*-[^-]*$", "", line[1:line.index("]")])
            found = re.match(r"^(NFe[A-Za-z]*4)=", line)
            if found:
                line = "%s=%s/%s/ws/%s" % (found.group(1), self.url, authoriser, found.group(1))
            lines.append(line)
        destination.write_text("\n".join(lines) + "\n", encoding="utf-8")

    def calls(self):
        calls = collections.Counter()
        log = self.requests / "requests.log"
        if log.exists():
            for line in log.read_text(encoding="utf-8").splitlines():
                parts = line.split()
                if len(parts) >= 4 and parts[-2] == "at":
                    calls[(parts[-1], parts[1])] += 1
        return calls

    def stop(self):
        stop_process(self.process)


def pfx_import(*arguments):
    with tempfile.TemporaryFile() as output:
        done = subprocess.run([WINE, str(WIN_BIN / "pfx_import.exe"), *arguments], stdin=subprocess.DEVNULL,
                              stdout=output, stderr=subprocess.STDOUT, timeout=120)
        output.seek(0)
        return done.returncode, output.read().decode("utf-8", "replace")


def nfe_jobs(cloud):
    """The demo's NF-e morning: an MG NF-e's life and an RS NFC-e, then an invalidation."""
    for name in ("nfe_mg.xml", "nfce_rs.xml"):
        cloud.admin("documents/" + name, (DEMO_DATA / name).read_bytes(), "application/xml")
    mg = {"nfe_serie": "1", "nfe_modelo": "55", "xml_url": "https://%s/documents/nfe_mg.xml" % cloud.host}
    rs = {"nfe_serie": "1", "nfe_modelo": "65", "xml_url": "https://%s/documents/nfce_rs.xml" % cloud.host}
    jobs = [
        dict(mg, action="transmission", nfe_id=101),
        dict(mg, action="correction", nfe_id=102, nSeqEvento="1", justification="Endereco de entrega: Rua da Bahia 120"),
        dict(mg, action="consult", nfe_id=103, uf="MG"),
        dict(mg, action="cancel", nfe_id=104, justification="Venda desfeita a pedido do cliente"),
        dict(rs, action="transmission", nfe_id=105),
        dict(rs, action="consult", nfe_id=106, uf="RS"),
        {"action": "invalidate", "uf": "MG", "serie": "1", "modelo": "55", "identification": "12345678000195",
         "from": "240", "to": "245", "justification": "Numeracao pulada por falha do sistema"},
    ]
    for job in jobs:
        cloud.admin("nfe-jobs", json.dumps(job).encode())
    return len(jobs)


def print_nfe_summary(cloud, authorisers):
    print("\n==== Resumo da demonstração NF-e (PraveloSAT.exe) ====")
    for result in cloud.results("nfe"):
        if result["file"] == "ERROR":
            outcome = result["error"]
        elif result["action"] == "transmission":
            outcome = "autorizada e assinada, chave " + access_key(result["file"], "NFe")
        else:
            # A consultation's own status comes first; the events it lists follow.
            status = re.findall(r"<cStat>([^<]*)</cStat>", result["file"])
            outcome = "cStat " + ((status[0] if result["action"] == "consult" else status[-1]) if status else "?")
        print("nfeId %4s %-13s %s" % (result.get("nfeId", 0), result["action"], outcome))
    print("\nChamadas por autorizador (sefaz-sim):")
    for (authoriser, service), number in sorted(authorisers.calls().items()):
        print("  %-5s %-22s %d" % (authoriser, service, number))


def nfe_morning(work, certificate_source):
    cloud = Cloud(work, with_demo_jobs=False)
    authorisers = Authorisers(work)
    settings = ("[NFE]\nAMBIENTE=1\nCAFile=%s\nLotQueryIntervalMs=200\n"
                "[NFCE]\nIDCSC=000001\nCSC=DEMO0123456789ABCDEF0123456789AB\nQRCodeVersao=3\n"
                % windows_path(authorisers.pki / "ca.pem"))
    if certificate_source == "pfx":
        settings = settings.replace("[NFE]\n", "[NFE]\nPFXFile=%s\n" % windows_path(authorisers.pki / "client.p12"))
    program = Installation(work / "PraveloSAT", cloud, mode_sat=False, settings=settings)
    authorisers.service_table(program.folder / "nfe_services.ini")
    if SCHEMAS.is_dir():
        shutil.copytree(SCHEMAS, program.folder / "Schemas")
    imported = False
    try:
        # The test PKI gives the shop's certificate the same serial at every run: one left in the store
        # by an earlier run goes first.
        pfx_import("remove", authorisers.serial)
        if certificate_source == "store":
            code, text = pfx_import("import", windows_path(authorisers.pki / "client.p12"),
                                    windows_path(authorisers.pki / "p12.password"))
            check(code == 0, "the shop's certificate is imported into the MY store", text)
            imported = code == 0
        else:
            code, text = program.command(["--set-pfx-password"], stdin=(authorisers.pki / "p12.password").read_text() + "\n")
            check(code == 0, "--set-pfx-password stores the PKCS#12 password", text)
        code, listing = program.command(["--list-certificates"])
        origin = "Repositório do Windows" if certificate_source == "store" else "Arquivo"
        check(code == 0 and authorisers.serial.upper().lstrip("0") in listing.upper().replace(":", "")
              and origin in listing, "--list-certificates shows the shop's certificate and where it is", listing)
        code, text = program.command(["--set-certificate", authorisers.serial])
        check(code == 0, "--set-certificate", text)
        code, text = program.command(["--check", "--uf", "MG"], timeout=180)
        check("MG" in text, "--check names the MG authoriser", text)
        total = nfe_jobs(cloud)
        program.start()
        check(cloud.wait_until_drained("nfe", program, 180), "every NF-e job gets a result", program.log())
        results = cloud.results("nfe")
        if verbose:
            print(program.log())
            print_nfe_summary(cloud, authorisers)
        check(len(results) == total, "one result per job", json.dumps(results)[:3000])
        failed = [r for r in results if r["file"] == "ERROR"]
        check(not failed, "every job succeeds", json.dumps(failed)[:3000] + "\n" + program.log()[-4000:])
        transmissions = [r for r in results if r["action"] == "transmission" and r["file"] != "ERROR"]
        check(len(transmissions) == 2 and all("<Signature" in r["file"] for r in transmissions),
              "both documents are signed and authorised", json.dumps(transmissions)[:2000])
        calls = authorisers.calls()
        check(any(a == "MG" for a, _ in calls) and any(a == "SVRS" or a == "RS" for a, _ in calls),
              "the MG and RS authorisers answered", str(calls))
        code, journal = program.command(["--journal", "list"])
        check(code == 0, "--journal list in NF-e mode", journal)
    finally:
        program.kill()
        if imported:
            pfx_import("remove", authorisers.serial)
        authorisers.stop()
        cloud.stop()


def nfe_morning_certificate_store(work):
    nfe_morning(work, "store")


def nfe_morning_pkcs12_file(work):
    nfe_morning(work, "pfx")


CASES = {
    "sat_morning": sat_morning,
    "sat_morning_folder_with_accents": sat_morning_folder_with_accents,
    "sat_killed_during_sale": sat_killed_during_sale,
    "single_instance": single_instance,
    "window_sat_morning": window_sat_morning,
    "window_nfe_settings": window_nfe_settings,
    "nfe_morning_certificate_store": nfe_morning_certificate_store,
    "nfe_morning_pkcs12_file": nfe_morning_pkcs12_file,
}


def main():
    global verbose
    if len(sys.argv) == 3 and sys.argv[1] == "--demo":
        verbose = True
        name = {"sat": "sat_morning", "nfe": "nfe_morning_certificate_store"}[sys.argv[2]]
    elif len(sys.argv) == 2 and sys.argv[1] in CASES:
        name = sys.argv[1]
    else:
        print("usage: integrator_wine_e2e.py CASE | --demo sat|nfe\ncases: " + " ".join(CASES), file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="wine-integrator-") as work:
        CASES[name](Path(work))
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
