#!/usr/bin/env python3
"""LampAgent and DeviceInfoAgent in ExtAgentHost behind SnmpHub, spoken to
by net-snmp's tools, with the real StatLampMgr and snmptrapd.

Each case runs in a fresh device root with the default registry script
imported (which lists both libraries for the host), a simulated adapter
10.1.2.3, and the agent on 127.0.0.1 and a free port. The tools are
required when CI is set (the cases fail instead of being skipped).
"""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "master", "hub", "tests"))

from hub_peer import BIN, HubPeerCase, free_port  # noqa: E402

LAMP = "1.3.6.1.4.1.32473.25.1"
INFO = "1.3.6.1.4.1.32473.25.2"
SYSTEM_LIGHT = r"HKLM\Software\Travenor\SystemLight"
PROBE = os.path.join(BIN, "..", "tests", "statlamp_probe")

LAMP_OBJECTS = [".1.1.0", ".1.2.0", ".2.1.1.1.1", ".2.1.1.2.1", ".2.1.1.3.1"]
INFO_OBJECTS = [".1.1.0", ".1.2.0", ".1.3.0", ".1.4.0", ".1.5.0", ".1.6.0", ".2.1.0", ".2.2.0"]


def dispatch_cases():
    """The dispatch table the in-process tests use, read from its header."""
    with open(os.path.join(HERE, "lamp_dispatch_cases.h")) as f:
        text = f.read()
    pattern = r'\{Request::(\w+), "([^"]*)", (\d+), "([^"]*)", "([^"]*)"\}'
    return [(m[0], m[1], int(m[2]), m[3], m[4]) for m in re.findall(pattern, text)]


def parse_line(line):
    """'.1.3... = TYPE: value' -> (name, type, value)."""
    name, _, rest = line.partition(" = ")
    kind, _, value = rest.partition(": ")
    return name.strip(), kind.strip(), value.strip()


