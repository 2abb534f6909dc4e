#!/usr/bin/env python3
"""End-to-end tests of the Windows installer (packaging/windows/PraveloSAT.nsi) under Wine.

Each case is one CTest test: `installer_wine_e2e.py CASE`. The installer the build made runs silently
(/S) into a temp folder named with a blank and accents, then the installed programs run from there,
the shop's files are put beside them as the integrator would leave them, and the update and the
uninstaller run over them. The registry is read back with `reg export` (a UTF-16 file), the Start
menu from the prefix's folders.

NSIS takes /D= and _?= as the rest of the command line, unquoted even around blanks; Wine quotes every
argument that holds one, so the installers are started through raw_command.exe (built with the
tests), which passes its arguments on as they are.

Environment (set by tests/windows/CMakeLists.txt): WINE, WINEPREFIX, PRAVELO_WIN_BIN, VSAT_SIM,
TOLMAR_SIM, PRAVELO_INSTALLER (the built installer), PRAVELO_INSTALLER_STAGE (the x64 folder it was
built from), PRAVELO_VERSION, MAKENSIS.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The shared helpers are imported from the source tree, which must stay free of compiled files.
sys.dont_write_bytecode = True
from wine_e2e import PREFIX, WIN_BIN, WINE, check, run_case, vsat_on_com, windows_path, without_wine_zlib

INSTALLER = Path(os.environ["PRAVELO_INSTALLER"])
STAGE = Path(os.environ["PRAVELO_INSTALLER_STAGE"])
VERSION = os.environ["PRAVELO_VERSION"]
ROOT = Path(__file__).resolve().parents[2]
MAKE_INSTALLER = ROOT / "packaging" / "windows" / "make-installer"

RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PraveloSAT"
LAYERS_KEY = r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers"
SHORTCUT = PREFIX / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / \
    "Pravelo SAT.lnk"
EXIT_BAD_SWITCH = 2
EXIT_PROGRAM_RUNNING = 3

# What the installer puts in the program folder besides the x64 build's files.
EXTRA_FILES = {"Uninstall.exe", "docs/README.md", "docs/settings.md"}
DOCS = {"docs/README.md": ROOT / "README.md", "docs/settings.md": ROOT / "docs" / "settings.md"}

# The shop's files as the integrator leaves them in its folder (docs/settings.md), and one a
# technician added (another maker's library).
SHOP_DATA = {
    "integrador.ini": b"[TIPO]\r\nSAT=1\r\n[SAT]\r\nModelo=2\r\nNomeDLL=C:\\Loja\\dll\\vexorlink.dll\r\n",
    "integrador.credentials": bytes(range(256)),
    "integrador-csc.credentials": b"\x01\x00\x00\x00sealed",
    "integrador.status": b"{\"state\":\"stopped\"}",
    "integrador.ini.4242.0.tmp": b"[TIPO]",
    "sat_journal.db": b"SQLite format 3\x00" + b"\x00" * 100,
    "sat_journal.db-wal": b"wal",
    "nfe_journal.db": b"SQLite format 3\x00",
    "nfe_services.ini": b"[MG]\r\n",
    "vexorlink.cnf": b"COM3\r\n",
    "XML_transmitir/CFe35200.xml": "<CFe>Emissão</CFe>".encode("cp1252"),
    "IntegradorLog/2026-12-15.log": b"Gravou dados\r\n",
    "logNF/NF/nfe.xml": b"<NFe/>",
    "Schemas/nfe_v4.00.xsd": b"<xs:schema/>",
    "tmp/event.json": b"{}",
    "dlls/bematech/vexorlink.dll": b"MZ another maker's library",
}


def run(args, cwd="/", env_extra=None, timeout=180):
    """Runs a Windows program; its output goes through a file (a pipe could be held by the wineserver)."""
    env = dict(os.environ)
    env.update(env_extra or {})
    with tempfile.TemporaryFile() as output:
        done = subprocess.run([WINE] + [str(a) for a in args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
        output.seek(0)
        return done.returncode, output.read().decode("utf-8", "replace").replace("\r\n", "\n")


def raw(program, *arguments):
    """Starts a Windows program with its arguments passed unquoted; returns its exit code."""
    code, _ = run([WIN_BIN / "raw_command.exe", program, *arguments])
    return code


def install(installer, folder=None, *switches):
    arguments = ["/S", *switches]
    if folder is not None:
        arguments.append("/D=" + windows_path(folder))  # NSIS wants it last
    return raw(windows_path(installer), *arguments)


def uninstall_in_place(folder, *switches):
    """The uninstaller run where it is, synchronously (it stays behind: it cannot delete itself)."""
    return raw(windows_path(folder / "Uninstall.exe"), "/S", *switches, "_?=" + windows_path(folder))


def uninstall(folder, *switches, ended=None):
    """The uninstaller as Add/Remove programs runs it: it copies itself away, restarts from there
    and ends at once. Its end is `ended()`, by default the removal of Uninstall.exe, its last file
    (only the folder goes after it, when empty)."""
    ended = ended or (lambda: not (folder / "Uninstall.exe").exists())
    code = raw(windows_path(folder / "Uninstall.exe"), "/S", *switches)
    deadline = time.monotonic() + 120
    while not ended() and time.monotonic() < deadline:
        time.sleep(0.2)
    return code


def reg_values(key):
    """The string and DWORD values of a key (names as written), or None when the key is absent."""
    with tempfile.TemporaryDirectory(prefix="wine-installer-reg-") as work:
        target = Path(work) / "key.reg"
        code, _ = run(["reg", "export", key, windows_path(target), "/y"])
        if code != 0 or not target.exists():
            return None
        text = target.read_bytes().decode("utf-16")
    values = {}

    def unescape(text):
        return re.sub(r"\\(.)", r"\1", text)

    for line in text.splitlines():
        found = re.match(r'^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-fA-F]{8}))$', line)
        if found:
            name = unescape(found.group(1))
            values[name] = unescape(found.group(2)) if found.group(3) is None else int(found.group(3), 16)
    return values


def run_value():
    return (reg_values(RUN_KEY) or {}).get("PraveloIntegrador")


def marked_programs(folder):
    """runasgrant's marks for programs of `folder`, by file name (lower case: the registry ignores case)."""
    own = (windows_path(folder) + "\\").lower()
    return {name[len(own):].lower(): data for name, data in (reg_values(LAYERS_KEY) or {}).items()
            if name.lower().startswith(own)}


