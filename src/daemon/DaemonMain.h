// The daemon main: runs until a signal sets `run`, then stops in order.
// Returns the process exit status.
#pragma once

int SnmpDaemonMain();
