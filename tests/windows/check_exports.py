#!/usr/bin/env python3
"""Checks that a DLL exports exactly the expected names, undecorated, as `objdump -p` lists them.

usage: check_exports.py OBJDUMP DLL vexorlink|tolmarlink
"""

import re
import subprocess
import sys

SAT_FUNCTIONS = {
    "AtivarSAT", "ComunicarCertificadoICPBRASIL", "EnviarDadosVenda", "CancelarUltimaVenda", "ConsultarSAT",
    "TesteFimAFim", "ConsultarStatusOperacional", "ConsultarNumeroSessao", "ConfigurarInterfaceDeRede",
    "AssociarAssinatura", "AtualizarSoftwareSAT", "ExtrairLogs", "BloquearSAT", "DesbloquearSAT",
    "TrocarCodigoDeAtivacao",
}
EXPECTED = {
    "vexorlink": SAT_FUNCTIONS | {"AbreSerialSAT", "CloseSerial", "GeraNumeroSessao", "CodigoErro"},
    "tolmarlink": SAT_FUNCTIONS,
}


def exported_names(objdump, dll):
    listing = subprocess.run([objdump, "-p", dll], check=True, stdout=subprocess.PIPE).stdout.decode()
    table = listing.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        found = re.match(r"\s+\[\s*\d+\]\s+(\S+)$", line)
        if not found:
            break
        names.append(found.group(1))
    return names


def main():
    objdump, dll, library = sys.argv[1:4]
    names = exported_names(objdump, dll)
    expected = EXPECTED[library]
    problems = []
    decorated = [n for n in names if "@" in n or n.startswith("_")]
    if decorated:
        problems.append("decorated names: " + ", ".join(sorted(decorated)))
    missing = expected - set(names)
    if missing:
        problems.append("missing: " + ", ".join(sorted(missing)))
    extra = set(names) - expected - set(decorated)
    if extra:
        problems.append("%d unexpected: %s" % (len(extra), ", ".join(sorted(extra)[:20])))
    if len(names) != len(set(names)):
        problems.append("a name is exported twice")
    for problem in problems:
        print("%s: %s" % (dll, problem), file=sys.stderr)
    print("%s: %d exports, %s" % (dll, len(names), "as expected" if not problems else "WRONG"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
