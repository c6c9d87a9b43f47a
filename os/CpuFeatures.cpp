/*
 * Gives each new CpuFeatures a copy of one process-wide flag word, 0 until a test sets it; objects
 * already built keep theirs.
 */
#include "os/CpuFeatures.h"

#include "os/testing/Hooks.h"

#include <atomic>

namespace quellar::os {

namespace {

std::atomic<uint32_t> g_testFlags { 0 };

} // namespace

CpuFeatures::CpuFeatures(const void* /*startupRecord*/)
    : flags_(g_testFlags.load(std::memory_order_relaxed))
{
}

namespace testing {

void SetCpuFeatures(uint32_t flags)
{
    g_testFlags.store(flags, std::memory_order_relaxed);
}

} // namespace testing

} // namespace quellar::os
