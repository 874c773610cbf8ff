// Export mark of the classes of the SNMP manager library (SnmpClient).
#pragma once

#ifndef TVR_SNMPCLIENT_API
#define TVR_SNMPCLIENT_API __attribute__((visibility("default")))
#endif
