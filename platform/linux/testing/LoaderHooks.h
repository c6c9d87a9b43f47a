#pragma once

// Test-only controls of where the platform looks for shared libraries. Production code never
// includes this header.

namespace quellar::host {
struct LoaderSearch;
}

namespace quellar::testing {

// Makes LoaderSearch::OfThisProcess answer a copy of `search`; null restores the process's own.
void SetLoaderSearch(const host::LoaderSearch* search);

} // namespace quellar::testing