def files_under(folder):
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}


def stage_files():
    return files_under(STAGE)


def program_files():
    return stage_files() | EXTRA_FILES


def put_shop_data(folder):
    for name, content in SHOP_DATA.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(content)


def check_shop_data(folder, when):
    changed = [name for name, content in SHOP_DATA.items()
               if not (folder / name).is_file() or (folder / name).read_bytes() != content]
    check(not changed, when + ": the shop's files are kept byte for byte", repr(changed))


def check_installed(folder, when):
    """The program files are all there and equal to what the build made."""
    present = files_under(folder)
    missing = program_files() - present
    check(not missing, when + ": every program file is installed", repr(sorted(missing)))
    different = [name for name in stage_files()
                 if (folder / name).is_file() and (folder / name).read_bytes() != (STAGE / name).read_bytes()]
    different += [name for name, source in DOCS.items()
                  if (folder / name).is_file() and (folder / name).read_bytes() != source.read_bytes()]
    check(not different, when + ": the installed files are the build's", repr(different))


def check_removed(folder, when):
    """Nothing the installer wrote is left: files, autorun, shortcut, Uninstall key, runasgrant's marks."""
    left = program_files() & files_under(folder)
    check(not left, when + ": the program files are removed", repr(sorted(left)))
    check(run_value() is None, when + ": the autorun value is removed", repr(run_value()))
    check(not SHORTCUT.exists(), when + ": the Start-menu shortcut is removed")
    check(reg_values(UNINSTALL_KEY) is None, when + ": the Uninstall key is removed", repr(reg_values(UNINSTALL_KEY)))
    check(not marked_programs(folder), when + ": runasgrant's marks of the removed programs are removed",
          repr(marked_programs(folder)))


def quoted_program(folder):
    return '"%s\\PraveloSAT.exe"' % windows_path(folder)


class Workspace:
    """A temp folder holding the installation folder, named with a blank and accents; whatever a
    failed case left installed is purged when it ends."""

    def __enter__(self):
        self.work = Path(tempfile.mkdtemp(prefix="wine-installer-"))
        self.folder = self.work / "Pravelo Instalação Ü"
        return self

    def __exit__(self, *exc):
        if (self.folder / "Uninstall.exe").exists():
            uninstall_in_place(self.folder, "/PURGE")
        shutil.rmtree(self.work, ignore_errors=True)
        return False


