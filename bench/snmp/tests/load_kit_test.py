#!/usr/bin/env python3
"""The SNMP load kit end to end, briefly: snmpload against the floor and the
demo agent answers every request it counts, refuses a target off this
host, sends enciphered GETs and SETs that SnmpHub answers (its SETs
reaching the registry), takes the agent's own share of each round trip
from the loopback's time stamps, and run-agent-bench prints a row per target with
its ratios and reports a program that does not start instead of waiting for it. No figure is judged: speed is for the runs themselves."""

import contextlib
import importlib.machinery
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types
import unittest

BIN = sys.argv.pop(1)
SYSTEM_KEY = r"HKLM\SOFTWARE\Travenor\SNMP\SYSTEM"
PACKET_KEY_OID = "1.3.6.1.4.1.32473.10.5.1.6.0"


def fields(text):
    return dict(item.split("=", 1) for item in text.split() if "=" in item)


class LoadKit(unittest.TestCase):
    def listener(self, program):
        proc = subprocess.Popen([os.path.join(BIN, program), "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline()
        self.assertTrue(line.startswith("listening "), line)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        return proc, int(line.split()[1])

    def load(self, *args):
        return subprocess.run([os.path.join(BIN, "snmpload")] + list(args), capture_output=True, text=True,
                              timeout=60)

    def test_every_counted_request_is_answered_by_floor_and_agent(self):
        for program in ("udp_reflect", "snmpengine-demo"):
            for version in ("1", "2c"):
                with self.subTest(program=program, version=version):
                    proc, port = self.listener(program)
                    r = self.load("--target", "127.0.0.1:%d" % port, "--version", version, "--outstanding", "16",
                                  "--count", "2000", "--seconds", "30", "--agent-pid", str(proc.pid))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    f = fields(r.stdout)
                    self.assertEqual(f["answered"], "2000")
                    self.assertEqual(f["lost"], "0")
                    self.assertNotEqual(f["agent_cpu_us_per_req"], "-")
                    # The agent's own share of a round trip lies inside it
                    # (a few early answers may go unstamped: one step of
                    # margin).
                    for share, whole in (("server_p50_us", "p99_us"), ("server_p99_us", "p999_us")):
                        self.assertGreater(float(f[share]), 0.0)
                        self.assertLessEqual(float(f[share]), float(f[whole]))
                    proc.terminate()
                    proc.wait()

    def hub(self):
        """SnmpHub in a device root of its own on a free port of 127.0.0.1."""
        hub, regtool = os.path.join(BIN, "SnmpHub"), os.path.join(BIN, "regtool")
        if not (os.path.exists(hub) and os.path.exists(regtool)):
            if os.environ.get("CI"):
                self.fail("SnmpHub or regtool is not built")
            self.skipTest("SnmpHub is not built")
        root = tempfile.mkdtemp(prefix="load-kit-hub-")
        self.addCleanup(shutil.rmtree, root, True)
        env = dict(os.environ, TVR_DEVICE_ROOT=root)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        for args in (["ListenAddress", "sz", "127.0.0.1"], ["ListenPort", "dword", str(port)]):
            subprocess.run([regtool, "set", SYSTEM_KEY] + args, env=env, check=True, capture_output=True)
        proc = subprocess.Popen([hub], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        for _ in range(100):
            r = self.load("--target", "127.0.0.1:%d" % port, "--community", "rovame", "--count", "1",
                          "--seconds", "1.5")
            if r.returncode == 0:
                return proc, port, env, regtool
            time.sleep(0.05)
        self.fail("SnmpHub does not answer")

    def test_snmphub_answers_enciphered_gets_and_sets_reach_its_registry(self):
        proc, port, env, regtool = self.hub()
        target = ["--target", "127.0.0.1:%d" % port, "--version", "2c", "--outstanding", "16", "--seconds", "30"]
        cases = [
            # (what, arguments, answered, lost)
            # Only a packet key of the operator's own makes a request
            # enciphered: the built-in one is nobody's secret.
            ("enciphered GET, the built-in packet key", ["--community", "rovame", "--encipher", "-", "--count", "3",
                                                         "--outstanding", "3"], "0", "3"),
            ("the own packet key, set from loopback", ["--community", "gulbest", "--oid", PACKET_KEY_OID, "--set",
                                                       "kit-key-5", "--count", "1"], "1", "0"),
            ("enciphered GET, the own packet key", ["--community", "rovame", "--encipher", "kit-key-5", "--count",
                                                    "1000"], "1000", "0"),
            ("enciphered GET, another key", ["--community", "rovame", "--encipher", "wrong", "--count", "3",
                                             "--outstanding", "3"], "0", "3"),
            ("SET sysContact.0", ["--community", "gulbest", "--oid", "1.3.6.1.2.1.1.4.0", "--set", "load kit",
                                  "--count", "200"], "200", "0"),
            ("enciphered SET", ["--community", "gulbest", "--oid", "1.3.6.1.2.1.1.4.0", "--set", "x" * 255,
                                "--encipher", "kit-key-5", "--count", "50"], "50", "0"),
        ]
        for what, args, answered, lost in cases:
            with self.subTest(what):
                r = self.load(*(target + args))
                f = fields(r.stdout)
                self.assertEqual((f["answered"], f["lost"]), (answered, lost), r.stdout + r.stderr)
        stored = subprocess.run([regtool, "get", SYSTEM_KEY, "sysContact"], env=env, capture_output=True, text=True)
        self.assertIn("x" * 255, stored.stdout)

    def test_an_unanswered_request_is_lost_after_a_second(self):
        # A port nobody answers on: every request ends as lost.
        r = self.load("--target", "127.0.0.1:9", "--count", "3", "--outstanding", "3", "--seconds", "10")
        self.assertEqual(r.returncode, 1)
        f = fields(r.stdout)
        self.assertEqual((f["answered"], f["lost"]), ("0", "3"))

    def test_targets_off_this_host_and_bad_arguments_are_refused(self):
        for args in (["--target", "10.0.0.1:161"], ["--target", "192.168.1.1:161"], ["--target", "127.0.0.1:0"],
                     ["--target", "127.0.0.1:161", "--outstanding", "0"], ["--target", "127.0.0.1:161", "--oid", "1"],
                     ["--target", "127.0.0.1:161", "--set", "x" * 256], ["--target", "127.0.0.1:161", "--encipher", ""],
                     ["--target", "127.0.0.1:161", "--encipher", "k" * 21], []):
            with self.subTest(args=args):
                r = self.load(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")

    def test_run_agent_bench_prints_every_target_with_its_ratios(self):
        # Each row's rate must be above 0: each window is long enough for a
        # loaded two-core machine to answer a set (in 0.3 s it answered
        # none).
        r = subprocess.run([os.path.join(BIN, "run-agent-bench"), "--seconds", "2", "--outstanding", "1,16",
                            "--oids", "1.3.6.1.2.1.1.3.0"], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        table, _, comparison = r.stdout.partition("\n\n")
        rows = [line.split() for line in table.splitlines()[1:]]
        targets = {row[0] for row in rows}
        expected = {"floor", "agent"}
        if os.path.exists(os.path.join(BIN, "SnmpHub")):
            expected |= {"SnmpHub", "SnmpHub+enc", "SnmpHub+set"}
            # Enciphered against clear: one row per OID and window.
            lines = comparison.splitlines()
            self.assertEqual(lines[0], "SnmpHub enciphered against clear")
            self.assertEqual([line.split()[:2] for line in lines[2:]], [["sysUpTime.0", "1"], ["sysUpTime.0", "16"]])
            self.assertTrue(all(float(line.split()[4]) > 0 for line in lines[2:]), comparison)
        if os.path.exists("/usr/sbin/snmpd") or os.environ.get("CI"):
            expected |= {"snmpd", "snmpd+nowrap"}
        self.assertEqual(targets, expected, r.stdout + r.stderr)
        for row in rows:
            self.assertEqual(len(row), 11, row)
            self.assertGreater(float(row[3]), 0, row)
            if row[0] == "SnmpHub+set":
                # Reported, not compared.
                self.assertEqual((row[1], row[9], row[10]), ("sysContact.0", "-", "-"), row)
                continue
            if "snmpd+nowrap" in targets:
                self.assertNotEqual(row[10], "-", row)
            self.assertNotEqual(row[9], "-", row)

    def test_every_window_given_is_measured_in_each_mode(self):
        # --outstanding is each mode's own default only when it is not given:
        # a list that is the plain mode's default is measured as given.
        if not os.path.exists(os.path.join(BIN, "SnmpHub")) or not (os.path.exists("/usr/sbin/snmpd") or
                                                                    os.environ.get("CI")):
            self.skipTest("SnmpHub or snmpd is not there")
        r = subprocess.run([os.path.join(BIN, "run-agent-bench"), "--agentx", "--seconds", "0.3", "--rounds", "1",
                            "--outstanding", "1,16,64"], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        table = r.stdout.split("\n\n")[0].splitlines()
        header = next(i for i, line in enumerate(table) if line.startswith("master"))
        rows = [line.split() for line in table[header + 1:]]
        self.assertEqual([(row[0], row[1]) for row in rows],
                         [(name, w) for w in ("1", "16", "64") for name in ("SnmpHub", "snmpd")], r.stdout)


class BenchStartLines(unittest.TestCase):
    """run-agent-bench waits for each program's start line for a bounded
    time and says why a program did not start."""

    @classmethod
    def setUpClass(cls):
        loader = importlib.machinery.SourceFileLoader("run_agent_bench", os.path.join(BIN, "run-agent-bench"))
        cls.bench = types.ModuleType(loader.name)
        loader.exec_module(cls.bench)

    def test_a_program_without_its_start_line_is_reported_not_waited_for(self):
        silent = "import time; time.sleep(600)"
        # (program, line waited for, how long, result, words of the error):
        # a program that prints is given long enough to start on a loaded
        # machine, and a wait that ends with the line returns at once.
        cases = [
            ("print('registered 0', flush=True); " + silent, "registered 0", 60, "registered 0\n", None),
            (silent, "registered 0", 0.5, None, "printed no start line within 0.5 s"),
            ("print('starting', flush=True); " + silent, "registered 0", 10, None, "last output: starting"),
            ("import sys; print('no library', flush=True); sys.exit(3)", "registered 0", 60, None,
             "ended with status 3; its last output: no library"),
        ]
        for program, text, seconds, expected, error in cases:
            with self.subTest(program=program):
                proc = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True)
                self.addCleanup(proc.wait)
                self.addCleanup(proc.kill)
                self.assertEqual(self.bench.wait_line(proc, text, seconds), expected)
                if error is None:
                    continue
                if "status" in error:
                    proc.wait(60)  # it ends by itself: its status is known
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    self.bench.not_started(proc, "prog", 0.5)
                self.assertIn("run-agent-bench: prog did not start: ", err.getvalue())
                self.assertIn(error, err.getvalue())


if __name__ == "__main__":
    unittest.main()
