#!/usr/bin/env python3
"""SnmpHub serving sub-agents (tools/subagent-demo) to net-snmp's tools.

Each case runs the agent in a fresh device root on 127.0.0.1 and a free
port, with demo sub-agents in their own processes. The tools are required
when CI is set (the cases fail instead of being skipped).
"""
import os
import shutil
import signal
import subprocess
import time
import unittest

from hub_peer import BIN, HubPeerCase, free_port

SNMPD = "/usr/sbin/snmpd"
A = "1.3.6.1.4.1.32473.99"
B = "1.3.6.1.4.1.32473.98"


def oid_key(line):
    return [int(x) for x in line.split(" ", 1)[0].strip(".").split(".")]


class HubWithSubagents(HubPeerCase):
    TOOLS = ["snmpget", "snmpwalk", "snmpset", "snmpgetnext", "snmpbulkwalk", "snmptrapd", "ss"]
    ROOT_PREFIX = "snmphub-ax-"

    def snmp(self, tool, *rest, community="rovame", version="-v2c", timeout="6"):
        cmd = [tool, "-m", "", "-On", "-t", timeout, "-r", "0", version, "-c", community,
               "127.0.0.1:%d" % self.port] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)

    def start_hub(self, extra_env=None):
        return super().start_hub(extra_env, stdout=subprocess.DEVNULL)

    def start_demo(self, name, subtree, *extra):
        log = os.path.join(self.root, name + ".log")
        p = subprocess.Popen([os.path.join(BIN, "subagent-demo"), "--name", name, "--subtree", subtree,
                              "--log", log] + list(extra), env=self.env, stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        self.assertEqual(p.stdout.readline().strip(), "started 0")
        self.assertEqual(p.stdout.readline().strip(), "registered 0")
        return p

    def log_of(self, name):
        path = os.path.join(self.root, name + ".log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split()

    def value(self, oid):
        r = self.snmp("snmpget", "-Oqv", oid)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_walk_crosses_local_and_subagent_objects_in_order(self):
        self.start_hub()
        self.start_demo("demoA", A)
        self.start_demo("demoB", B)
        r = self.snmp("snmpwalk", "1.3.6.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stdout.splitlines() if l.startswith(".") and "No more variables" not in l]
        keys = [oid_key(l) for l in lines]
        self.assertEqual(keys, sorted(keys))
        self.assertEqual(len(set(map(tuple, keys))), len(keys))
        text = r.stdout
        self.assertIn(".1.3.6.1.2.1.1.1.0 = STRING", text)
        for base in (A, B):
            self.assertIn(".%s.1.0 = INTEGER: 42" % base, text)
            self.assertIn('.%s.3.1.2.3 = STRING: "row 3"' % base, text)
            # The table with text indexes.
            self.assertIn('.%s.4.1.1.1.97 = STRING: "a"' % base, text)
            self.assertIn(".%s.4.1.2.2.98.99 = INTEGER: 2" % base, text)
        # Local objects lie on both sides of the sub-agents.
        self.assertLess(text.index(".%s.1.0" % B), text.index(".%s.1.0" % A))
        bulk = self.snmp("snmpbulkwalk", "-Cr7", "1.3.6.1")
        # The same names in bulk form; the sub-agents' values equal too (the
        # agent's own counters and clock move between the walks).
        bulk_lines = [l for l in bulk.stdout.splitlines() if l.startswith(".") and "No more variables" not in l]
        self.assertEqual([oid_key(l) for l in bulk_lines], keys, bulk.stderr)
        sub = lambda ls: [l for l in ls if l.startswith("." + A) or l.startswith("." + B)]
        self.assertEqual(sub(bulk_lines), sub(lines))

    def test_missing_objects_and_instances(self):
        self.start_hub()
        self.start_demo("demoA", A)
        r = self.snmp("snmpget", A + ".1.0", A + ".3.1.1.9", A + ".7.0", "1.3.6.1.4.1.32473.97.1.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.splitlines()
        self.assertIn("INTEGER: 42", out[0])
        self.assertIn("No Such Instance", out[1])
        self.assertIn("No Such Object", out[2])
        self.assertIn("No Such Object", out[3])
        v1 = self.snmp("snmpget", A + ".1.0", A + ".7.0", version="-v1")
        self.assertIn("noSuchName", v1.stderr + v1.stdout)

    def test_sets_that_fail_late_leave_everything_as_it_was(self):
        self.start_hub()
        self.start_demo("demoA", A)
        self.start_demo("demoB", B, "--set-status", "10")
        # The second varbind is refused at commit: the first is undone.
        r = self.snmp("snmpset", A + ".2.0", "i", "5", B + ".2.0", "i", "6", community="gulbest")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("wrongValue", r.stderr + r.stdout)
        self.assertIn("UndoSet", self.log_of("demoA"))
        self.assertEqual(self.value(A + ".2.0"), "1")
        # A local object and two sub-agents, the last one failing.
        before = self.value("1.3.6.1.2.1.1.4.0")
        r = self.snmp("snmpset", "1.3.6.1.2.1.1.4.0", "s", "changed", A + ".2.0", "i", "7", B + ".2.0", "i", "8",
                      community="gulbest")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(self.value("1.3.6.1.2.1.1.4.0"), before)
        self.assertEqual(self.value(A + ".2.0"), "1")
        self.assertEqual(self.value(B + ".2.0"), "1")
        # And one that succeeds.
        r = self.snmp("snmpset", "1.3.6.1.2.1.1.4.0", "s", "set", A + ".2.0", "i", "9", community="gulbest")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.value(A + ".2.0"), "9")
        self.assertEqual(self.value("1.3.6.1.2.1.1.4.0"), '"set"')

    def test_a_restarted_or_killed_subagent_comes_back(self):
        self.start_hub()
        demo = self.start_demo("demoA", A, "--timeout", "1000")
        self.assertEqual(self.value(A + ".1.0"), "42")
        # Stopped in the middle: genErr after its time-out, others unaffected.
        os.kill(demo.pid, signal.SIGSTOP)
        r = self.snmp("snmpget", A + ".1.0")
        self.assertIn("genErr", r.stderr + r.stdout)
        self.assertEqual(self.value("1.3.6.1.2.1.1.3.0") != "", True)
        os.kill(demo.pid, signal.SIGKILL)
        demo.wait()
        # The next start says hello under the same name: its subtree is back.
        self.start_demo("demoA", A, "--timeout", "1000")
        self.assertEqual(self.value(A + ".1.0"), "42")

    def test_a_context_is_reached_through_its_community_suffix(self):
        # A sub-agent registering in the context "dev.1" is answered for
        # "rovame.dev.1" (and, by the context's prefix, "rovame.dev.7"),
        # not in the default context; an unknown context is refused.
        self.start_hub()
        self.start_demo("ctxdemo", A, "--context", "dev.1")
        for community in ("rovame.dev.1", "rovame.dev.7"):
            r = self.snmp("snmpget", "-Oqv", A + ".1.0", community=community)
            self.assertEqual(r.stdout.strip(), "42", community)
        walk = self.snmp("snmpwalk", A, community="rovame.dev.1").stdout
        self.assertIn(A + ".3.1.2.3 = STRING: \"row 3\"", walk)
        self.assertEqual(self.snmp("snmpset", A + ".2.0", "i", "5", community="gulbest.dev.1").returncode, 0)
        self.assertEqual(self.snmp("snmpget", "-Oqv", A + ".2.0", community="rovame.dev.1").stdout.strip(), "5")
        self.assertIn("No Such Object", self.snmp("snmpget", A + ".1.0").stdout)
        r = self.snmp("snmpget", A + ".1.0", community="rovame.other.1", timeout="1")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Timeout", r.stderr)

    def test_a_large_getnext_is_answered_whole(self):
        self.start_hub()
        self.start_demo("demoA", A)
        oids = ["%s.3.1.1.%d.%s" % (A, i % 3, ".".join(["1"] * 12)) for i in range(40)]
        r = self.snmp("snmpgetnext", *oids)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stdout.splitlines() if l.startswith(".")]
        self.assertEqual(len(lines), 40)
        self.assertIn("INTEGER: 1", lines[0])
        self.assertIn("INTEGER: 2", lines[1])

    def test_a_subagent_trap_reaches_snmptrapd_as_enterprise_specific(self):
        self.trap_receiver()
        self.start_hub()
        demo = self.start_demo("demoA", A)
        os.kill(demo.pid, signal.SIGUSR1)
        self.assertEqual(demo.stdout.readline().strip(), "trap 0")
        text = ""
        for _ in range(50):
            time.sleep(0.1)
            with open(self.trap_out) as f:
                text = f.read()
            if "Enterprise Specific" in text:
                break
        self.assertIn("Enterprise Specific Trap (1)", text)
        self.assertIn(".%s.1.0 = INTEGER: 42" % A, text)

    def test_a_load_over_three_subagents_loses_nothing(self):
        # 64 GETs outstanding, spread over three sub-agents by three load
        # generators at once: every one answered, every transport kept, and
        # the agent's memory the same after a second round as after the first.
        load = os.path.join(BIN, "snmpload")
        if not os.path.exists(load):
            self.skipTest("snmpload not built")
        # In a sanitizer build freed memory waits in AddressSanitizer's
        # quarantine and would count as growth: the hub runs without one.
        asan = ":".join(filter(None, [self.env.get("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS")),
                                      "quarantine_size_mb=0", "thread_local_quarantine_size_kb=0"]))
        hub = self.start_hub(extra_env={"ASAN_OPTIONS": asan})
        bases = [A, B, "1.3.6.1.4.1.32473.97"]
        for i, base in enumerate(bases):
            self.start_demo("load%d" % i, base)

        def rss():
            with open("/proc/%d/status" % hub.pid) as f:
                return int([l for l in f if l.startswith("VmRSS:")][0].split()[1])

        def round_of(count):
            # A round ends with its count of answers and losses; the load's
            # time limit (10 s by default, which a loaded two-core machine
            # overran with requests still in flight) only bounds it below
            # the wait for its end.
            runs = []
            for i, base in enumerate(bases):
                runs.append(subprocess.Popen([load, "--target", "127.0.0.1:%d" % self.port, "--version", "2c",
                                              "--community", "rovame", "--oid", base + ".3.1.2.%d" % (i + 1),
                                              "--outstanding", str([22, 21, 21][i]), "--count", str(count),
                                              "--seconds", "240"],
                                             stdout=subprocess.PIPE, text=True))
            for r in runs:
                out, _ = r.communicate(timeout=300)
                fields = dict(kv.split("=") for kv in out.split())
                self.assertEqual(fields["lost"], "0", out)
                self.assertEqual(fields["answered"], fields["requests"], out)

        round_of(3000)
        after_first = rss()
        round_of(6000)
        after_second = rss()
        self.assertLess(after_second - after_first, 2048, "kB of RSS grew")
        for i, base in enumerate(bases):
            self.assertEqual(self.value(base + ".3.1.2.%d" % (i + 1)), '"row %d"' % (i + 1))

    # --- net-snmp on the other side of the bridge ----------------------------------------

    def start_snmpd(self, *args):
        if not os.path.exists(SNMPD):
            if os.environ.get("CI"):
                self.fail("snmpd missing")
            self.skipTest("snmpd missing")
        conf = os.path.join(self.root, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\nmaster agentx\n")
        p = subprocess.Popen([SNMPD, "-f", "-Lo", "-C", "-c", conf, "-I", "-smux", "-M", "/nonexistent", "-m", ""] +
                             list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def start_bridge(self, *args):
        p = subprocess.Popen([os.path.join(BIN, "agentx-bridge")] + list(args), env=self.env, stdout=subprocess.PIPE,
                             text=True)
        self.procs.append(p)
        self.assertIn("agentx-bridge:", p.stdout.readline())
        return p

    def test_net_snmp_subagent_behind_the_hub(self):
        # snmpd as a sub-agent connects to the bridge, which carries it to
        # AGENTX_MASTER: its 1.3.6.1.4.1.2021 subtree and the interfaces
        # group walk through SnmpHub.
        self.start_hub()
        own_descr = self.value("1.3.6.1.2.1.1.1.0")
        sock = os.path.join(self.root, "axsub.sock")
        self.start_bridge("--listen", "--dump", os.path.join(self.root, "listen.dump"), "unix:" + sock)
        self.start_snmpd("-X", "-x", "unix:" + sock, "udp:127.0.0.1:%d" % free_port())
        lines = []
        for _ in range(100):
            r = self.snmp("snmpwalk", "1.3.6.1.4.1.2021")
            lines = [l for l in r.stdout.splitlines() if l.startswith(".1.3.6.1.4.1.2021")]
            if len(lines) > 20:
                break
            time.sleep(0.1)
        self.assertGreater(len(lines), 20)
        keys = [oid_key(l) for l in lines]
        self.assertEqual(keys, sorted(keys))
        self.assertEqual(len(set(map(tuple, keys))), len(keys))
        self.assertIn('.1.3.6.1.4.1.2021.10.1.2.1 = STRING: "Load-1"', r.stdout)
        bulk = self.snmp("snmpbulkwalk", "-Cr20", "1.3.6.1.4.1.2021.10")
        self.assertIn('.1.3.6.1.4.1.2021.10.1.2.3 = STRING: "Load-15"', bulk.stdout)
        ifnumber = self.value("1.3.6.1.2.1.2.1.0")
        self.assertGreater(int(ifnumber), 0)
        r = self.snmp("snmpget", "1.3.6.1.2.1.2.2.1.2.1")
        self.assertIn("STRING", r.stdout)
        # The hub's own objects are still its own: snmpd registers each
        # system object at the priority the hub's have, and is refused.
        self.assertEqual(self.value("1.3.6.1.4.1.2.2.1.1.1.0"), "8001")
        self.assertEqual(self.value("1.3.6.1.2.1.1.1.0"), own_descr)
        walk = self.snmp("snmpwalk", "1.3.6.1.2.1.1").stdout
        self.assertIn(own_descr, walk)
        # What the hub does not serve there comes from snmpd (sysORTable).
        self.assertIn(".1.3.6.1.2.1.1.9.1.", walk)
        # tshark reads both legs of the dump; only Responses carrying
        # bindings may be marked (tshark 4.0's AgentX dissector marks every
        # one of them, net-snmp's own too).
        if not shutil.which("text2pcap") or not shutil.which("tshark"):
            if os.environ.get("CI"):
                self.fail("text2pcap or tshark missing")
            return
        dump = os.path.join(self.root, "listen.dump")
        pcap = os.path.join(self.root, "listen.pcap")
        with open(dump) as f:
            pdus = sum(1 for l in f if l.strip() in ("I", "O"))
        r = subprocess.run(["text2pcap", "-q", "-D", "-T", "40000,705", dump, pcap], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run(["tshark", "-r", pcap, "-d", "tcp.port==705,agentx", "-T", "fields", "-e", "agentx.type",
                            "-e", "_ws.malformed"], capture_output=True, text=True, timeout=120)
        rows = [l.split("\t") for l in r.stdout.splitlines()]
        self.assertEqual(len(rows), pdus)
        types = set()
        for row in rows:
            row += [""] * (2 - len(row))
            types.add(row[0])
            if row[0] != "18":
                self.assertEqual(row[1], "", row)
        self.assertTrue({"1", "3", "5", "6", "18"} <= types, types)

    def test_walks_through_net_snmp_equal_walks_through_the_hub(self):
        # The same sub-agent, once behind net-snmp's master (through the
        # bridge) and once behind SnmpHub: the same values in the same order.
        def walks(port):
            out = {}
            for tool in ("snmpwalk", "snmpbulkwalk"):
                cmd = [tool, "-m", "", "-On", "-t", "6", "-r", "0", "-v2c", "-c", community, "127.0.0.1:%d" % port, A]
                r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                # What follows the subtree differs between the agents.
                out[tool] = [l for l in r.stdout.splitlines() if l.startswith(".") and "No more variables" not in l]
            return out

        community = "public"
        snmp_port = free_port()
        sock = os.path.join(self.root, "master.sock")
        conf_sock = "unix:" + sock
        self.start_snmpd("-x", conf_sock, "udp:127.0.0.1:%d" % snmp_port)
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        self.start_bridge(conf_sock)
        demo = self.start_demo("diff", A)
        through_net_snmp = walks(snmp_port)
        os.kill(demo.pid, signal.SIGTERM)
        demo.wait()
        bridge = self.procs[-2]
        os.kill(bridge.pid, signal.SIGTERM)
        bridge.wait()
        self.start_hub()
        self.start_demo("diff", A)
        community = "rovame"
        through_hub = walks(self.port)
        self.assertGreater(len(through_hub["snmpwalk"]), 10)
        self.assertEqual(through_hub, through_net_snmp)


if __name__ == "__main__":
    unittest.main(verbosity=2)
