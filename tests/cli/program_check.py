#!/usr/bin/env python3
"""kavex-cli as a program against kavex-sim as a program: measure output read by Python's csv
and json modules with the record file's column names, Ctrl-C and a closed pipe ending measure
cleanly, and the exit codes of the documented failures."""
import csv
import io
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

CLI, SIM = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def cli(*args, timeout=30):
    return subprocess.run([CLI, *args], capture_output=True, timeout=timeout)


sim = subprocess.Popen([SIM, "--tcp", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.PIPE, text=True)
try:
    port = None
    deadline = time.time() + 20
    while port is None and time.time() < deadline:
        m = re.match(r"^kavex-sim: tcp 127\.0\.0\.1:(\d+)$", sim.stdout.readline().strip())
        if m:
            port = m.group(1)
    assert port, "the simulator gave no port"
    target = ["--tcp", "127.0.0.1:" + port]

    # The record file's own header names the columns.
    tsv = cli("measure", "--count", "2", *target)
    check(tsv.returncode == 0, "measure tsv exits 0: %r" % tsv.stderr)
    header = tsv.stdout.decode().split("\r\n")[0]
    columns = [c for c in header.split("\t") if c]
    check(len(columns) == 11 and columns[0] == "DATE", "the record header: %r" % header)

    r = cli("measure", "--count", "5", "--format", "csv", *target)
    check(r.returncode == 0, "measure csv exits 0")
    rows = list(csv.DictReader(io.StringIO(r.stdout.decode(), newline="")))
    check(len(rows) == 5, "five csv rows, got %d" % len(rows))
    check(all(list(row.keys()) == columns for row in rows), "csv columns are the record's")
    check(all(float(row["GF"]) > 0 for row in rows), "GF is a number")

    r = cli("measure", "--count", "3", "--format", "jsonl", *target)
    objs = [json.loads(line) for line in r.stdout.decode().splitlines()]
    check(len(objs) == 3 and all(list(o.keys()) == columns for o in objs), "jsonl lines")

    # Ctrl-C: ends after a whole line, exit 0.
    p = subprocess.Popen([CLI, "measure", *target], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = p.stdout.readline() + p.stdout.readline() + p.stdout.readline()
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=15)
    out = (first + rest).decode()
    check(p.returncode == 0, "Ctrl-C ends measure with 0, got %r %r" % (p.returncode, err))
    check(out.endswith("\r\n"), "Ctrl-C leaves no half line")
    check(all(len(l.split("\t")) == 11 for l in out.split("\r\n")[1:-1]), "whole tsv lines")

    # A closed pipe: the reader goes away, measure ends by itself.
    p = subprocess.Popen([CLI, "measure", *target], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdout.readline()
    p.stdout.close()
    try:
        p.wait(timeout=15)
        check(p.returncode == 0, "a closed pipe ends measure with 0, got %r" % p.returncode)
    except subprocess.TimeoutExpired:
        p.kill()
        check(False, "a closed pipe ended measure")

    # Exit codes.
    with tempfile.TemporaryDirectory() as d:
        bad = os.path.join(d, "bad.ini")
        with open(bad, "w") as f:
            f.write("1\n2\n")
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        free = str(s.getsockname()[1])
        s.close()
        cases = [
            (["--help"], 0, b"Exit status"),
            (["status", *target], 0, b""),
            (["get", *target], 2, b"needs --from"),
            (["status", "--tcp", "127.0.0.1:" + free], 3, b"connection refused"),
            (["put", bad, "--to", "ram", *target], 4, b"holds only 2 of the 140 numbers"),
            (["status", "--sensors", os.path.join(d, "none.txt")], 4, b"cannot be read"),
        ]
        for args, code, text in cases:
            r = cli(*args)
            check(r.returncode == code, "%s exits %d, got %d: %r" % (args, code, r.returncode,
                                                                    r.stderr))
            check(text in r.stdout + r.stderr, "%s says %r" % (args, text))
finally:
    sim.kill()
    sim.wait()

sys.exit(1 if failures else 0)
