// Varbind values and OIDs as text, for trap records and log lines: numbers
// in decimal (counters, gauges and time ticks unsigned), texts as they are
// when every byte is printable (else their bytes in hex, "0A 1B ..."),
// addresses and OIDs dotted; NULL and the exception values give the empty
// text.
#pragma once

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

std::string SnmpDottedOid(const oid* subids, size_t length);
std::string SnmpPrintableValue(const netsnmp_variable_list* vb);
