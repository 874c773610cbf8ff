#!/usr/bin/env python3
"""The SNMP load kit end to end, briefly: snmpload against the floor and the
demo agent answers every request it counts, refuses a target off this
host, and run-agent-bench prints a row per target with its ratios. No
figure is judged: speed is for the runs themselves."""

import os
import subprocess
import sys
import unittest

BIN = sys.argv.pop(1)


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
                    proc.terminate()
                    proc.wait()

    def test_an_unanswered_request_is_lost_after_a_second(self):
        # A port nobody answers on: every request ends as lost.
        r = self.load("--target", "127.0.0.1:9", "--count", "3", "--outstanding", "3", "--seconds", "10")
        self.assertEqual(r.returncode, 1)
        f = fields(r.stdout)
        self.assertEqual((f["answered"], f["lost"]), ("0", "3"))

    def test_targets_off_this_host_and_bad_arguments_are_refused(self):
        for args in (["--target", "10.0.0.1:161"], ["--target", "192.168.1.1:161"], ["--target", "127.0.0.1:0"],
                     ["--target", "127.0.0.1:161", "--outstanding", "0"], ["--target", "127.0.0.1:161", "--oid", "1"],
                     []):
            with self.subTest(args=args):
                r = self.load(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")

    def test_run_agent_bench_prints_every_target_with_its_ratios(self):
        r = subprocess.run([os.path.join(BIN, "run-agent-bench"), "--seconds", "0.3", "--outstanding", "1,16",
                            "--oids", "1.3.6.1.2.1.1.3.0"], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split() for line in r.stdout.splitlines()[1:]]
        targets = {row[0] for row in rows}
        expected = {"floor", "agent"}
        if os.path.exists(os.path.join(BIN, "SnmpHub")):
            expected |= {"SnmpHub"}
        if os.path.exists("/usr/sbin/snmpd") or os.environ.get("CI"):
            expected |= {"snmpd", "snmpd+nowrap"}
        self.assertEqual(targets, expected, r.stdout + r.stderr)
        for row in rows:
            self.assertEqual(len(row), 11, row)
            self.assertGreater(float(row[3]), 0, row)
            if "snmpd+nowrap" in targets:
                self.assertNotEqual(row[10], "-", row)
            self.assertNotEqual(row[9], "-", row)


if __name__ == "__main__":
    unittest.main()
