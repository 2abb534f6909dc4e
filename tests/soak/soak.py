#!/usr/bin/env python3
"""Soak test of the S@T job journal, run on demand (not in CI).

Runs JOBS sales through PraveloSAT --headless, vexorlink.so, vsat-sim on a pseudo-terminal and
lorimax-sim, with faults injected at random: vsat-sim answers a share of the sales late and with a
bad checksum (then the good frame), lorimax-sim refuses or drops result posts now and then, and the
integrator is killed with SIGKILL at random moments and started again. At the end it prints the
lost sales (no authorised result accepted by the service), the duplicated sales (CF-e emitted by the
device beyond one per job) and the jobs per minute. Target: 0 lost, 0 duplicated.

    tests/soak/soak.py --build build/journal [--jobs 1000] [--seed 7]
"""

import argparse
import json
import os
import random
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

LOGIN, PASSWORD = "soak@loja.example", "senha-soak"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build folder with PraveloSAT, vexorlink, the simulators")
    parser.add_argument("--jobs", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--kill-every", type=float, default=20.0, help="mean seconds between kills")
    parser.add_argument("--limit", type=float, default=7200.0, help="seconds before giving up")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    build = os.path.abspath(args.build)
    binaries = {
        "integrator": f"{build}/integrator/PraveloSAT",
        "lorimax": f"{build}/tools/lorimax_sim/lorimax-sim",
        "vsat": f"{build}/tools/vsat_sim/vsat-sim",
        "vexorlink": f"{build}/serial_sat/vexorlink.so",
    }
    for name, path in binaries.items():
        if not os.path.exists(path):
            sys.exit(f"soak: {name} not found at {path}; build it first")
    sale = open(f"{root}/scripts/demo_data/padaria_simples.xml", encoding="utf-8").read()

    work = tempfile.mkdtemp(prefix="pravelo_soak_")
    home = f"{work}/home"
    os.makedirs(home)
    children = []

    def spawn(argv, name, **kw):
        out = open(f"{work}/{name}.out", "ab")
        err = open(f"{work}/{name}.err", "ab")
        process = subprocess.Popen(argv, stdout=out, stderr=err, **kw)
        children.append(process)
        return process

    try:
        spawn([binaries["lorimax"], "--state-dir", f"{work}/cloud", "--account", f"{LOGIN}:{PASSWORD}"], "lorimax")
        port_file = f"{work}/cloud/port"
        wait_for(lambda: os.path.exists(port_file), 20, "lorimax-sim did not start")
        host = f"127.0.0.1:{open(port_file).read().strip()}"
        context = ssl.create_default_context(cafile=f"{work}/cloud/ca.pem")

        def admin(action, body=None):
            data = None if body is None else json.dumps(body).encode()
            request = urllib.request.Request(f"https://{host}/admin/{action}", data=data,
                                             method="GET" if body is None else "POST")
            with urllib.request.urlopen(request, context=context, timeout=30) as reply:
                return json.loads(reply.read().decode())

        admin("sat-config", {"activationCode": "12345678", "version": "0.07",
                             "signature": "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"})
        spawn([binaries["vsat"], "--path-file", f"{work}/line", "--fault", "bad-checksum", "--recover",
               "--delay-ms", "1500", "--affect", "EnviarDadosVenda", "--fault-rate", "0.1",
               "--seed", str(args.seed)], "vsat-sim")
        wait_for(lambda: os.path.exists(f"{work}/line"), 20, "vsat-sim did not start")
        with open(f"{home}/vexorlink.cnf", "w") as cnf:
            cnf.write(open(f"{work}/line").read())
        with open(f"{home}/integrador.ini", "w") as ini:
            ini.write(f"[TIPO]\nSAT=1\n[SAT]\nUser={LOGIN}\nModelo=2\nNomeDLL={binaries['vexorlink']}\n"
                      f"[Cloud]\nProductionHost={host}\nHomologationHost={host}\n"
                      f"[HTTP]\nCAFile={work}/cloud/ca.pem\n[ErrorReporting]\nHost={host}\n"
                      "[SatCycle]\nPollIntervalMs=200\n")
        environment = dict(os.environ, HOME=work, XDG_CONFIG_HOME=f"{work}/config")
        subprocess.run([binaries["integrator"], "--home", home, "--set-password"], input=PASSWORD + "\n",
                       text=True, env=environment, check=True, capture_output=True)

        ids = [admin("sat-jobs", {"xml_content": sale, "status": "1"})["sat_id"] for _ in range(args.jobs)]
        start = time.time()

        def start_integrator():
            return spawn([binaries["integrator"], "--headless", "--home", home], "integrator", cwd=home,
                         env=environment)

        integrator = start_integrator()
        kills = 0
        next_kill = start + rng.expovariate(1.0 / args.kill_every)
        while time.time() - start < args.limit:
            time.sleep(0.5)
            if not admin("queues")["sat"]:
                break
            if rng.random() < 0.05:
                admin("fault", {"mode": rng.choice(["http500", "drop"]), "count": 1,
                                "method": "fiscal.send-sat-xml-response"})
            if time.time() >= next_kill:
                integrator.send_signal(signal.SIGKILL)
                integrator.wait()
                kills += 1
                time.sleep(rng.uniform(0.0, 2.0))
                integrator = start_integrator()
                next_kill = time.time() + rng.expovariate(1.0 / args.kill_every)
        elapsed = time.time() - start
        time.sleep(2)

        results = admin("results")["sat"]
        authorised = set()
        failed = set()
        for entry in results:
            body = json.loads(entry["body"])
            (authorised if body.get("file") else failed).add(body["satId"])
        waiting = {job["sat_id"] for job in admin("queues")["sat"]}
        emitted = count_emissions(open(f"{work}/vsat-sim.err", encoding="utf-8", errors="replace").read())
        lost = len([i for i in ids if i in waiting or i not in authorised])
        duplicated = max(0, emitted - len(authorised))
        print(f"jobs: {args.jobs}  kills: {kills}  seconds: {elapsed:.0f}")
        print(f"answered with a failure: {len(failed - authorised)}")
        print(f"lost sales: {lost}")
        print(f"duplicated sales: {duplicated}")
        print(f"jobs per minute: {args.jobs * 60.0 / elapsed:.1f}")
        print(f"files kept in {work}")
        return 0 if lost == 0 and duplicated == 0 else 1
    finally:
        for process in children:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


def count_emissions(log):
    """Sales the device authorised: an EnviarDadosVenda command answered 06000."""
    emitted = 0
    function = None
    for line in log.splitlines():
        received = re.search(r"<- \d+\|(\w+)\|", line)
        if received:
            function = received.group(1)
            continue
        answered = re.search(r"-> \d+\|(\d+)\|", line)
        if answered and function == "EnviarDadosVenda" and int(answered.group(1)) == 6000:
            emitted += 1
    return emitted


def wait_for(condition, seconds, message):
    limit = time.time() + seconds
    while not condition():
        if time.time() > limit:
            sys.exit(f"soak: {message}")
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main())
