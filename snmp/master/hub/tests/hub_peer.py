"""What SnmpHub's peer tests share: a fresh device root per case, the agent
on 127.0.0.1 and a free port, regtool, starting the agent and a trap
receiver (snmptrapd). net-snmp's tools are required when CI is set (the
cases fail instead of being skipped).
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin"
SYSTEM = r"HKLM\SOFTWARE\Travenor\SNMP\SYSTEM"
SECURITY = r"HKLM\SOFTWARE\Travenor\SNMP\SECURITY"
TRAPS = r"HKLM\SOFTWARE\Travenor\SNMP\TRAPS"


def free_port(kind=socket.SOCK_DGRAM):
    """A free port of the given socket kind (UDP by default) for a server
    under test. It is taken below the kernel's ephemeral range: a port from
    bind(0) can be handed to any outgoing socket of another test before the
    server binds it."""
    low, _ = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(max(1024, low - 12000), low)
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port below the ephemeral range")


def wait_listening(port, tries=100):
    for _ in range(tries):
        if (":%d " % port) in subprocess.run(["ss", "-uln"], capture_output=True, text=True).stdout:
            return True
        time.sleep(0.05)
    return False


class HubPeerCase(unittest.TestCase):
    TOOLS = ["snmpget", "snmptrapd", "ss"]
    ROOT_PREFIX = "snmphub-"

    def setUp(self):
        missing = [t for t in self.TOOLS if shutil.which(t) is None]
        if missing:
            if os.environ.get("CI"):
                self.fail("peer tools missing: %s" % missing)
            self.skipTest("peer tools missing: %s" % missing)
        self.root = tempfile.mkdtemp(prefix=self.ROOT_PREFIX)
        # One platform server for the whole case: the tools and the agent
        # each start one when none runs, and it ends soon after its last
        # client, which in a sanitizer build costs seconds a call.
        self.env = dict(os.environ, TVR_DEVICE_ROOT=self.root, TVR_PLATD_GRACE_MS="60000")
        self.port = free_port()
        self.procs = []
        self.reg("set", SYSTEM, "ListenAddress", "sz", "127.0.0.1")
        self.reg("set", SYSTEM, "ListenPort", "dword", str(self.port))

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()
        self.stop_platform_server()
        shutil.rmtree(self.root, ignore_errors=True)

    def stop_platform_server(self):
        try:
            with open(os.path.join(self.root, "run", "tvrplatd.pid")) as f:
                pid = int(f.read().split()[0])
            os.kill(pid, signal.SIGTERM)
        except (OSError, ValueError, IndexError):
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except OSError:
                return
            time.sleep(0.05)

    def reg(self, *args):
        r = subprocess.run([os.path.join(BIN, "regtool")] + list(args), env=self.env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def spawn(self, args, **kwargs):
        p = subprocess.Popen(args, env=kwargs.pop("env", self.env), **kwargs)
        self.procs.append(p)
        return p

    def start_hub(self, extra_env=None, **kwargs):
        """Starts SnmpHub and waits until it answers a GET of sysUpTime.0,
        bounded by time rather than tries: a sanitizer build on a loaded
        machine takes seconds to start."""
        hub = self.spawn([os.path.join(BIN, "SnmpHub")], env=dict(self.env, **(extra_env or {})), **kwargs)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            r = subprocess.run(["snmpget", "-m", "", "-On", "-t", "0.2", "-r", "0", "-v2c", "-c", "rovame",
                                "127.0.0.1:%d" % self.port, "1.3.6.1.2.1.1.3.0"], capture_output=True, timeout=60)
            if r.returncode == 0:
                return hub
            if hub.poll() is not None:
                self.fail("SnmpHub ended with %d" % hub.returncode)
        self.fail("SnmpHub does not answer")

    def trap_receiver(self):
        """snmptrapd on a free port, written to self.trap_out, and the
        agent's first trap destination pointed at it."""
        port = free_port()
        conf = os.path.join(self.root, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n")
        self.trap_out = os.path.join(self.root, "traps.txt")
        with open(self.trap_out, "w") as out:
            self.spawn(["snmptrapd", "-f", "-Lo", "-C", "-c", conf, "-m", "", "-On", "udp:127.0.0.1:%d" % port],
                       env=None, stdout=out, stderr=subprocess.STDOUT)
        wait_listening(port)
        key = TRAPS + r"\TrapEntry1"
        self.reg("set", key, "IpAddress", "sz", "127.0.0.1")
        self.reg("set", key, "Port", "dword", str(port))
        self.reg("set", key, "Community", "sz", "trapcomm")
        return port
