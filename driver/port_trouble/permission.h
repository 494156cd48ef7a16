// explain_permission(node, at): after an open refused with EACCES, one line on standard error
// saying what keeps this user from opening the node (a mount without device access, an access
// control list, a group not mapped into this user namespace, the node's group and mode). node
// is the node's stat, at an O_PATH descriptor of it: both come from the one look-up made after
// the failed open, so all that is said is said of that node.
#pragma once

#include <sys/stat.h>

void explain_permission(const struct stat &node, int at);
