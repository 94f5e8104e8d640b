#pragma once

#include <string>

namespace lumbra::port {

// Facts about this computer and process. All functions are safe on any thread, cache nothing
// and never throw.

// The folder that holds the running executable (its real path), without a trailing "/";
// empty if it cannot be found.
std::string programFolder();

// The logon name of the user the process runs as, or empty text when the system cannot tell.
std::string logonUserName();

// The user's home folder: $HOME, else the password database, else empty text.
std::string homeFolder();

// The host name ("computer name"), or empty text.
std::string computerName();

// The IPv4 address peers can reach this computer at, as dotted text: the address of the
// interface that carries the IPv4 default route; else the first non-loopback IPv4 address of an
// interface that is up; else the first IPv4 address the host name resolves to; else empty text.
// Evaluated afresh at every call (addresses change while the program runs).
std::string localIPv4Address();

}  // namespace lumbra::port
