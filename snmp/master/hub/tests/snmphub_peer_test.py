#!/usr/bin/env python3
"""SnmpHub against net-snmp's tools and snmptrapd as real peers.

Each case runs the agent in a fresh device root, listening on 127.0.0.1 and
a free port. The tools are required when CI is set (the cases fail instead
of being skipped).
"""
import os
import signal
import socket
import subprocess
import time
import unittest

from hub_peer import BIN, SECURITY, SYSTEM, TRAPS, HubPeerCase, wait_listening


def hexbytes(data):
    return ["%02x" % b for b in data]


class Hub(HubPeerCase):
    TOOLS = ["snmpget", "snmpwalk", "snmpset", "snmptrapd", "ss"]

    def start(self, extra_env=None):
        self.hub = self.start_hub(extra_env)

    def start_refusing(self):
        # The agent answers nothing from this client: wait for its socket.
        self.hub = self.spawn([os.path.join(BIN, "SnmpHub")])
        if not wait_listening(self.port):
            self.fail("SnmpHub does not listen")
        time.sleep(0.2)

    def stop(self):
        # The agent's stop thread makes the shutdown event once its socket is
        # bound, and a busy machine can run it late: `tvrevent set` only sets
        # an event that exists (exit 1 before), so it is tried again until the
        # agent ends (bounded).
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            r = subprocess.run([os.path.join(BIN, "tvrevent"), "set", "TVR_SNMP_MASTERSHUTDOWN_EVT"], env=self.env,
                               capture_output=True, text=True, timeout=30)
            self.assertIn(r.returncode, (0, 1), r.stderr)
            try:
                self.assertEqual(self.hub.wait(timeout=1 if r.returncode == 0 else 0.1), 0)
                return
            except subprocess.TimeoutExpired:
                pass
        self.fail("SnmpHub did not end on its shutdown event")

    def snmp(self, tool, version, c, community, *rest, client=None, timeout="1"):
        # Version and community, then the agent, then OIDs and values.
        cmd = [tool, "-m", "", "-On", "-t", timeout, "-r", "0"]
        if client:
            cmd.append("--clientaddr=" + client)
        cmd += [version, c, community, "127.0.0.1:%d" % self.port] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60)

    def get(self, oid, version="-v2c", community="rovame", client=None):
        return self.snmp("snmpget", version, "-c", community, oid, client=client)

    def traps(self, settle=1.0):
        time.sleep(settle)
        with open(self.trap_out) as f:
            return [l for l in f.read().splitlines() if "TRAP, SNMP v1" in l or "Trap (" in l]

    # --- request loop and system group -------------------------------------------------

    def test_empty_registry_answers_and_creates_the_keys(self):
        self.start()
        r = self.get("1.3.6.1.2.1.1.1.0", version="-v1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('.1.3.6.1.2.1.1.1.0 = STRING: "Travenor Vexo Terminal"', r.stdout)
        for key in (SYSTEM, SECURITY, TRAPS):
            self.assertIn("[" + key.replace("HKLM", "HKEY_LOCAL_MACHINE") + "]", self.reg("dump", key))
        walk = self.snmp("snmpwalk", "-v2c", "-c", "rovame", "1.3.6.1.2.1").stdout.splitlines()
        names = [l.split(" = ")[0] for l in walk]
        self.assertEqual(names[:6], [".1.3.6.1.2.1.1.%d.0" % i for i in range(1, 7)])
        self.assertEqual(names[6], ".1.3.6.1.2.1.11.1.0")
        self.assertEqual(names[names.index(".1.3.6.1.2.1.11.6.0") + 1], ".1.3.6.1.2.1.11.8.0")
        self.assertNotIn(".1.3.6.1.2.1.11.23.0", names)
        self.assertEqual(len(names), 36)
        self.stop()

    def test_system_texts_of_255_octets(self):
        self.start()
        oid = "1.3.6.1.2.1.1.4.0"
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", oid, "s", "x" * 255)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("x" * 255, self.reg("get", SYSTEM, "sysContact"))
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", oid, "s", "y" * 256)
        self.assertIn("wrongLength", r.stderr)
        r = self.snmp("snmpset", "-v1", "-c", "gulbest", oid, "s", "y" * 256)
        self.assertIn("badValue", r.stderr)
        r = self.snmp("snmpset", "-v1", "-c", "gulbest", "1.3.6.1.2.1.1.1.0", "s", "z")
        self.assertIn("noSuchName", r.stderr)
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", "1.3.6.1.2.1.1.1.0", "s", "z")
        self.assertIn("notWritable", r.stderr)
        # The read community cannot set.
        r = self.snmp("snmpset", "-v2c", "-c", "rovame", oid, "s", "q")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("x" * 255, self.get(oid).stdout)
        self.stop()

    def test_second_agent_and_bad_datagrams(self):
        self.start()
        # A second master in the same device root finds the running-lock held,
        # says so and ends with 3; the first one keeps answering.
        second = subprocess.run([os.path.join(BIN, "SnmpHub")], env=self.env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(second.returncode, 3, second.stderr)
        self.assertIn("another master agent runs in this device root", second.stderr)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(b"", ("127.0.0.1", self.port))
        s.sendto(b"\x30" + b"\x00" * 1499, ("127.0.0.1", self.port))
        s.sendto(os.urandom(200), ("127.0.0.1", self.port))  # enciphered garbage
        s.close()
        r = self.get("1.3.6.1.2.1.11.6.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(int(r.stdout.split("Counter32: ")[1]), 1)
        log = subprocess.Popen([os.path.join(BIN, "evtlog"), "--follow"], env=self.env, stdout=subprocess.PIPE,
                               text=True)
        time.sleep(0.3)
        self.stop()
        self.assertNotIn(":%d " % self.port, subprocess.run(["ss", "-uln"], capture_output=True, text=True).stdout)
        time.sleep(0.3)
        log.send_signal(signal.SIGTERM)
        out = log.communicate(timeout=10)[0]
        self.assertIn("0xC1950005", out)  # the loop's end: event 1203
        self.assertIn("0x000004B3", out)

    def test_sigterm_ends_the_agent(self):
        self.start()
        self.hub.send_signal(signal.SIGTERM)
        self.assertEqual(self.hub.wait(timeout=20), 0)

    # --- access control ------------------------------------------------------------------

    def test_source_list(self):
        self.reg("set", SECURITY, "IpEntry1", "binary", *hexbytes(b"127.0.0.2,255.255.255.255\0"))
        self.start()  # 127.0.0.1 passes any source rule
        self.assertEqual(self.get("1.3.6.1.2.1.1.1.0", client="127.0.0.2").returncode, 0)
        self.assertNotEqual(self.get("1.3.6.1.2.1.1.1.0", client="127.0.0.3").returncode, 0)
        self.stop()

    def test_write_encryption_drops_clear_sets(self):
        self.reg("set", SECURITY, "WRITEENCRYPTION", "dword", "1")
        self.start()
        self.assertEqual(self.get("1.3.6.1.2.1.1.1.0", client="127.0.0.2").returncode, 0)
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", "1.3.6.1.2.1.1.6.0", "s", "far", client="127.0.0.2")
        self.assertIn("Timeout", r.stderr)
        # From 127.0.0.1 the rule does not apply.
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", "1.3.6.1.2.1.1.6.0", "s", "near")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.stop()

    def test_corrupted_community_admits_nothing(self):
        # "rovame" and "gulbest" as stored, each with a wrong length byte.
        self.reg("set", SECURITY, "READCOMMUNITYNAME", "binary", "05", "88", "5e", "6c", "b4", "bc", "5d")
        self.reg("set", SECURITY, "WRITECOMMUNITYNAME", "binary", "09", "9d", "44", "76", "b7", "b4", "4b", "76")
        self.start_refusing()
        for community in ("rovame", "gulbest", ""):
            self.assertNotEqual(self.get("1.3.6.1.2.1.1.1.0", community=community).returncode, 0)
        r = self.snmp("snmpset", "-v2c", "-c", "", "1.3.6.1.2.1.1.6.0", "s", "x")
        self.assertNotEqual(r.returncode, 0)
        # The stored values are kept.
        self.assertIn('"READCOMMUNITYNAME"=hex:05,88', self.reg("dump", SECURITY))
        self.stop()

    def test_an_older_devices_secrets_move_and_a_lost_key_stops_the_agent(self):
        # "rovame" and "gulbest" as a device stored them before it had a key
        # of its own (under the build's storage key).
        old_read = ["06", "88", "5e", "6c", "b4", "bc", "5d"]
        self.reg("set", SECURITY, "READCOMMUNITYNAME", "binary", *old_read)
        self.reg("set", SECURITY, "WRITECOMMUNITYNAME", "binary", "07", "9d", "44", "76", "b7", "b4", "4b", "76")
        self.start()
        key_file = os.path.join(self.root, "secrets", "snmp-storage-key")
        self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)
        dump = self.reg("dump", SECURITY)
        self.assertIn('"STORAGEFORM"=dword:00000002', dump)
        self.assertNotIn("LEGACYSECRETS", dump)
        self.assertNotIn('"READCOMMUNITYNAME"=hex:' + ",".join(old_read), dump)
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", "1.3.6.1.2.1.1.6.0", "s", "moved")
        self.assertEqual(r.returncode, 0, r.stderr)
        # From the device itself the write community and the packet key are
        # there, but without their value.
        walk = self.snmp("snmpwalk", "-v2c", "-c", "rovame", "1.3.6.1.4.1.32473.10.5.1").stdout
        self.assertIn('.1.3.6.1.4.1.32473.10.5.1.3.0 = ""', walk)
        self.assertIn('.1.3.6.1.4.1.32473.10.5.1.6.0 = ""', walk)
        self.stop()
        # Without its key the agent cannot read the stored secrets: it says
        # so, ends with 4 and changes nothing.
        os.remove(key_file)
        dump = self.reg("dump", SECURITY)
        r = subprocess.run([os.path.join(BIN, "SnmpHub")], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("storage key", r.stderr)
        self.assertIn("missing", r.stderr)
        self.assertEqual(self.reg("dump", SECURITY), dump)
        self.assertFalse(os.path.exists(key_file))

    # --- configuration tables ------------------------------------------------------------

    def test_source_row_created_and_removed(self):
        self.start()
        base = "1.3.6.1.4.1.32473.10.5.1.1.1"
        args = ["%s.1.10.0.0.0" % base, "s", "10.0.0.0", "%s.3.10.0.0.0" % base, "i", "4"]
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"IpEntry1"=hex:' + ",".join(hexbytes(b"10.0.0.0,255.255.255.255\0"))[:40],
                      self.reg("dump", SECURITY).replace("\\\n  ", ""))
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", *args)
        self.assertIn("wrongValue", r.stderr)
        r = self.snmp("snmpset", "-v2c", "-c", "gulbest", "%s.3.10.0.0.0" % base, "i", "6")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("IpEntry1", self.reg("dump", SECURITY))
        self.stop()

    def test_trap_table_in_address_order(self):
        for n, (addr, port) in enumerate([("10.0.0.9", 1162), ("10.0.0.3", 2162), ("9.1.1.1", 3162)], 1):
            key = TRAPS + r"\TrapEntry%d" % n
            self.reg("set", key, "IpAddress", "sz", addr)
            self.reg("set", key, "Port", "dword", str(port))
        self.start()
        walk = self.snmp("snmpwalk", "-v2c", "-c", "rovame", "1.3.6.1.4.1.32473.10.5.2.1.1.1").stdout.splitlines()
        self.assertEqual([l.split('"')[1] for l in walk], ["9.1.1.1", "10.0.0.3", "10.0.0.9"])
        r = self.get("1.3.6.1.4.1.32473.10.5.2.1.1.2.10.0.0.3")
        self.assertIn("INTEGER: 2162", r.stdout)
        self.stop()

    # --- traps ----------------------------------------------------------------------------

    def test_cold_start_and_authentication_failure(self):
        self.trap_receiver()
        self.start()
        self.get("1.3.6.1.2.1.1.1.0", community="wrong")
        lines = self.traps()
        self.assertTrue(any(".1.3.6.1.4.1.32473.1.1.1 Cold Start Trap (0)" in l for l in lines), lines)
        self.assertTrue(any("Authentication Failure Trap (0)" in l for l in lines), lines)
        self.assertTrue(any("community trapcomm" in l for l in lines), lines)
        self.stop()

    def test_no_authentication_trap_when_disabled(self):
        self.trap_receiver()
        self.reg("set", TRAPS, "AuthenticationTrapStatus", "dword", "2")
        self.start()
        self.get("1.3.6.1.2.1.1.1.0", community="wrong")
        lines = self.traps()
        self.assertTrue(any("Cold Start Trap" in l for l in lines), lines)
        self.assertFalse(any("Authentication Failure" in l for l in lines), lines)
        self.stop()

    def test_burst_is_cut_at_the_threshold(self):
        self.trap_receiver()
        self.reg("set", TRAPS, "TrapThreshold", "dword", "3")
        self.start({"TVR_SNMPHUB_TRAP_BURST": "20"})
        lines = [l for l in self.traps(1.5) if "Cold Start Trap" in l]
        self.assertEqual(len(lines), 4)
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
