#pragma once

#include "tvclient/catalogue/RequestURLs.h"

namespace quellar {

// The four service hosts ("host" or "host:port"), read at each request: the environment
// variable QUELLAR_SERVICE_HOSTS (up to four entries separated by commas, fewer repeated in
// order) replaces all four; otherwise each comes from the registry value "ServiceHost1.string" to
// "ServiceHost4.string" of the program's key, and a missing one is 127.0.0.1:18081 to :18084. An
// entry that is not "host" or "host:port" (port 1-65535) is skipped with a log line.
CandidateURLs ServiceHosts();

// Whether `entry` is "host" or "host:port" with a port from 1 to 65535.
bool IsServiceHost(std::u16string_view entry);

} // namespace quellar