class ExtAgents(HubPeerCase):
    TOOLS = ["snmpget", "snmpgetnext", "snmpwalk", "snmpset", "snmptrapd", "ss"]
    ROOT_PREFIX = "extagents-"

    def setUp(self):
        super().setUp()
        self.reg("import", os.path.join(BIN, "..", "rom", "KVZ.REG"))
        self.reg("set", r"HKLM\Software\Travenor\OSBuildInfo", "Version", "sz", "MR42 4.20.17")
        os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
        with open(os.path.join(self.root, "sim", "device.ini"), "w") as f:
            f.write("SerialNumber=SN0123456789\nHardwareConfiguration=IMG+WLAN\nOSVersion=4.20\n"
                    "Adapter1=PCI\\ENET1\nAdapter1IpAddress=10.1.2.3\nAdapter1IpMask=255.0.0.0\n")
        r = subprocess.run([os.path.join(BIN, "tvrregsvr"), "tvrxmldom.dll"], env=self.env, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.lamp_port = free_port(socket.SOCK_STREAM)
        self.reg("set", SYSTEM_LIGHT, "ListenPort", "dword", str(self.lamp_port))
        self.manager = None

    def tearDown(self):
        if self.manager is not None and self.manager.poll() is None:
            os.kill(self.manager.pid, signal.SIGCONT)
        super().tearDown()

    # --- the pieces -------------------------------------------------------

    def snmp(self, tool, *rest, version="-v2c", community="rovame", timeout="6"):
        cmd = [tool, "-m", "", "-On", "-t", timeout, "-r", "0", version, "-c", community,
               "127.0.0.1:%d" % self.port] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)

    def lamp_probe(self, *args):
        r = subprocess.run([PROBE] + list(args), env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout.split()

    def wait_tcp(self, port, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if (":%d " % port) in subprocess.run(["ss", "-tln"], capture_output=True, text=True).stdout:
                return
            time.sleep(0.05)
        self.fail("nothing listens on %d" % port)

    def run_manager(self):
        self.manager = self.spawn([os.path.join(BIN, "StatLampMgr")], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.wait_tcp(self.lamp_port)

    def stop_manager(self):
        subprocess.run([os.path.join(BIN, "StatLampMgr"), "-s"], env=self.env, timeout=30)
        self.assertEqual(self.manager.wait(30), 0)
        self.manager = None

    def start_manager(self):
        """The manager with one rule App/A between the states Off and On: the
        light is off until A is TRUE. The ordered list is read at start."""
        self.run_manager()
        self.assertEqual(self.lamp_probe(
            "add", '<Rule ApplicationName="App" RuleName="A" RuleType="BOOLEAN"/>',
            "states", '<StateList><State StateName="Off" LightValue="0"/>'
                      '<State StateName="On" LightValue="255"/></StateList>',
            "order", '<RuleList><Rule ApplicationName="SystemLight" RuleName="Off" RuleType="StateChange"/>'
                     '<Rule ApplicationName="App" RuleName="A" RuleType="BOOLEAN"/>'
                     '<Rule ApplicationName="SystemLight" RuleName="On" RuleType="StateChange"/></RuleList>'),
            ["0", "0", "0"])
        self.stop_manager()
        self.run_manager()

    def start_host(self, env=None):
        host = self.spawn([os.path.join(BIN, "ExtAgentHost")], env=env or self.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            r = self.snmp("snmpget", "-t", "0.5", INFO + ".1.1.0")
            if r.returncode == 0 and "STRING" in r.stdout:
                return host
            self.assertIsNone(host.poll(), "ExtAgentHost ended")
            time.sleep(0.1)
        self.fail("ExtAgentHost's views do not answer")

    def start_all(self):
        self.start_hub()
        self.start_manager()
        return self.start_host()

    def getnext(self, name, version="-v2c"):
        r = self.snmp("snmpgetnext", name, version=version)
        return r.returncode, r.stdout.strip(), r.stderr.strip()

    # --- the cases --------------------------------------------------------

    def test_a_walk_of_both_views_returns_the_thirteen_objects_in_order(self):
        self.start_all()
        r = self.snmp("snmpwalk", "1.3.6.1.4.1.32473.25")
        self.assertEqual(r.returncode, 0, r.stderr)
        # The walk ends at the end of the agent's tree.
        lines = [l for l in r.stdout.splitlines() if "No more variables" not in l]
        names = [parse_line(l)[0] for l in lines]
        self.assertEqual(names, ["." + LAMP + o for o in LAMP_OBJECTS] + ["." + INFO + o for o in INFO_OBJECTS],
                         r.stdout)
        self.assertNotIn("Error", r.stderr + r.stdout)
        self.assertEqual(parse_line(lines[0])[1:], ("STRING", '"1.0"'))
        self.assertEqual(parse_line(lines[1])[1:], ("INTEGER", "2"))
        self.assertEqual(parse_line(lines[12])[1:], ("IpAddress", "10.1.2.3"))

    def test_the_dispatch_table_through_snmpgetnext_and_snmpget(self):
        self.start_all()
        for request, name, status, answered, kind in dispatch_cases():
            full = LAMP + name
            with self.subTest(request=request, name=name):
                if request == "GetNext":
                    code, out, err = self.getnext(full)
                    self.assertEqual(code, 0, err)
                    got, got_kind, _ = parse_line(out)
                    if answered == "END":
                        # Past the view the master goes on into the next one.
                        self.assertEqual(got, "." + INFO + ".1.1.0")
                        continue
                    self.assertEqual((got, got_kind), ("." + LAMP + answered, kind), out)
                elif request == "Get":
                    r = self.snmp("snmpget", full)
                    if status == 0:
                        got, got_kind, _ = parse_line(r.stdout.strip())
                        self.assertEqual((got, got_kind), ("." + full, kind), r.stdout)
                    else:
                        self.assert_no_value(full)
                elif status == 4:
                    self.assert_set_refused(full)
                else:
                    self.assert_set_refused(full, reasons=("noSuchName", None))

    def test_mode_missing_rows_and_a_set(self):
        self.start_all()
        r = self.snmp("snmpget", "-Oqv", LAMP + ".2.1.1.2.1")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "1"), r.stderr)
        for row in (".2.1.1.2.0", ".2.1.1.2.2"):
            self.assert_no_value(LAMP + row)
        for name in (LAMP + ".2.1.1.2.1", INFO + ".1.1.0"):
            self.assert_set_refused(name)
        r = self.snmp("snmpget", "-Oqv", LAMP + ".2.1.1.2.1", INFO + ".1.1.0")
        self.assertEqual(r.stdout.split(), ["1", '"1.0"'])

    def assert_no_value(self, name):
        """A get of a name that is no instance: noSuchInstance (v2c), noSuchName (v1)."""
        v2 = self.snmp("snmpget", name)
        self.assertEqual(v2.stdout.strip(), ".%s = No Such Instance currently exists at this OID" % name,
                         v2.stdout + v2.stderr)
        self.assertNotIn("noSuchName", v2.stderr)
        v1 = self.snmp("snmpget", name, version="-v1")
        self.assertIn("noSuchName", v1.stdout + v1.stderr)
        self.assertIn("Failed object: ." + name, v1.stderr)

    def assert_set_refused(self, name, reasons=("readOnly", "notWritable")):
        """A SET fails at the library's test with its status (v1, v2c),
        naming the binding, and changes nothing."""
        before = self.snmp("snmpget", name).stdout
        for version, reason in zip(("-v1", "-v2c"), reasons):
            r = self.snmp("snmpset", name, "i", "1", community="gulbest", version=version)
            self.assertNotEqual(r.returncode, 0, r.stdout)
            if reason is not None:
                self.assertIn(reason, r.stderr)
            self.assertIn("Failed object: ." + name, r.stderr)
        self.assertEqual(self.snmp("snmpget", name).stdout, before)

    def test_a_light_change_sends_one_trap_whose_tick_reads_back(self):
        self.trap_receiver()
        self.start_all()
        self.start_hub_traps_settled()
        before = self.traps()
        self.assertEqual(self.lamp_probe("value", '<Rule ApplicationName="App" RuleName="A" Value="TRUE"/>'), ["0"])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(self.traps()) <= len(before):
            time.sleep(0.1)
        time.sleep(1.0)
        after = self.traps()
        self.assertEqual(len(after), len(before) + 1, "\n\n".join(after))
        trap = after[-1]
        # A v1 trap with the library's enterprise .25.1, enterprise-specific
        # (generic 6), specific 1.
        self.assertIn("SNMP v1", trap)
        self.assertRegex(trap, r"\t\.1\.3\.6\.1\.4\.1\.32473\.25\.1 Enterprise Specific Trap \(1\) Uptime")
        bindings = re.findall(r"(\.1\.3\.6\.1\.4\.1\.32473\.25\.1\.[0-9.]+) = (\w+): ([^\t\n]*)", trap)
        self.assertEqual([b[0] for b in bindings],
                         ["." + LAMP + s for s in (".1.1.0", ".2.1.1.1.0", ".2.1.1.2.0", ".2.1.1.3.0")], trap)
        self.assertEqual(bindings[2][1:], ("INTEGER", "3"))
        self.assertEqual(bindings[1][1], "Timeticks")
        # The agent reset the manager's trap event after its trap.
        r = subprocess.run([os.path.join(BIN, "tvrevent"), "wait", "StatLampTrapEvent", "0"], env=self.env,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        stamp = re.search(r"\((\d+)\)", bindings[1][2]).group(1)
        r = self.snmp("snmpget", LAMP + ".2.1.1.1.1")
        self.assertEqual(re.search(r"\((\d+)\)", r.stdout).group(1), stamp, r.stdout)
        r = self.snmp("snmpget", "-Oqv", LAMP + ".2.1.1.2.1")
        self.assertEqual(r.stdout.strip(), "3")

    def test_a_manager_that_stops_answering_gives_generr_and_device_info_still_answers(self):
        self.start_all()
        os.kill(self.manager.pid, signal.SIGSTOP)
        r = self.snmp("snmpget", LAMP + ".2.1.1.2.1")
        self.assertIn("genErr", r.stdout + r.stderr)
        # The one request thread is free again at once.
        r = self.snmp("snmpget", "-t", "1", INFO + ".1.2.0", LAMP + ".1.1.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('STRING: "MR42"', r.stdout)
        os.kill(self.manager.pid, signal.SIGCONT)
        r = self.snmp("snmpget", "-Oqv", LAMP + ".2.1.1.2.1")
        self.assertEqual(r.stdout.strip(), "1", r.stderr)

    def test_without_the_manager_the_host_serves_device_info_alone(self):
        self.start_hub()
        clock = os.path.join(BIN, "tvrclock")
        subprocess.run([clock, "virtual"], env=self.env, check=True, capture_output=True, timeout=30)
        host = self.spawn([os.path.join(BIN, "ExtAgentHost")], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        # LampAgent's initialisation waits 30 s on the device's clock for
        # the manager's answer. The clock steps on in small advances (the
        # master's and the host's own timed waits come due on the way) until
        # that wait shows, then it is advanced through.
        pattern = re.compile(r"(\d+) ms left \(timeout %d ms\)" % 30000)
        found = None
        for _ in range(400):
            status = subprocess.run([clock, "status"], env=self.env, capture_output=True, text=True).stdout
            found = pattern.search(status)
            if found:
                break
            subprocess.run([clock, "advance", "100"], env=self.env, capture_output=True, timeout=60)
            time.sleep(0.02)
        self.assertIsNotNone(found, status)
        r = self.snmp("snmpget", "-t", "1", INFO + ".1.1.0")
        self.assertNotIn("STRING", r.stdout)
        subprocess.run([clock, "advance", found.group(1)], env=self.env, check=True, capture_output=True, timeout=60)
        subprocess.run([clock, "host"], env=self.env, check=True, capture_output=True, timeout=30)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            r = self.snmp("snmpget", "-t", "1", INFO + ".1.1.0")
            if "STRING" in r.stdout:
                break
            time.sleep(0.1)
        self.assertIn('STRING: "1.0"', r.stdout)
        self.assertIsNone(host.poll())
        r = self.snmp("snmpget", LAMP + ".1.1.0")
        self.assertIn("No Such Object", r.stdout, r.stderr)

    def test_device_info_texts_are_those_that_paltool_shows(self):
        self.start_hub()
        self.start_host()
        shown = subprocess.run([os.path.join(BIN, "paltool"), "sysinfo"], env=self.env, capture_output=True,
                               text=True, timeout=30).stdout

        def field(label):
            return re.search(re.escape(label) + r"\s+(.*)", shown).group(1).strip()

        r = self.snmp("snmpget", "-Oqv", *[INFO + o for o in INFO_OBJECTS])
        self.assertEqual(r.returncode, 0, r.stderr)
        values = [v.strip('"') for v in r.stdout.splitlines()]
        os_first, os_second = field("operating system:").split(" ", 1)
        self.assertEqual(values, ["1.0", field("model:"), field("hardware configuration:"), field("firmware version:"),
                                  os_first, os_second, field("serial number:"), "10.1.2.3"])
        self.assertEqual(values[1:7], ["MR42", "IMG+WLAN", "MR42 4.20.17", "WINCE", "4.20", "SN0123456789"])

    # --- traps ------------------------------------------------------------

    def traps(self):
        """The traps snmptrapd wrote so far, one text each."""
        with open(self.trap_out) as f:
            text = f.read()
        return [t for t in re.split(r"\n(?=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )", text) if "32473.25.1" in t]

    def start_hub_traps_settled(self):
        """The manager's first evaluation leaves its trap event set, so the
        host sends one trap as it starts; waits until the count holds."""
        last, steady = -1, 0
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and steady < 10:
            n = len(self.traps())
            steady = steady + 1 if n == last else 0
            last = n
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
