#!/usr/bin/env python3
"""SnmpHub's secrets against a sender elsewhere on the network.

The agent runs inside a network namespace of the test's own (the device),
listening on every address; a second namespace joined to it by a veth pair
is the remote manager or intruder. net-snmp's tools send from there
directly; enciphered requests come from snmpload, which only sends to
127.0.0.0/8, through a socat relay in the remote namespace (the agent still
sees the remote address). Needs root and ip(8); when CI is set and the
namespaces cannot be made the cases fail instead of being skipped.
"""
import os
import shutil
import subprocess
import time
import unittest

from hub_peer import BIN, SECURITY, SYSTEM, HubPeerCase, free_port

WRITE_COMMUNITY = "1.3.6.1.4.1.32473.10.5.1.3.0"
PACKET_KEY = "1.3.6.1.4.1.32473.10.5.1.6.0"
SYS_CONTACT = "1.3.6.1.2.1.1.4.0"
BAD_COMMUNITY_USES = "1.3.6.1.2.1.11.5.0"
BAD_COMMUNITY_NAMES = "1.3.6.1.2.1.11.4.0"


class Remote(HubPeerCase):
    TOOLS = ["snmpget", "snmpset", "snmptrapd", "ss", "ip", "socat"]
    ROOT_PREFIX = "snmphub-remote-"

    def setUp(self):
        super().setUp()
        n = os.getpid() % 200 + 20
        self.device = "tvrhub%d" % os.getpid()
        self.remote = self.device + "r"
        self.device_address = "10.232.%d.1" % n
        self.remote_address = "10.232.%d.2" % n
        veth = "tvhb%d" % os.getpid()
        steps = [
            ["ip", "netns", "add", self.device],
            ["ip", "netns", "add", self.remote],
            ["ip", "link", "add", veth + "a", "netns", self.device, "type", "veth", "peer", "name", veth + "b",
             "netns", self.remote],
            ["ip", "-n", self.device, "addr", "add", self.device_address + "/30", "dev", veth + "a"],
            ["ip", "-n", self.remote, "addr", "add", self.remote_address + "/30", "dev", veth + "b"],
            ["ip", "-n", self.device, "link", "set", veth + "a", "up"],
            ["ip", "-n", self.remote, "link", "set", veth + "b", "up"],
            ["ip", "-n", self.device, "link", "set", "lo", "up"],
            ["ip", "-n", self.remote, "link", "set", "lo", "up"],
        ]
        for step in steps:
            r = subprocess.run(step, capture_output=True, text=True)
            if r.returncode != 0:
                self.drop_namespaces()
                if os.environ.get("CI"):
                    self.fail("cannot make the network namespaces (%s): %s" % (" ".join(step), r.stderr))
                self.skipTest("cannot make network namespaces: " + r.stderr.strip())
        self.reg("set", SYSTEM, "ListenAddress", "sz", "0.0.0.0")
        hub = self.spawn(["ip", "netns", "exec", self.device, os.path.join(BIN, "SnmpHub")])
        deadline = time.monotonic() + 60
        while self.local("snmpget", "rovame", "1.3.6.1.2.1.1.3.0", timeout="0.2").returncode != 0:
            self.assertIsNone(hub.poll(), "SnmpHub ended")
            self.assertLess(time.monotonic(), deadline, "SnmpHub does not answer")

    def tearDown(self):
        super().tearDown()
        self.drop_namespaces()

    def drop_namespaces(self):
        for ns in (getattr(self, "device", None), getattr(self, "remote", None)):
            if ns:
                subprocess.run(["ip", "netns", "del", ns], capture_output=True)

    def tool(self, netns, tool, community, *rest, address, timeout="1"):
        cmd = ["ip", "netns", "exec", netns, tool, "-m", "", "-On", "-t", timeout, "-r", "0", "-v2c", "-c", community,
               "%s:%d" % (address, self.port)] + list(rest)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60)

    def local(self, tool, community, *rest, timeout="1"):
        """A tool on the device itself, to 127.0.0.1."""
        return self.tool(self.device, tool, community, *rest, address="127.0.0.1", timeout=timeout)

    def from_afar(self, tool, community, *rest):
        return self.tool(self.remote, tool, community, *rest, address=self.device_address)

    def counter(self, oid):
        r = self.local("snmpget", "rovame", oid)
        self.assertEqual(r.returncode, 0, r.stderr)
        return int(r.stdout.split("Counter32: ")[1])

    def assert_secrets_without_value(self, community):
        """From the device itself the write community and the packet key
        are there, but their GET gives no value at all: nothing that a key
        built into the software (or any other) could decode."""
        r = self.local("snmpget", community, WRITE_COMMUNITY, PACKET_KEY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ['.%s = ""' % WRITE_COMMUNITY, '.%s = ""' % PACKET_KEY])

    def enciphered_from_afar(self, *extra, key="-", community="gulbest"):
        """snmpload in the remote namespace, its requests enciphered under the
        key ("-": the cipher's built-in one), through a relay to the device:
        the answers."""
        relay_port = free_port()
        relay = self.spawn(["ip", "netns", "exec", self.remote, "socat",
                            "UDP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % relay_port,
                            "UDP:%s:%d" % (self.device_address, self.port)])
        time.sleep(0.3)
        r = subprocess.run(["ip", "netns", "exec", self.remote, os.path.join(BIN, "snmpload"), "--target",
                            "127.0.0.1:%d" % relay_port, "--community", community, "--oid", WRITE_COMMUNITY,
                            "--encipher", key, "--count", "3", "--outstanding", "1", "--seconds", "5"] + list(extra),
                           capture_output=True, text=True, timeout=60)
        relay.kill()
        relay.wait()
        fields = dict(f.split("=", 1) for f in r.stdout.split() if "=" in f)
        self.assertIn("answered", fields, r.stdout + r.stderr)
        return int(fields["answered"])

    def test_the_built_in_secrets_give_a_remote_sender_nothing(self):
        # Reads work from afar with the read community.
        r = self.from_afar("snmpget", "rovame", "1.3.6.1.2.1.1.1.0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Travenor Vexo Terminal", r.stdout)
        # Enciphered under the built-in key: neither the write community
        # nor a change of it.
        self.assertEqual(self.enciphered_from_afar(), 0)
        self.assertEqual(self.enciphered_from_afar("--set", "stolen"), 0)
        self.assertNotIn("WRITECOMMUNITYNAME", self.reg("dump", SECURITY))
        # Nor in clear: the object is not there for a remote sender.
        r = self.from_afar("snmpget", "gulbest", WRITE_COMMUNITY)
        self.assertIn("No Such Object", r.stdout)
        # A clear SET with the built-in write community is refused and
        # counted as a bad use of a community.
        before = self.counter(BAD_COMMUNITY_USES)
        r = self.from_afar("snmpset", "gulbest", SYS_CONTACT, "s", "intruder")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertEqual(self.counter(BAD_COMMUNITY_USES), before + 1)
        self.assertNotIn("intruder", self.local("snmpget", "rovame", SYS_CONTACT).stdout)
        # From the device itself the built-in community still writes.
        r = self.local("snmpset", "gulbest", SYS_CONTACT, "s", "local admin")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_secrets_without_value("rovame")

    def test_an_operators_write_community_opens_remote_sets(self):
        r = self.local("snmpset", "gulbest", WRITE_COMMUNITY, "s", "wr-own-5")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.from_afar("snmpset", "wr-own-5", SYS_CONTACT, "s", "ops desk")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ops desk", self.local("snmpget", "rovame", SYS_CONTACT).stdout)
        before = self.counter(BAD_COMMUNITY_NAMES)
        r = self.from_afar("snmpset", "gulbest", SYS_CONTACT, "s", "old one")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertEqual(self.counter(BAD_COMMUNITY_NAMES), before + 1)
        self.assertIn("ops desk", self.local("snmpget", "rovame", SYS_CONTACT).stdout)
        # The new community is still a secret to a remote reader.
        r = self.from_afar("snmpget", "wr-own-5", WRITE_COMMUNITY)
        self.assertIn("No Such Object", r.stdout)
        # Under a packet key of the operator's own an enciphered request is
        # privileged: the same relay and load generator then get answers.
        r = self.local("snmpset", "wr-own-5", "1.3.6.1.4.1.32473.10.5.1.6.0", "s", "op-key-9")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.enciphered_from_afar(key="op-key-9", community="wr-own-5"), 3)
        self.assertEqual(self.enciphered_from_afar(community="wr-own-5"), 0)
        self.assert_secrets_without_value("wr-own-5")


if __name__ == "__main__":
    unittest.main()
