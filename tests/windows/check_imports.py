#!/usr/bin/env python3
"""Checks that a program imports only DLLs that come with Windows, as `objdump -p` lists them: its
libraries (the C++ runtime, winpthreads, OpenSSL, libcurl, SQLite, libxml2) must be linked in, or
the program would not start on a counter where nothing was installed beside it.

usage: check_imports.py OBJDUMP PROGRAM
"""

import re
import subprocess
import sys

# The system's own DLLs a program of ours may need (lower case).
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ncrypt.dll",
    "ole32.dll", "shell32.dll", "user32.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}


def main():
    objdump, program = sys.argv[1], sys.argv[2]
    listing = subprocess.run([objdump, "-p", program], check=True, stdout=subprocess.PIPE).stdout.decode()
    imported = re.findall(r"^\s*DLL Name: (\S+)$", listing, re.M)
    if not imported:
        print("no import table found in " + program)
        return 1
    foreign = sorted(name for name in imported if name.lower() not in WINDOWS_DLLS)
    if foreign:
        print(program + " needs DLLs that do not come with Windows: " + ", ".join(foreign))
        return 1
    print(program + " imports only Windows DLLs: " + ", ".join(sorted(imported)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
