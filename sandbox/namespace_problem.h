// namespace_problem(): "" when a private mount namespace for port_namespace.h's runs can be made
// here, else why not (/ not a mount point, as in a chroot; user namespaces refused, and the
// sysctl that refuses them; no CAP_SYS_ADMIN for root), with what to do about it.
#pragma once

#include <string>

namespace sandbox {

std::string namespace_problem();

} // namespace sandbox
