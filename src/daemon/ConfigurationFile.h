// Reads the daemon configuration file "gridwarden.conf" (key = value lines)
// once at start: daemonizing, log thresholds, the log file, and the host
// shutdown and reboot settings of the shutdown engine.
#pragma once

// 1 = go on, 0 = the file is missing (the process then exits with status 2).
int processConfigurationFile();
