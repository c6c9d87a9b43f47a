#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/filter/VideoTransformFilterBase.h"

#include <atomic>

namespace quellar {

// The user's picture settings, each 0-100 with 50 neutral.
struct BCSHValues {
    int32_t brightness = 50;
    int32_t contrast = 50;
    int32_t saturation = 50;
    int32_t hue = 50;
};

// What the settings make of the samples: Y' = offset + (Y x gain >> 7); the chroma pair (u, v),
// centred on 128, turns and scales by (cos, sin) in 1/64 units.
struct BCSHConstants {
    bool lumaActive = false;
    bool chromaActive = false;
    int32_t lumaOffset = 0;
    int32_t lumaGain = 128;
    int32_t chromaCos = 64;
    int32_t chromaSin = 0;

    static BCSHConstants From(const BCSHValues& values);
};

// The per-sample function of the constants over flat byte runs, the tails included.
class BCSHPlaneRoutine {
public:
    explicit BCSHPlaneRoutine(const BCSHConstants& constants);

    void Luma(const uint8_t* source, uint8_t* destination, size_t size) const;
    void Chroma(const uint8_t* sourceU, const uint8_t* sourceV, uint8_t* destinationU, uint8_t* destinationV,
        size_t size) const;

private:
    BCSHConstants constants_;
};

// Interface 536: the four settings; setters clamp to 0-100.
class BCSHControlInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 536;

    virtual int32_t GetBrightness() = 0;                  // 2
    virtual int32_t GetContrast() = 0;                    // 3
    virtual int32_t GetSaturation() = 0;                  // 4
    virtual int32_t GetHue() = 0;                         // 5
    virtual ResultCode SetBrightness(int32_t value) = 0;  // 6
    virtual ResultCode SetContrast(int32_t value) = 0;    // 7
    virtual ResultCode SetSaturation(int32_t value) = 0;  // 8
    virtual ResultCode SetHue(int32_t value) = 0;         // 9
    virtual ResultCode SetAll(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue) = 0; // 10

protected:
    using InterfaceView::InterfaceView;
    ~BCSHControlInterface() = default;
};

// Adjusts brightness, contrast, saturation and hue of planar 4:2:0 frames; with every setting
// neutral the frames pass untouched.
class QuellarBCSHFilter final
    : public VideoTransformFilterBase
    , public BCSHControlInterface
    , public ClassInfoView<"QuellarBCSHFilter", BCSHControlInterface::kId> {
public:
    QuellarBCSHFilter();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t GetBrightness() override { return brightness_.load(std::memory_order_relaxed); }
    int32_t GetContrast() override { return contrast_.load(std::memory_order_relaxed); }
    int32_t GetSaturation() override { return saturation_.load(std::memory_order_relaxed); }
    int32_t GetHue() override { return hue_.load(std::memory_order_relaxed); }
    ResultCode SetBrightness(int32_t value) override;
    ResultCode SetContrast(int32_t value) override;
    ResultCode SetSaturation(int32_t value) override;
    ResultCode SetHue(int32_t value) override;
    ResultCode SetAll(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue) override;

    // Base hooks.
    ResultCode Transform(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode CommitOutputType() override;
    int32_t IsReady() override;
    int32_t IsIdentity() override;

    // The constants in use, for inspection; recomputed at the next frame after a change.
    BCSHConstants Constants();

private:
    void SetLocked(std::atomic<int32_t>& stored, int32_t value);
    void Recompute();

    std::atomic<int32_t> brightness_ {50};
    std::atomic<int32_t> contrast_ {50};
    std::atomic<int32_t> saturation_ {50};
    std::atomic<int32_t> hue_ {50};
    BCSHConstants constants_;
    BCSHPlaneRoutine routine_ {BCSHConstants {}};
    size_t lumaSize_ = 0;
    size_t chromaSize_ = 0;
    bool dirty_ = true;
    bool active_ = true;
};

} // namespace quellar
