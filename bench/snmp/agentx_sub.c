/* agentx_sub: a minimal net-snmp AgentX sub-agent for the benchmarks. It
 * connects to the master's AgentX socket and registers the read-only scalar
 * 1.3.6.1.4.1.32473.99.1.0 (INTEGER 42), the object subagent-demo serves.
 *
 *   agentx_sub SOCKET        (unix:PATH or tcp:127.0.0.1:PORT)
 *
 * Prints "registered" once running; SIGTERM or SIGINT ends it. */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <signal.h>
#include <stdio.h>

static volatile sig_atomic_t keep_running = 1;
static void on_stop(int sig) {
    (void)sig;
    keep_running = 0;
}

int main(int argc, char** argv) {
    static long value = 42;
    static oid name[] = {1, 3, 6, 1, 4, 1, 32473, 99, 1, 0};
    if (argc != 2) {
        fputs("usage: agentx_sub SOCKET\n", stderr);
        return 2;
    }
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, argv[1]);
    snmp_disable_log();
    init_agent("agentx_sub");
    if (netsnmp_register_read_only_long_instance("benchScalar", name, OID_LENGTH(name), &value, NULL) !=
        MIB_REGISTERED_OK) {
        fputs("agentx_sub: registration failed\n", stderr);
        return 1;
    }
    init_snmp("agentx_sub");
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);
    puts("registered");
    fflush(stdout);
    while (keep_running) agent_check_and_process(1);
    snmp_shutdown("agentx_sub");
    return 0;
}
