#pragma once

#include "kernel/string/StringConstructorInterface.h"

#include <array>
#include <cstdint>

namespace quellar {

// The four candidate URLs of one catalogue request, one per service host. The first two hosts
// share one service domain, the last two another.
using CandidateURLs = std::array<UStringPtr, 4>;

// The device query every catalogue request carries: "?" and the keys fastVideo (several
// processors only), deviceclass, platformclass, brand, system, sysVersion, version, deviceuid
// (when the system names one), deviceinfo (when given) and netstatus (for a known network state).
// Null when no URL object can be made. `deviceUid`, when given, receives the device identity.
UStringPtr BuildDeviceQuery(const QuellarUString* deviceInfo, UStringPtr* deviceUid);

// Bit 1 of `draw` swaps the URLs within each pair, then bit 2 swaps the pairs: the orders
// 1-2-3-4, 2-1-4-3, 3-4-1-2 and 4-3-2-1, so that requests spread over the hosts.
void OrderCandidates(CandidateURLs& urls, int32_t draw);
// OrderCandidates with a draw of the framework's random sequence, seeded from the clock.
void ShuffleCandidates(CandidateURLs& urls);

// "http://" host "/tv/playlist.xml", the query, and the programme-guide window of half an hour
// around now (left out when the calendar cannot be asked).
CandidateURLs PlaylistURLs(const CandidateURLs& hosts, const QuellarUString* query);
// "http://" host "/catalog/index", the query and "&id=" with the identifier form-encoded, so that
// an identifier holding "&" or "#" cannot rewrite the request (nothing after "&id=" for null).
CandidateURLs CatalogURLs(const CandidateURLs& hosts, const QuellarUString* query, const QuellarUString* catalogId);

} // namespace quellar
