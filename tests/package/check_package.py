#!/usr/bin/env python3
"""Builds the Debian package from a build tree with CPack and checks what a shop would install.

    check_package.py --cpack CPACK --config BUILD/CPackConfig.cmake --version X.Y.Z --source SRC [--gui]

The package is made in a temp folder from the binaries the build already made, then read back with
dpkg-deb: control fields and computed dependencies, the exact file list, the SAT libraries' exports,
the programs running from the unpacked tree, the unit file under systemd-analyze verify, the service's
command line run for real, and the maintainer scripts under sh -n.
"""

import argparse
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

PROGRAM_DIR = "opt/pravelo-sat"
UNIT = "lib/systemd/system/pravelo-sat.service"
DEFAULTS = "etc/default/pravelo-sat"
DOC_DIR = "usr/share/doc/pravelo-sat"

# Every regular file the package holds, with its mode. Anything else (a test, a simulator, a static
# library, a header) is a fault.
EXPECTED_FILES = {
    f"{PROGRAM_DIR}/PraveloSAT": 0o755,
    f"{PROGRAM_DIR}/runasgrant": 0o755,
    f"{PROGRAM_DIR}/dll/vexorlink.so": 0o644,
    f"{PROGRAM_DIR}/dll/tolmarlink.so": 0o644,
    UNIT: 0o644,
    DEFAULTS: 0o644,
    f"{DOC_DIR}/README.md": 0o644,
    f"{DOC_DIR}/settings.md": 0o644,
    f"{DOC_DIR}/examples/nfe_services.ini": 0o644,
}

# Libraries the code opens by itself at run time, so no ELF header names them.
RUNTIME_OPENED = {
    "libz.so.1": "vexorlink loads zlib with dlopen",
    "p11-kit-proxy.so": "the default PKCS#11 module of the A3 tokens",
}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def parse_unit(text):
    """Key -> list of values of a unit file, sections ignored (the keys used here are unique)."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;[":
            continue
        key, _, value = line.partition("=")
        values.setdefault(key.strip(), []).append(value.strip())
    return values


def parse_environment_file(text):
    """KEY=VALUE lines as systemd's EnvironmentFile= reads them (comments and blanks skipped)."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        key, sep, value = line.partition("=")
        if sep:
            values[key.strip()] = value.strip().strip('"')
    return values


def expand(word, environment):
    """Expands ${NAME} as systemd does in ExecStart= (one word per variable)."""
    def replace(match):
        if match.group(1) not in environment:
            raise AssertionError(f"ExecStart uses ${{{match.group(1)}}}, which nothing sets")
        return environment[match.group(1)]
    return re.sub(r"\$\{(\w+)\}", replace, word)


def package_of(paths):
    """Debian package owning the first of the candidate paths that dpkg knows, or None."""
    result = run(["dpkg-query", "-S", *paths])
    for line in result.stdout.splitlines():
        owner, _, _ = line.partition(": ")
        return owner.split(":")[0].split(",")[0].strip()
    return None


def library_candidates(name):
    """Paths dpkg may have registered for a library soname found through the loader cache."""
    cache = run(["ldconfig", "-p"]).stdout
    paths = []
    for line in cache.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == name:
            paths.append(parts[1])
    if not paths:
        paths = glob.glob(f"/usr/lib/*/{name}") + glob.glob(f"/usr/lib/{name}")
    candidates = []
    for path in paths:
        for variant in (path, os.path.realpath(path)):
            candidates.append(variant)
            if variant.startswith("/usr/"):
                candidates.append(variant[4:])
            else:
                candidates.append("/usr" + variant)
    return candidates


class TPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pravelo_package_")
        made = run([ARGS.cpack, "--config", ARGS.config, "-B", os.path.join(cls.work, "out")])
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        debs = glob.glob(os.path.join(cls.work, "out", "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, expected one package")
        cls.deb = debs[0]
        cls.root = os.path.join(cls.work, "root")
        cls.control = os.path.join(cls.work, "control")
        for command in (["dpkg-deb", "-x", cls.deb, cls.root], ["dpkg-deb", "-e", cls.deb, cls.control]):
            subprocess.run(command, check=True)
        cls.fields = {}
        info = run(["dpkg-deb", "-f", cls.deb]).stdout
        for match in re.finditer(r"^(\S+): (.*(?:\n .*)*)", info, re.M):
            cls.fields[match.group(1)] = match.group(2)
        cls.listing = run(["dpkg-deb", "-c", cls.deb]).stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def read(self, relative):
        with open(os.path.join(self.root, relative), encoding="utf-8") as file:
            return file.read()

    def read_control(self, name):
        with open(os.path.join(self.control, name), encoding="utf-8") as file:
            return file.read()

    def test_control_fields(self):
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        for field, expected in [("Package", "pravelo-sat"), ("Version", ARGS.version),
                                ("Architecture", architecture)]:
            with self.subTest(field=field):
                self.assertEqual(self.fields.get(field), expected)
        self.assertRegex(self.fields.get("Maintainer", ""), r"^\S.* <[^@\s]+@[^@\s]+>$")
        self.assertEqual(os.path.basename(self.deb), f"pravelo-sat_{ARGS.version}_{architecture}.deb")
        description = self.fields.get("Description", "").splitlines()
        self.assertGreater(len(description), 2, "a synopsis and an extended description")
        for line in description:
            with self.subTest(line=line):
                self.assertLessEqual(len(line), 80)
        # One paragraph in each language, separated by the control file's blank line (" .").
        text = "\n".join(description)
        self.assertIn("\n .\n", text)
        self.assertIn("as bibliotecas SAT", text)
        self.assertIn("the SAT libraries", text)

    def test_depends_covers_every_library_the_files_need(self):
        depends = {re.split(r"[\s(]", item.strip())[0]
                   for item in self.fields.get("Depends", "").split(",") if item.strip()}
        needed = dict(RUNTIME_OPENED)
        for relative in EXPECTED_FILES:
            path = os.path.join(self.root, relative)
            dynamic = run(["readelf", "-d", "--wide", path])
            for name in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic.stdout):
                needed.setdefault(name, relative)
        if ARGS.gui:
            self.assertIn("libQt6Widgets.so.6", needed, "the shipped program is the GUI build")
        for name, reason in sorted(needed.items()):
            with self.subTest(library=name, needed_by=reason):
                owner = package_of(library_candidates(name))
                self.assertIsNotNone(owner, f"no Debian package holds {name} here")
                self.assertIn(owner, depends, f"{name} comes from {owner}")
        self.assertIn("adduser", depends, "postinst makes the service's user")

    def test_files_are_exactly_the_shipped_ones(self):
        found = {}
        for line in self.listing.splitlines():
            permissions, _, _, _, _, name = line.split(None, 5)
            name = name.split(" -> ")[0].removeprefix("./")
            if permissions[0] == "d":
                continue
            mode = 0
            for bit, char in zip(range(8, -1, -1), permissions[1:]):
                mode |= (char != "-") << bit
            found[name] = (permissions[0], mode)
        self.assertEqual(sorted(set(found) - set(EXPECTED_FILES)), [], "files that must not be shipped")
        self.assertEqual(sorted(set(EXPECTED_FILES) - set(found)), [], "files missing from the package")
        for name, mode in EXPECTED_FILES.items():
            with self.subTest(file=name):
                self.assertEqual(found[name], ("-", mode))

    def test_sat_libraries_export_their_functions(self):
        for library, version_script in [("vexorlink.so", "serial_sat/vexorlink.map"),
                                        ("tolmarlink.so", "network_sat/exports.map")]:
            with self.subTest(library=library):
                with open(os.path.join(ARGS.source, version_script), encoding="utf-8") as file:
                    script = file.read()
                promised = set(re.findall(r"\b([A-Z]\w+)\b", script.split("global:")[1].split("local:")[0]))
                path = os.path.join(self.root, PROGRAM_DIR, "dll", library)
                self.assertIn("shared object", run(["file", "-b", "-L", path]).stdout)
                symbols = run(["nm", "-D", "--defined-only", "--format=posix", path]).stdout
                exported = {line.split()[0] for line in symbols.splitlines() if line.split()[1] in "TW"}
                self.assertGreaterEqual(len(promised), 15)
                self.assertEqual(exported, promised)

    def test_programs_run_from_the_unpacked_tree(self):
        for program, expected in [("PraveloSAT", "--headless"), ("runasgrant", "runasgrant")]:
            with self.subTest(program=program):
                result = run([os.path.join(self.root, PROGRAM_DIR, program), "--help"], timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, result.stdout + result.stderr)

    def test_unit_passes_systemd_analyze_verify(self):
        # verify wants ExecStart's program to exist; a copy of the unit points it at the unpacked tree.
        # It reports unknown keys and bad values as warnings with status 0, so any output is a fault.
        unit_dir = os.path.join(self.work, "verify")
        os.makedirs(unit_dir, exist_ok=True)
        copy = os.path.join(unit_dir, "pravelo-sat.service")
        with open(copy, "w", encoding="utf-8") as file:
            file.write(self.read(UNIT).replace(f"/{PROGRAM_DIR}/", f"{self.root}/{PROGRAM_DIR}/"))
        result = run(["systemd-analyze", "verify", copy], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")

    def test_unit_runs_the_headless_program_in_a_writable_program_folder(self):
        unit = parse_unit(self.read(UNIT))
        defaults = parse_environment_file(self.read(DEFAULTS))
        environment = dict(value.split("=", 1) for value in unit.get("Environment", []))
        self.assertEqual(unit["EnvironmentFile"], [f"-/{DEFAULTS}"])
        environment.update(defaults)
        state = "/var/lib/" + unit["StateDirectory"][0]
        # ProtectSystem=strict leaves only the state directory writable: the program folder, the
        # current folder (vexorlink.cnf, tolmarlink's log) and the user's home must all be there.
        self.assertEqual(unit["ProtectSystem"], ["strict"])
        self.assertEqual(environment["PRAVELO_SAT_HOME"], state)
        self.assertEqual(unit["WorkingDirectory"], [state])
        self.assertEqual(unit["Restart"], ["on-failure"])
        self.assertIn("dialout", unit["SupplementaryGroups"][0].split())
        self.assertNotIn("PrivateDevices", unit, "the serial device must stay visible")

        command = [expand(word, environment) for word in unit["ExecStart"][0].split()]
        self.assertEqual(command[0], f"/{PROGRAM_DIR}/PraveloSAT")
        self.assertIn("--headless", command)
        self.assertEqual(command[command.index("--home") + 1], state)
        # Run the same command with the unpacked program and a temp folder in place of the state
        # directory: it must come up headless and end cleanly on SIGTERM, the way systemd stops it
        # (a clean stop is status 0, which Restart=on-failure does not restart).
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        command = [self.root + command[0]] + [home if word == state else word for word in command[1:]]
        with subprocess.Popen(command, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env={**os.environ, "HOME": home}) as process:
            try:
                deadline = time.monotonic() + 30
                seen = ""
                while "nenhum login armazenado" not in seen and time.monotonic() < deadline:
                    ready, _, _ = select.select([process.stderr], [], [], 1)
                    if ready:
                        line = process.stderr.readline()
                        if not line:
                            break
                        seen += line
                self.assertIn(f"nenhum login armazenado em {home}", seen)
                self.assertIsNone(process.poll(), "the service must keep running")
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=30), 0)
            finally:
                if process.poll() is None:
                    process.kill()

    def test_maintainer_scripts(self):
        for script in ["postinst", "prerm", "postrm"]:
            with self.subTest(script=script):
                path = os.path.join(self.control, script)
                self.assertTrue(os.access(path, os.X_OK))
                with open(path, encoding="utf-8") as file:
                    self.assertEqual(file.readline(), "#!/bin/sh\n")
                result = run(["sh", "-n", path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotRegex(self.read_control(script), r"@\w+@", "an unconfigured placeholder")
        with open(os.path.join(self.control, "conffiles"), encoding="utf-8") as file:
            self.assertEqual(file.read().split(), [f"/{DEFAULTS}"])
        # postinst links the program folder's dll/ to the installed libraries: the target must be
        # the folder the package fills.
        link = re.search(r"ln -s (\S+) ", self.read_control("postinst"))
        self.assertIsNotNone(link)
        self.assertTrue(os.path.isfile(os.path.join(self.root + link.group(1), "vexorlink.so")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--gui", action="store_true", help="the build has the Qt window")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
