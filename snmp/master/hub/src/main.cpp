// SnmpHub: the device's SNMP master agent. No arguments; it serves the
// device root named by TVR_DEVICE_ROOT until "TVR_SNMP_MASTERSHUTDOWN_EVT"
// is set or SIGTERM arrives. Exit status 0.
#include "snmphub.h"

int main() { return snmpmstr::_tWinMain(); }
