#!/usr/bin/env python3
"""The Unit sub-agent in its test host behind SnmpHub, asked by net-snmp's
tools. Each case runs in a fresh device root on 127.0.0.1 and a free port;
the tools are required when CI is set (the cases fail instead of being
skipped). net-snmp's tools would resend into the one-transaction sub-agent
after their default second, so every call waits 10 s without retries.
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "snmp", "master", "hub", "tests"))
from hub_peer import BIN, HubPeerCase  # noqa: E402

E = "1.3.6.1.4.1.32473"
SERIAL = r"HKLM\Software\Travenor\WQS\SerialPort\2"


def col(k):
    return "%s.10.7.3.2.1.%d.2" % (E, k)


def oid_key(line):
    return [int(x) for x in line.split(" ", 1)[0].strip(".").split(".")]


class UnitSubAgentPeer(HubPeerCase):
    TOOLS = ["snmpget", "snmpset", "snmpwalk", "snmpgetnext", "snmptrapd", "ss"]
    ROOT_PREFIX = "unit-sa-"

    def setUp(self):
        super().setUp()
        timeouts = r"HKLM\System\CurrentControlSet\Control\Power\Timeouts"
        for name, value in (("BattSystemIdle", 60), ("BattUserIdle", 48), ("BattSuspend", 60)):
            self.reg("set", timeouts, name, "dword", str(value))
        self.reg("set", r"HKCU\ControlPanel\BackLight", "BatteryTimeout", "dword", "30")
        self.reg("set", r"HKLM\HARDWARE\DEVICEMAP\KEYBD", "Type", "dword", "3")
        for name in ("Baud", "Parity", "DataBits", "StopBits", "FlowControl", "RxBuffer", "TxBuffer", "Protocol",
                     "ReaderCmd", "LRC", "Handshake", "Timeout"):
            self.reg("set", SERIAL, name, "dword", "0")
        self.reg("set", SERIAL, "Baud", "dword", "7")
        for name, byte in (("SOM", "01"), ("EOM1", "0d"), ("EOM2", "0a"), ("XON", "11"), ("XOFF", "13")):
            self.reg("set", SERIAL, name, "binary", byte)

    def snmp(self, tool, *rest, community="rovame"):
        cmd = [tool, "-m", "", "-On", "-t", "10", "-r", "0", "-v2c", "-c", community,
               "127.0.0.1:%d" % self.port] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)

    def staged_install(self):
        """An install whose platform library lacks most functions."""
        staged = tempfile.mkdtemp(prefix="unit-sa-install-")
        self.addCleanup(shutil.rmtree, staged, True)
        real = os.path.dirname(os.path.abspath(BIN))
        for sub in ("bin", "lib", "rom"):
            src = os.path.join(real, sub)
            if sub == "rom":
                if os.path.isdir(src):
                    os.symlink(src, os.path.join(staged, sub))
                continue
            os.makedirs(os.path.join(staged, sub))
            for name in os.listdir(src):
                os.symlink(os.path.join(src, name), os.path.join(staged, sub, name))
        pal = os.path.join(staged, "lib", "TVRKVZPAL.so")
        os.remove(pal)
        os.symlink(os.path.join(real, "lib", "unit_partial_pal.so"), pal)
        return staged

    def start(self, bits_per_pixel=None, install=None):
        if bits_per_pixel is not None:
            os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
            with open(os.path.join(self.root, "sim", "device.ini"), "w") as f:
                f.write("BitsPerPixel=%d\n" % bits_per_pixel)
        self.start_hub(stdout=subprocess.DEVNULL)
        env = dict(self.env, TVR_INSTALL_DIR=install) if install else self.env
        host = self.spawn([os.path.join(BIN, "unit-subagent-host")], env=env, stdout=subprocess.PIPE, text=True)
        self.assertEqual(host.stdout.readline().strip(), "started 0")
        return host

    def value(self, oid):
        r = self.snmp("snmpget", "-Oqv", oid)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def set_status(self, *bindings):
        """'ok' or the error reason net-snmp reports for the set."""
        r = self.snmp("snmpset", *bindings, community="gulbest")
        if r.returncode == 0:
            return "ok"
        out = r.stderr + r.stdout
        for reason in ("wrongLength", "wrongValue", "wrongType", "genErr", "resourceUnavailable", "notWritable",
                       "undoFailed", "noSuchName", "noCreation", "inconsistentValue", "commitFailed"):
            if reason in out:
                return reason
        return out

    def journal(self, name):
        path = os.path.join(self.root, "sim", name + ".journal")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split("\n")

    def test_walks_and_lookups(self):
        self.start()
        r = self.snmp("snmpgetnext", E + ".15.13", E + ".15.13.3.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith(".%s.15.13.1.0 = INTEGER: 30" % E), lines)
        self.assertTrue(lines[1].startswith(".%s.15.13.4.0 = INTEGER: 0" % E), lines)  # the heater
        r = self.snmp("snmpget", E + ".10.7.3.2.1.2.1", E + ".10.7.3.2.1.2.2")
        self.assertIn("No Such Instance", r.stdout.splitlines()[0])
        self.assertIn("INTEGER: 7", r.stdout.splitlines()[1])
        expected = {"15.11": 3, "15.12": 3, "15.13": 4, "15.501": 5, "10.7.3": 18}
        for group, count in expected.items():
            r = self.snmp("snmpwalk", E + "." + group)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = [l for l in r.stdout.splitlines() if l.startswith(".") and "No more variables" not in l]
            keys = [oid_key(l) for l in lines]
            self.assertEqual(len(keys), count, r.stdout)
            self.assertTrue(all(a < b for a, b in zip(keys, keys[1:])), r.stdout)
        self.assertEqual(self.value(E + ".15.3.1.3.0"), "2")

    def test_date_beeper_and_keypad(self):
        self.start()
        self.assertEqual(self.set_status(E + ".15.11.1.0", "s", "20040229130500"), "ok")
        self.assertTrue(self.value(E + ".15.11.1.0").strip('"').startswith("200402291305"))
        clock = subprocess.run([os.path.join(BIN, "tvrclock"), "status"], env=self.env, capture_output=True,
                               text=True, timeout=30).stdout
        self.assertIn("2004", clock)
        self.assertNotEqual(datetime.datetime.now().year, 2004)  # the host's clock is its own
        cases = [
            ((E + ".15.11.1.0", "s", "2004022913050"), "wrongLength"),
            ((E + ".15.11.1.0", "s", "2004-02-29"), "wrongLength"),
            ((E + ".15.501.2.1.0", "s", "2004-022"), "wrongValue"),
            ((E + ".15.501.2.1.0", "s", "20041329"), "wrongValue"),
            ((E + ".15.11.1.0", "i", "20040229"), "wrongType"),
            ((E + ".15.12.1.0", "i", "3"), "wrongValue"),
            ((E + ".15.12.1.0", "i", "65536"), "ok"),
            ((E + ".15.12.3.0", "i", "-1"), "wrongValue"),
            ((E + ".15.3.1.3.0", "i", "5"), "genErr"),
            ((E + ".15.3.1.3.0", "i", "8"), "ok"),
            ((E + ".15.11.3.0", "i", "9"), "wrongValue"),
            ((E + ".15.12.2.0", "i", "2"), "ok"),
        ]
        for binding, status in cases:
            self.assertEqual(self.set_status(*binding), status, binding)
        self.assertEqual(self.value(E + ".15.3.1.3.0"), "1")
        self.assertEqual(self.set_status(E + ".15.3.1.3.0", "i", "9"), "ok")
        self.assertEqual(self.value(E + ".15.3.1.3.0"), "2")
        state = subprocess.run([os.path.join(BIN, "paltool"), "state"], env=self.env, capture_output=True,
                               text=True, timeout=30).stdout
        self.assertIn("beeper: volume 2", state)

    def test_display_and_batteries(self):
        self.start(bits_per_pixel=16)
        self.assertEqual(self.value(E + ".15.501.4.1.0"), "0")  # no BacklightMaxLevel
        self.assertEqual(self.set_status(E + ".15.501.4.1.0", "i", "2"), "wrongValue")
        self.assertEqual(self.set_status(E + ".15.501.4.1.0", "i", "1"), "ok")
        self.assertIn("escape 100043 level 1", self.journal("display"))
        for flag, percent, text in ((8, 100, "Charging - 99%"), (255, 255, "No information"), (1, 85, "Good - 85%")):
            subprocess.run([os.path.join(BIN, "paltool"), "battery", str(flag), str(percent)], env=self.env,
                           check=True, timeout=30)
            self.assertEqual(self.value(E + ".15.501.5.1.0"), '"%s"' % text)
        self.assertEqual(self.set_status(E + ".15.501.5.1.0", "s", "x"), "notWritable")
        self.assertEqual(self.set_status(E + ".15.13.1.0", "i", "15"), "wrongValue")
        # Contrast 6, then a second binding refused at its set: the undo gives
        # back the contrast from before.
        before = self.value(E + ".15.13.3.0")
        self.assertEqual(self.set_status(E + ".15.13.3.0", "i", "6", E + ".15.12.1.0", "i", "3"), "wrongValue")
        self.assertEqual(self.value(E + ".15.13.3.0"), before)

    def test_a_refused_second_binding_is_undone_through_the_master(self):
        # The master's packet trace shows the round: the set of both, then
        # the undo of the first after the second failed.
        self.reg("set", r"HKLM\SOFTWARE\Travenor\SNMP\SYSTEM", "trace", "dword", "1")
        self.start()
        before = self.value(E + ".15.13.3.0")
        self.assertNotEqual(before, "7")
        self.assertEqual(self.set_status(E + ".15.13.3.0", "i", "7", E + ".15.12.1.0", "i", "3"), "wrongValue")
        self.assertEqual(self.value(E + ".15.13.3.0"), before)
        with open(os.path.join(self.root, "fs", "snmp.trc"), errors="replace") as f:
            trace = f.read()
        for pdu in ("TestSet", "CommitSet", "UndoSet", "CleanupSet"):
            self.assertIn(pdu, trace)
        self.assertLess(trace.rindex("CommitSet"), trace.rindex("UndoSet"))

    def test_mono_screen(self):
        self.start(bits_per_pixel=8)
        self.assertEqual(self.value(E + ".15.501.4.1.0"), "9")
        self.assertEqual(self.set_status(E + ".15.501.4.1.0", "i", "1"), "ok")
        self.assertFalse([l for l in self.journal("display") if "100043" in l])

    def test_a_platform_library_that_lacks_functions(self):
        self.start(install=self.staged_install())
        # No heater at start: its cell is missing and the walk leaves the group.
        r = self.snmp("snmpgetnext", E + ".15.13.3.0")
        self.assertTrue(r.stdout.startswith(".%s.15.501.2.1.0 = STRING" % E), r.stdout)
        r = self.snmp("snmpget", E + ".15.13.4.0", E + ".15.13.1.0")
        self.assertIn("No Such Object", r.stdout.splitlines()[0])
        self.assertIn("resourceUnavailable", self.snmp("snmpget", E + ".15.13.1.0").stderr)
        self.assertIn("resourceUnavailable", self.snmp("snmpget", E + ".15.3.1.3.0").stderr)
        self.assertEqual(self.value(E + ".15.12.3.0"), "4")
        self.assertEqual(self.value(E + ".15.12.1.0"), "0")
        # A key click the platform cannot take is a failed set.
        self.assertEqual(self.set_status(E + ".15.12.1.0", "i", "1"), "genErr")
        self.assertEqual(self.set_status(E + ".15.12.3.0", "i", "5"), "genErr")
        self.assertEqual(self.set_status(E + ".15.13.3.0", "i", "5"), "resourceUnavailable")
        self.assertEqual(self.set_status(E + ".15.12.2.0", "i", "1"), "ok")  # results not looked at

    def test_serial_settings(self):
        self.start()
        cases = [
            ((col(2), "i", "11"), "wrongValue", ("Baud", "7")),
            ((col(2), "i", "3"), "ok", ("Baud", "3")),
            ((col(4), "i", "9"), "genErr", ("DataBits", "0")),
            ((col(13), "s", r"\x02"), "ok", ("SOM", "02")),
            ((col(13), "s", r"\x11"), "wrongValue", ("SOM", "02")),
            ((col(18), "s", r"\x11"), "ok", ("XON", "11")),
            ((col(13), "s", r"\r"), "resourceUnavailable", ("SOM", "02")),  # equal to EOM1
            ((col(12), "s", r"\x02"), "wrongValue", ("EOM2", "0a")),  # equal to SOM
            ((col(13), "s", r"\xFF"), "ok", ("SOM", "ff")),
            ((col(18), "s", r"\xFF"), "wrongValue", ("XON", "11")),
            ((col(11), "s", ""), "ok", ("EOM1", "00")),
            ((col(13), "i", "2"), "wrongType", ("SOM", "ff")),
        ]
        for binding, status, (name, stored) in cases:
            self.assertEqual(self.set_status(*binding), status, binding)
            self.assertEqual(self.reg("get", SERIAL, name).strip().lower(), stored, binding)
        self.reg("set", SERIAL, "SOM", "binary", "02")
        self.assertEqual(self.value(col(13)), r'"\\x02"')  # net-snmp doubles the backslash
        self.assertEqual(self.value(col(11)), '""')
        # Two serial settings, the second refused: the first is undone.
        self.assertEqual(self.set_status(col(3), "i", "2", col(5), "i", "3"), "wrongValue")
        self.assertEqual(self.value(col(3)), "0")
        # No key: 13, and the key is never made.
        self.reg("delete", SERIAL)
        self.assertIn("resourceUnavailable", self.set_status(col(2), "i", "3"))
        r = self.snmp("snmpget", col(2))
        self.assertIn("resourceUnavailable", r.stderr + r.stdout)
        r = subprocess.run([os.path.join(BIN, "regtool"), "get", SERIAL, "Baud"], env=self.env, capture_output=True,
                           text=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
