/* nowrap: an LD_PRELOAD shim for Debian's snmpd, which asks libwrap's
 * hosts_ctl about every packet and so reads /etc/hosts.allow and
 * /etc/hosts.deny each time. The shim answers "allow" at once, so the
 * benchmark can show snmpd without that cost beside stock snmpd. Only for
 * the benchmark's own snmpd on 127.0.0.1. */
int hosts_ctl(char *daemon, char *client_name, char *client_addr, char *client_user) {
    (void)daemon;
    (void)client_name;
    (void)client_addr;
    (void)client_user;
    return 1;
}