# --- cases ----------------------------------------------------------------------------------------

def install_run_and_uninstall():
    with Workspace() as ws:
        folder = ws.folder
        check(install(INSTALLER, folder) == 0, "the silent installation ends with 0")
        check_installed(folder, "installed")
        check(marked_programs(folder) == {n: "~ RUNASADMIN" for n in ("pravelosat.exe", "runasgrant.exe",
                                                                       "sat-cli.exe")},
              "runasgrant ran from the installed folder and marked its programs", repr(marked_programs(folder)))
        check(run_value() == quoted_program(folder), "autorun is on by default, in the program's own form",
              repr(run_value()))
        key = reg_values(UNINSTALL_KEY) or {}
        expected = {"DisplayName": "Pravelo SAT", "DisplayVersion": VERSION,
                    "InstallLocation": windows_path(folder),
                    "UninstallString": '"%s\\Uninstall.exe"' % windows_path(folder),
                    "QuietUninstallString": '"%s\\Uninstall.exe" /S' % windows_path(folder)}
        check(all(key.get(k) == v for k, v in expected.items()), "the Uninstall key describes the installation",
              repr(key))
        link = SHORTCUT.read_bytes() if SHORTCUT.exists() else b""
        target = windows_path(folder / "PraveloSAT.exe")
        check(target.encode("utf-16-le") in link or target.encode("cp1252") in link,
              "the Start-menu shortcut names the installed program", repr(link[:200]))

        code, text = run([folder / "PraveloSAT.exe", "--status"], cwd=folder)
        check(code == 1 and "Integrador: NÃO está em execução em " + windows_path(folder) in text,
              "--status from the installed folder answers 'not running'", text)

        # The installed SAT library and zlib load: a query through dll\vexorlink.dll, with Wine's own
        # zlib switched off so the installation's is the one used.
        simulator, link_path = vsat_on_com(12)
        try:
            (ws.work / "vexorlink.cnf").write_text("COM12\r\n")
            code, text = run([folder / "sat-cli.exe", "-l", windows_path(folder / "dll" / "vexorlink.dll"),
                              "ConsultarSAT"], cwd=ws.work, env_extra=without_wine_zlib())
            check(code == 0 and "SAT em operação" in text, "the installed sat-cli.exe queries the device", text)
        finally:
            simulator.stop()
            link_path.unlink(missing_ok=True)

        put_shop_data(folder)
        check(uninstall(folder) == 0, "the silent uninstallation starts")
        check_removed(folder, "uninstalled")
        check_shop_data(folder, "uninstalled")
        check(files_under(folder) == set(SHOP_DATA), "only the shop's files stay",
              repr(sorted(files_under(folder) - set(SHOP_DATA))))


