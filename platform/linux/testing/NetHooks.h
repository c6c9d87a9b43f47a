#pragma once

// Test-only controls of the platform's sockets. Production code never includes this header.

#include <cstdint>

namespace quellar {
class SocketInterface;
}

namespace quellar::testing {

// Turns an 8-bit host text into an IPv4 address in network order, 0 when unknown. It runs on the
// resolver thread and may block.
using ResolverFunction = uint32_t (*)(const char* host);

// Replaces the system resolver; null restores it.
void SetResolver(ResolverFunction resolver);

// How many name-resolution jobs are alive in the process.
int32_t LiveResolveJobs();

// The descriptor behind a platform socket (-1 when closed), for checks through the system.
int SocketDescriptor(SocketInterface* socket);

} // namespace quellar::testing
