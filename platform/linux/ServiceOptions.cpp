/*
 * Picks the TV service options out of the argument list, checks them and publishes them as
 * environment variables. TakeServiceOptions sorts the arguments into options and the rest,
 * stopping at the first bad value; ApplyServiceOptions is a separate step, so nothing reaches the
 * environment until the caller has seen a good result.
 */
#include "platform/linux/ServiceOptions.h"

#include "kernel/text/CodePage.h"
#include "tvclient/catalogue/ServiceHosts.h"

#include <cstdlib>
#include <string_view>

namespace quellar::host {

namespace {

constexpr size_t kServiceHosts = 4;

std::optional<std::string_view> ValueOf(std::string_view argument, std::string_view name)
{
    // The '=' test keeps "--service" from matching "--service-user=NAME", where the next character
    // is '-'.
    if (!argument.starts_with(name) || argument.size() < name.size() || argument[name.size()] != '=')
        return std::nullopt;
    return argument.substr(name.size() + 1);
}

// The first entry of a host list that is no "host" or "host:port"; empty when all are.
std::optional<std::string> BadHost(std::string_view list)
{
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        // Without a further comma the entry runs to the end of the list. For "a,b" the first pass
        // takes "a" and sets `start` to 2, the second takes "b" and ends.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view entry = list.substr(start, comma - start);
        // A fifth entry is refused even when it is well formed, and is the one named in the error.
        if (++count > kServiceHosts || !IsServiceHost(DecodeUtf8(entry)))
            return std::string(entry);
        if (comma == list.size())
            return std::nullopt;
        start = comma + 1;
    }
}

// An account name goes into a query value: letters, digits and a few marks, nothing to escape.
bool IsUserName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        // Explicit ranges keep the test to ASCII whatever the locale.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-' || c == '@';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

ServiceOptionsResult TakeServiceOptions(std::vector<std::string>& arguments)
{
    ServiceOptions options;
    std::vector<std::string> rest;
    for (std::string& argument : arguments) {
        if (const auto hosts = ValueOf(argument, "--service")) {
            // A refusal returns with earlier arguments already moved out, so the caller can use
            // `arguments` only after success. A repeated option overrides the one before it.
            if (const auto bad = BadHost(*hosts))
                return {std::nullopt, "bad service host \"" + *bad + "\" in " + argument};
            options.hosts = std::string(*hosts);
        } else if (const auto user = ValueOf(argument, "--service-user")) {
            if (!IsUserName(*user))
                return {std::nullopt, "bad service user in " + argument};
            options.user = std::string(*user);
        } else if (argument == "--print-service-hosts") {
            options.printHosts = true;
        } else {
            rest.push_back(std::move(argument));
        }
    }
    arguments = std::move(rest);
    return {std::move(options), {}};
}

void ApplyServiceOptions(const ServiceOptions& options)
{
    // An option not given leaves an inherited variable alone; one given replaces it. setenv is not
    // thread-safe against readers of the environment, so this belongs before other threads start.
    if (options.hosts)
        setenv("QUELLAR_SERVICE_HOSTS", options.hosts->c_str(), 1);
    if (options.user)
        setenv("QUELLAR_SERVICE_USER", options.user->c_str(), 1);
}

} // namespace quellar::host
