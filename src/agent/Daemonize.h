// Detaches the daemon from its terminal: two forks, a new session, "/" as
// working directory, standard streams on /dev/null. Returns only in the
// detached grandchild, or at once when the parent is the init process.
#pragma once

void daemonize();
