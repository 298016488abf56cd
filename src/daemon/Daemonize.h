// Detaches the daemon from its terminal: two forks, a new session, "/" as
// working directory, standard streams on /dev/null. Returns only in the
// detached grandchild, or at once when the parent is the init process. The
// starting process ends with the status of the intermediate child: 0 when
// the daemon was detached, 99 when it was not.
#pragma once

void daemonize();

// Adds write for group and others to the file-creation mask, so that no
// file the daemon creates without an explicit mode (its log files) is
// writable by anyone but its owner; the rest of the starter's mask stays.
void restrictFileCreationMask();
