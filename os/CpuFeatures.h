#pragma once

#include <cstdint>

namespace quellar::os {

constexpr uint32_t CpuFeatureDsp = 0x800;
constexpr uint32_t CpuFeatureXScaleAcc = 0x1000;
constexpr uint32_t CpuFeatureWmmx = 0x2000;
constexpr uint32_t CpuFeatureArmV6 = 0x4000;

// The processor features that select optimised code paths. None of the four ARM extensions
// exists on x86_64, so every probe reports absence (tests may set flags through the hooks).
class CpuFeatures {
public:
    explicit CpuFeatures(const void* startupRecord);
    uint32_t Flags() const { return flags_; }

private:
    uint32_t flags_ = 0;
};

} // namespace quellar::os
