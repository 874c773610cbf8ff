#!/usr/bin/env python3
"""ExtAgentHost serving the test extension library (ExtAgentTestLib) behind
SnmpHub, and behind net-snmp's snmpd through tools/agentx-bridge, to
net-snmp's tools and snmptrapd.

Each case runs in a fresh device root with the agent on 127.0.0.1 and a
free port. The tools are required when CI is set (the cases fail instead of
being skipped).
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "master", "hub", "tests"))
from hub_peer import BIN, HubPeerCase, free_port  # noqa: E402

SNMPD = "/usr/sbin/snmpd"
AGENTS = r"HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents"
A = "1.3.6.1.4.1.32473.99"


def oid_key(line):
    return [int(x) for x in line.split(" ", 1)[0].strip(".").split(".")]


class ExtAgentHostCase(HubPeerCase):
    TOOLS = ["snmpget", "snmpwalk", "snmpset", "snmptrapd", "ss"]
    ROOT_PREFIX = "extagenthost-"

    def setUp(self):
        super().setUp()
        self.debug_out = os.path.join(self.root, "host.debug")
        self.lib_log = os.path.join(self.root, "library.log")
        self.debug_start = 0
        self.adapters("10.1.2.3")

    def adapters(self, *addresses):
        os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
        with open(os.path.join(self.root, "sim", "device.ini"), "w") as f:
            for n, address in enumerate(addresses, 1):
                f.write("Adapter%d=eth%d\nAdapter%dIpAddress=%s\nAdapter%dIpMask=255.0.0.0\n" % (n, n, n, address, n))

    def list_library(self, value, pathname, key=None):
        key = key or (r"SOFTWARE\Test\Agents" + "\\" + value)
        self.reg("set", AGENTS, value, "sz", key)
        if pathname is not None:
            self.reg("set", "HKLM\\" + key, "Pathname", "sz", pathname)

    def snmp(self, tool, *rest, community="rovame", version="-v2c", port=None):
        cmd = [tool, "-m", "", "-On", "-t", "6", "-r", "0", version, "-c", community,
               "127.0.0.1:%d" % (port or self.port)] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)

    def value(self, oid):
        r = self.snmp("snmpget", "-Oqv", oid)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def debug_text(self):
        """What the latest host wrote to its debug output."""
        with open(self.debug_out, newline="") as f:
            return f.read()[self.debug_start:]

    def wait_debug(self, text, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.debug_text():
                return
            time.sleep(0.05)
        self.fail("no %r in the host's debug output:\n%s" % (text, self.debug_text()))

    def start_host(self, wait_for="views registered", **env):
        extra = dict(TVR_DEBUG_OUTPUT="stderr", EXTTEST_LOG=self.lib_log, **env)
        self.debug_start = os.path.getsize(self.debug_out) if os.path.exists(self.debug_out) else 0
        with open(self.debug_out, "a") as err:
            host = self.spawn([os.path.join(BIN, "ExtAgentHost")], env=dict(self.env, **extra), stderr=err,
                              stdout=subprocess.DEVNULL)
        if wait_for:
            self.wait_debug(wait_for)
        return host

    def stop_host(self, host):
        os.kill(host.pid, signal.SIGTERM)
        self.assertEqual(host.wait(timeout=60), 0)

    def library_calls(self, at_least=0):
        """The library's logged calls; with `at_least`, waited for (up to
        5 s) until that many are there: the manager has its answer before
        the master's cleanup of the transaction reaches the library."""
        deadline = time.monotonic() + 5
        while True:
            calls = []
            if os.path.exists(self.lib_log):
                with open(self.lib_log) as f:
                    calls = [l.split() for l in f if not l.startswith(("A0", "A1"))]
            if len(calls) >= at_least or time.monotonic() > deadline:
                return calls
            time.sleep(0.02)

    def walk(self, port=None, community="rovame"):
        r = self.snmp("snmpwalk", A, port=port, community=community)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [l for l in r.stdout.splitlines() if l.startswith(".") and "No more variables" not in l]

    def event(self, command, name):
        r = subprocess.run([os.path.join(BIN, "tvrevent"), command, name], env=self.env, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def trap_count(self, settle=1.0):
        time.sleep(settle)
        with open(self.trap_out) as f:
            return f.read().count(".%s.1.1.0 = INTEGER: 42" % A)

    def wait_traps(self, count, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.trap_count(0.1) < count:
            pass
        return self.trap_count(0.5)

    # --- requests ---------------------------------------------------------------------

    def test_get_walk_and_set_reach_the_library(self):
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        host = self.start_host()
        r = self.snmp("snmpget", A + ".1.1.0", A + ".1.3.0", A + ".1.4.0", A + ".1.9.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.splitlines()
        self.assertIn("INTEGER: 42", out[0])
        self.assertIn('STRING: "ext 1"', out[1])
        self.assertIn("IpAddress: 10.1.2.3", out[2])  # never byte-swapped
        self.assertIn("No Such Instance", out[3])
        lines = self.walk()
        self.assertEqual([oid_key(l)[-2] for l in lines], [1, 2, 3, 4, 5, 6, 7])
        self.assertIn("Counter32: 7", lines[5])
        self.assertIn("Timeticks: (100)", lines[6])
        v1 = self.snmp("snmpget", A + ".1.1.0", version="-v1")
        self.assertIn("INTEGER: 42", v1.stdout)

        # Two bindings, the second refused at test: nothing changes, and the
        # transaction's one context block serves every call.
        r = self.snmp("snmpset", A + ".1.2.0", "i", "5", A + ".1.5.0", "i", "666", community="gulbest")
        self.assertIn("wrongValue", r.stderr + r.stdout)
        calls = self.library_calls(at_least=4)
        self.assertEqual([c[0] for c in calls], ["E0", "E0", "E2", "E2"])
        self.assertEqual(len({c[3] for c in calls}), 1, calls)
        self.assertEqual((self.value(A + ".1.2.0"), self.value(A + ".1.5.0")), ("1", "1"))

        # Refused at commit: the first binding's commit is undone.
        open(self.lib_log, "w").close()
        r = self.snmp("snmpset", A + ".1.2.0", "i", "5", A + ".1.5.0", "i", "777", community="gulbest")
        self.assertIn("commitFailed", r.stderr + r.stdout)
        calls = self.library_calls(at_least=8)
        self.assertEqual([c[0] for c in calls], ["E0", "E0", "A3", "A3", "E1", "E2", "E1", "E2"])
        self.assertEqual(len({c[3] for c in calls}), 1, calls)
        self.assertEqual((self.value(A + ".1.2.0"), self.value(A + ".1.5.0")), ("1", "1"))

        r = self.snmp("snmpset", A + ".1.2.0", "i", "5", A + ".1.5.0", "i", "6", community="gulbest")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((self.value(A + ".1.2.0"), self.value(A + ".1.5.0")), ("5", "6"))
        r = self.snmp("snmpset", A + ".1.1.0", "i", "5", community="gulbest")
        self.assertIn("notWritable", r.stderr + r.stdout)
        self.stop_host(host)

    def test_the_host_outlives_a_master_shutdown_and_serves_the_next_master(self):
        self.list_library("Test", "ExtAgentTestLib.dll")
        hub = self.start_hub()
        host = self.start_host(wait_for="found IP address")
        self.event("set", "TVR_SNMP_MASTERSHUTDOWN_EVT")
        self.assertEqual(hub.wait(timeout=60), 0)
        # The master's Close is not the host's end: it waits for the next
        # master and registers its views with it again.
        time.sleep(0.5)
        self.assertIsNone(host.poll())
        self.start_hub()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lines = [l for l in self.walk() if l.startswith("." + A + ".") and "No Such" not in l]
            if lines:
                break
            time.sleep(0.2)
        self.assertTrue(lines, "the host's views are not registered with the next master")
        self.stop_host(host)

    def test_four_views_give_four_registrations_and_sysor_entries(self):
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        self.start_host(EXTTEST_VIEWS="4")
        self.assertIn("ExtAgentHost: 4 views registered, 4 sysORTable entries", self.debug_text())
        lines = self.walk()
        self.assertEqual(len(lines), 28)
        self.assertEqual([k[-3] for k in map(oid_key, lines)], [v for v in (1, 2, 3, 4) for _ in range(7)])
        keys = [oid_key(l) for l in lines]
        self.assertEqual(keys, sorted(keys))

    def test_an_empty_or_missing_list_serves_nothing(self):
        self.start_hub()
        # No key: the host ends at once.
        host = self.start_host(wait_for=None)
        self.assertEqual(host.wait(timeout=60), 0)
        self.assertIn("no ExtensionAgents key", self.debug_text())
        # An empty key: a session without views, until stopped.
        self.reg("set", AGENTS, "x", "sz", "y")
        self.reg("delete", AGENTS, "x")
        host = self.start_host()
        self.assertIn("ExtAgentHost: 0 views registered, 0 sysORTable entries", self.debug_text())
        self.assertIn("No Such Object", self.snmp("snmpget", A + ".1.1.0").stdout)
        self.stop_host(host)

    def test_bad_entries_are_skipped_and_the_good_library_served(self):
        self.reg("set", AGENTS, "AWord", "dword", "7")
        self.reg("set", AGENTS, "ALongKey", "sz", "K" * 300)
        self.list_library("NoKey", None)
        self.list_library("NoPathname", None, key=r"SOFTWARE\Test\Agents\Empty")
        self.reg("set", r"HKLM\SOFTWARE\Test\Agents\Empty", "Other", "sz", "x")
        self.list_library("WrongType", None)
        self.reg("set", r"HKLM\SOFTWARE\Test\Agents\WrongType", "Pathname", "dword", "1")
        self.list_library("Missing", r"\Windows\NoSuchAgent.dll")
        self.list_library("Foreign", "SnmpTypes.dll")
        self.list_library("Refusing", "ExtAgentTestNoTrap.dll")
        # A name longer than the 256 characters read does not matter.
        self.list_library("N" * 300, "ExtAgentTestLib.dll", key=r"SOFTWARE\Test\Agents\Good")
        self.start_hub()
        host = self.start_host(EXTTEST_NOTRAP_FAIL="1")
        text = self.debug_text()
        self.assertIn("ExtAgentHost: 1 views registered, 1 sysORTable entries", text)
        self.assertIn("without SnmpExtensionInit is unloaded", text)
        self.assertIn("refused its initialisation and is unloaded", text)
        self.assertIn("NoSuchAgent.dll cannot be loaded", text)
        self.assertEqual(self.value(A + ".1.1.0"), "42")
        # Long names (net-snmp's tools send at most 128 sub-ids) reach the
        # library and come back answered.
        deep = A + ".1.1" + ".5" * 110
        r = self.snmp("snmpget", deep)
        self.assertIn("No Such Instance", r.stdout)
        r = self.snmp("snmpgetnext", deep)
        self.assertIn(".%s.1.2.0 = INTEGER: 1" % A, r.stdout)
        self.stop_host(host)

    # --- traps ------------------------------------------------------------------------

    def test_three_traps_for_one_signal(self):
        self.trap_receiver()
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        host = self.start_host(wait_for="found IP address")
        self.event("set", "ExtAgentTestTrap")
        self.assertEqual(self.wait_traps(3), 3)
        with open(self.trap_out) as f:
            text = f.read()
        self.assertIn(".%s.1.4.0 = IpAddress: 10.1.2.3" % A, text)
        self.assertNotIn(".%s.1.6.0" % A, text)  # the Counter64 binding is dropped
        # SNMPv1 traps with the library's enterprise and its specific ids 1-3.
        self.assertEqual(re.findall(r"\t(\.[0-9.]+) Enterprise Specific Trap \((\d+)\) Uptime", text),
                         [("." + A + ".1", str(n)) for n in (1, 2, 3)], text)
        # The library reset its event: nothing more until the next signal.
        self.assertEqual(self.trap_count(1.0), 3)
        self.event("set", "ExtAgentTestTrap")
        self.assertEqual(self.wait_traps(6), 6)
        self.stop_host(host)

    def test_a_trap_event_without_trap_routine_is_not_served(self):
        self.list_library("NoTrap", "ExtAgentTestNoTrap.dll")
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        host = self.start_host(wait_for="found IP address")
        self.assertIn("a trap event without SnmpExtensionTrap is not waited for", self.debug_text())
        self.assertIn("ExtAgentHost: 2 views registered", self.debug_text())

        def cpu_ticks():
            with open("/proc/%d/stat" % host.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])

        # Its event stays set; a loop serving it would spin on a core.
        before = cpu_ticks()
        time.sleep(2)
        self.assertLess(cpu_ticks() - before, os.sysconf("SC_CLK_TCK"))
        self.assertEqual(self.value(A + ".1.1.0"), "42")
        self.assertEqual(self.value("1.3.6.1.4.1.32473.98.1.1.0"), "42")
        self.stop_host(host)

    def clock(self, *args):
        r = subprocess.run([os.path.join(BIN, "tvrclock")] + list(args), env=self.env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_an_unassigned_adapter_delays_the_main_loop_on_the_test_clock(self):
        self.adapters("0.0.0.0")
        self.trap_receiver()
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        self.clock("virtual")
        host = self.start_host(wait_for=None)
        # The sub-agent's start sleeps a moment before it makes its mailbox:
        # the clock moves in small steps until the first adapter check.
        deadline = time.monotonic() + 60
        while "WaitForIPAddress() loop 1" not in self.debug_text():
            self.assertLess(time.monotonic(), deadline, self.debug_text())
            self.clock("advance", "250")
            time.sleep(0.2)
        # Requests are served while the main thread waits for an address;
        # traps wait for the main loop.
        self.assertEqual(self.value(A + ".1.1.0"), "42")
        self.event("set", "ExtAgentTestTrap")
        self.assertEqual(self.trap_count(1.0), 0)
        self.clock("advance", "9000")
        self.wait_debug("WaitForIPAddress() loop 10")
        self.assertEqual(self.trap_count(0.5), 0)
        self.assertNotIn("No IP addr for unit", self.debug_text())
        self.clock("advance", "1000")
        self.wait_debug("DEZeveAdapter: WaitForIPAddress() No IP addr for unit")
        self.assertEqual(self.wait_traps(3), 3)
        self.clock("host")
        self.stop_host(host)

    def test_sigterm_during_the_adapter_wait_shuts_down_in_order(self):
        self.adapters("0.0.0.0")
        self.list_library("Test", "ExtAgentTestLib.dll")
        self.start_hub()
        host = self.start_host(wait_for="WaitForIPAddress() loop 1")
        self.stop_host(host)
        self.assertNotIn("No IP addr for unit", self.debug_text())
        self.assertNotIn("loop 10", self.debug_text())
        # Its registration went with it.
        self.assertIn("No Such Object", self.snmp("snmpget", A + ".1.1.0").stdout)

    # --- net-snmp as the master -----------------------------------------------------------

    def test_net_snmp_master_walks_the_same(self):
        if not os.path.exists(SNMPD):
            if os.environ.get("CI"):
                self.fail("snmpd missing")
            self.skipTest("snmpd missing")
        self.list_library("Test", "ExtAgentTestLib.dll")
        snmp_port = free_port()
        sock = os.path.join(self.root, "master.sock")
        conf = os.path.join(self.root, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("rocommunity public 127.0.0.1\nmaster agentx\n")
        self.spawn([SNMPD, "-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", "",
                    "-x", "unix:" + sock, "udp:127.0.0.1:%d" % snmp_port], env=None,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        bridge = self.spawn([os.path.join(BIN, "agentx-bridge"), "unix:" + sock], stdout=subprocess.PIPE, text=True)
        self.assertIn("agentx-bridge:", bridge.stdout.readline())
        host = self.start_host(EXTTEST_VIEWS="2")
        through_net_snmp = self.walk(port=snmp_port, community="public")
        self.stop_host(host)
        os.kill(bridge.pid, signal.SIGTERM)
        bridge.wait()
        bridge.stdout.close()
        self.start_hub()
        self.start_host(EXTTEST_VIEWS="2")
        through_hub = self.walk()
        self.assertEqual(len(through_hub), 14)
        self.assertEqual(through_hub, through_net_snmp)


if __name__ == "__main__":
    unittest.main(verbosity=2)
