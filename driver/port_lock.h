// port_taken(port): takes the open port for the run with an advisory lock on it (flock, as serial
// tools such as picocom take theirs), held until ttycmd ends or closes the port. true after one
// line on standard error when another program holds that lock already (naming it by its process
// where /proc/locks tells it): a second ttycmd on the port would send its commands into the same
// line and the two would split the device's replies. false once the lock is taken, and where
// the port cannot be locked at all (a lock is advice among the programs that ask for it, so its
// absence refuses no port).
#pragma once

bool port_taken(int port);