def update_keeps_data():
    with Workspace() as ws, tempfile.TemporaryDirectory(prefix="wine-installer-old-") as old:
        folder = ws.folder
        # An older version whose network device library was the serial one: the update must replace it.
        old_stage = Path(old) / "x64"
        shutil.copytree(STAGE, old_stage)
        shutil.copy(STAGE / "dll" / "vexorlink.dll", old_stage / "dlls" / "tolmar" / "vexorlink.dll")
        old_installer = Path(old) / "PraveloSAT-setup-0.0.1.exe"
        done = subprocess.run(["sh", str(MAKE_INSTALLER), str(old_installer), "0.0.1", str(old_stage)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(done.returncode == 0, "the older installer is built", done.stdout.decode(errors="replace"))
        if done.returncode != 0:
            return
        check(install(old_installer, folder) == 0, "the older version installs")
        check((reg_values(UNINSTALL_KEY) or {}).get("DisplayVersion") == "0.0.1", "the older version is listed")
        put_shop_data(folder)

        # No /D: the update finds the installed folder itself.
        check(install(INSTALLER) == 0, "the update ends with 0")
        check_installed(folder, "updated")
        check_shop_data(folder, "updated")
        key = reg_values(UNINSTALL_KEY) or {}
        check(key.get("DisplayVersion") == VERSION and key.get("InstallLocation") == windows_path(folder),
              "the update replaced the listed version in place", repr(key))

        # The same version again, as a repair.
        check(install(INSTALLER) == 0, "a second installation of the same version ends with 0")
        check_installed(folder, "installed again")
        check_shop_data(folder, "installed again")


def purge():
    # The purge switch takes the shop's data too: the folder goes when nothing else is in it, and a
    # file the program does not know stays, with its folder.
    for extra in (None, "notas da loja.txt"):
        with Workspace() as ws:
            folder = ws.folder
            check(install(INSTALLER, folder) == 0, "installed for the purge")
            put_shop_data(folder)
            if extra:
                (folder / extra).write_text("anotações")
            check(uninstall(folder, "/PURGE", ended=None if extra else lambda: not folder.exists()) == 0,
                  "the purging uninstallation starts")
            check_removed(folder, "purged")
            if extra:
                check(files_under(folder) == {extra}, "a purge keeps only a file the program does not know",
                      repr(sorted(files_under(folder))))
            else:
                check(not folder.exists(), "a purge removes the folder",
                      repr(sorted(files_under(folder))) if folder.exists() else "")


def autorun_switch():
    with Workspace() as ws:
        folder = ws.folder
        # A value left by an earlier installation elsewhere: autorun off removes it.
        run(["reg", "add", RUN_KEY, "/v", "PraveloIntegrador", "/d", r"C:\Antigo\PraveloSAT.exe", "/f"])
        check(install(INSTALLER, folder, "/AUTORUN=0") == 0, "installed with /AUTORUN=0")
        check(run_value() is None, "autorun off leaves no Run value", repr(run_value()))

        # The program writes its own form with --headless on a counter without a window: the shop's
        # choice stays when autorun is asked for again.
        headless = quoted_program(folder) + " --headless"
        run(["reg", "add", RUN_KEY, "/v", "PraveloIntegrador", "/d", headless, "/f"])
        check(install(INSTALLER, folder, "/AUTORUN=1") == 0, "installed with /AUTORUN=1")
        check(run_value() == headless, "the program's own value for this folder is kept", repr(run_value()))

        check(install(INSTALLER, folder, "/AUTORUN=sim") == EXIT_BAD_SWITCH, "a bad /AUTORUN value is refused")
        check(run_value() == headless, "a refused installation changes nothing", repr(run_value()))

        uninstall_in_place(folder)
        check(run_value() is None, "the uninstaller removes the program's own value for this folder",
              repr(run_value()))

    with Workspace() as ws:
        check(install(INSTALLER, ws.folder, "/AUTORUN=2") == EXIT_BAD_SWITCH and not ws.folder.exists(),
              "a bad /AUTORUN value installs nothing")


def integrator_running():
    with Workspace() as ws:
        folder = ws.folder
        holder = subprocess.Popen([WINE, str(WIN_BIN / "platform_probe.exe"), "hold", "PraveloIntegradorSAT"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            check(holder.stdout.readline().strip() == b"held", "the integrator's mutex is held")
            check(install(INSTALLER, folder) == EXIT_PROGRAM_RUNNING,
                  "a silent installation refuses while the integrator runs")
            check(not folder.exists() and reg_values(UNINSTALL_KEY) is None, "and installs nothing")
        finally:
            holder.kill()
            holder.wait()

        check(install(INSTALLER, folder) == 0, "the installation goes on once the integrator ended")
        holder = subprocess.Popen([WINE, str(WIN_BIN / "platform_probe.exe"), "hold", "PraveloIntegradorSAT"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            holder.stdout.readline()
            check(uninstall_in_place(folder) == EXIT_PROGRAM_RUNNING,
                  "a silent uninstallation refuses while the integrator runs")
            check_installed(folder, "uninstallation refused")
            check(reg_values(UNINSTALL_KEY) is not None, "the Uninstall key stays")
        finally:
            holder.kill()
            holder.wait()
        check(uninstall_in_place(folder) == 0, "the uninstallation goes on once the integrator ended")
        check(not (program_files() - {"Uninstall.exe"}) & files_under(folder), "and removes the program")


CASES = {
    "install_run_and_uninstall": install_run_and_uninstall,
    "update_keeps_data": update_keeps_data,
    "purge": purge,
    "autorun_switch": autorun_switch,
    "integrator_running": integrator_running,
}

if __name__ == "__main__":
    run_case("installer_wine_e2e.py", CASES)
