#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quellar::host {

// The program's options that point the client at a TV service. The program entry takes them out
// of the application's arguments and hands them on through the environment, where the catalogue
// (QUELLAR_SERVICE_HOSTS) and the login (QUELLAR_SERVICE_USER) read them at each request.
struct ServiceOptions {
    // "--service=HOST[:PORT][,...]": up to four hosts, fewer repeated in order.
    std::optional<std::string> hosts;
    // "--service-user=NAME".
    std::optional<std::string> user;
    // "--print-service-hosts": print the four hosts in use and end.
    bool printHosts = false;
};

struct ServiceOptionsResult {
    std::optional<ServiceOptions> options;
    // Names the entry refused, when one was.
    std::string error;
};

// Removes the service options from `arguments` and checks their values; the other arguments keep
// their order.
ServiceOptionsResult TakeServiceOptions(std::vector<std::string>& arguments);

// Sets the variables for this process (and what it starts).
void ApplyServiceOptions(const ServiceOptions& options);

} // namespace quellar::host
