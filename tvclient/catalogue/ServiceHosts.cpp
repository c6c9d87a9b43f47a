/*
 * Decides which four hosts catalogue requests go to and checks the form of each configured entry.
 * One acceptable entry in the environment variable is enough to leave the registry unread;
 * otherwise each slot is settled by itself, from the registry or the built-in list. Entries of
 * both sources pass through Accept before use, so one with a scheme, a path or a user part does
 * not get into a URL.
 */
#include "tvclient/catalogue/ServiceHosts.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "services/fs/FileOpsInterface.h"
#include "services/url/UrlText.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace quellar {

namespace {

constexpr const char* kHostsVariable = "QUELLAR_SERVICE_HOSTS";
constexpr const char16_t* kProgramKey = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\";
constexpr int32_t kCodePageUtf16 = 1200;
constexpr std::u16string_view kDefaultHosts[] = { u"127.0.0.1:18081", u"127.0.0.1:18082", u"127.0.0.1:18083",
    u"127.0.0.1:18084" };

// ASCII only. Brackets are not among the units, so a bracketed IPv6 address is refused.
bool IsHostUnit(char16_t unit)
{
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
        || unit == u'.' || unit == u'-' || unit == u'_';
}

// Logs and answers false for an entry that is no service host.
bool Accept(std::u16string_view entry)
{
    if (IsServiceHost(entry))
        return true;
    const std::u16string line = u"Catalogue: skipping a service host that is not host or host:port: "
        + std::u16string(entry);
    LogLine(line.c_str());
    return false;
}

std::vector<std::u16string> HostsFromVariable()
{
    std::vector<std::u16string> hosts;
    const char* value = std::getenv(kHostsVariable);
    if (!value)
        return hosts;
    std::u16string entry;
    // The terminator closes an entry just as a comma does, so the last one needs no step of its
    // own. Entries are not trimmed: in "a, b" the second is " b", which Accept refuses for its
    // space.
    for (const char* c = value;; ++c) {
        if (*c == ',' || *c == '\0') {
            // The count is tested first, so entries after the fourth accepted one are dropped
            // without a log line. A refused entry takes no slot.
            if (hosts.size() < 4 && Accept(entry))
                hosts.push_back(entry);
            entry.clear();
            if (*c == '\0')
                break;
        } else {
            // Going through unsigned char keeps a byte above 0x7F from being sign-extended; it
            // becomes a unit from 0x80 to 0xFF, which IsHostUnit refuses.
            entry += static_cast<char16_t>(static_cast<unsigned char>(*c));
        }
    }
    return hosts;
}

// The registry value ServiceHost<n>.string; empty when it is missing.
std::u16string HostFromRegistry(FileOpsInterface* files, int n)
{
    if (!files)
        return {};
    // The digit is made by adding to '0', which holds for n from 1 to 9; the caller passes 1 to 4.
    const std::u16string url = std::u16string(kProgramKey) + u"ServiceHost" + static_cast<char16_t>(u'0' + n)
        + u".string";
    UStringPtr text;
    files->LoadText(text, MakeUString(url).get(), kCodePageUtf16);
    const std::u16string_view value = TextOf(text.get());
    // A terminator stored with the value would fail the host check, so the text ends at the first
    // one; without any, find gives npos and the whole text is kept.
    return std::u16string(value.substr(0, value.find(u'\0')));
}

} // namespace

bool IsServiceHost(std::u16string_view entry)
{
    const size_t colon = entry.find(u':');
    const std::u16string_view host = entry.substr(0, colon);
    if (host.empty())
        return false;
    for (const char16_t unit : host) {
        if (!IsHostUnit(unit))
            return false;
    }
    if (colon == std::u16string_view::npos)
        return true;
    const std::u16string_view port = entry.substr(colon + 1);
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range test.
    if (port.empty() || port.size() > 5)
        return false;
    int32_t number = 0;
    for (const char16_t unit : port) {
        if (unit < u'0' || unit > u'9')
            return false;
        number = number * 10 + (unit - u'0');
    }
    return number >= 1 && number <= 65535;
}

CandidateURLs ServiceHosts()
{
    CandidateURLs hosts;
    const std::vector<std::u16string> given = HostsFromVariable();
    if (!given.empty()) {
        // Two entries a and b fill the slots as a, b, a, b; three as a, b, c, a.
        for (size_t i = 0; i < hosts.size(); ++i)
            hosts[i] = MakeUString(given[i % given.size()]);
        return hosts;
    }
    const auto files = Create<FileOpsInterface>();
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::u16string stored = HostFromRegistry(files.get(), static_cast<int>(i + 1));
        // Emptiness is tested before Accept so that a missing value takes the default silently,
        // while a malformed one is logged first.
        hosts[i] = MakeUString(!stored.empty() && Accept(stored) ? std::u16string_view(stored) : kDefaultHosts[i]);
    }
    return hosts;
}

} // namespace quellar
