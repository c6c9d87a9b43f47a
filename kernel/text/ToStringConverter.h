/*
 * Declares the converter that writes numbers, times and buffers as display text, together with the
 * unit tables its size and rate texts are built from. The text methods deliver through `out`,
 * while AppendTimeText extends a builder owned by the caller. BytesToText and RateText differ only
 * in the Unit table and fallback word they give to ScaledText, and the words come from words_,
 * indexed by Word.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/ToStringConverterInterface.h"

#include <array>

namespace quellar {

// The display text converter, a shared instance. Its unit words are translated when it is made
// and never change afterwards, so it is read-only and callable from any thread.
class QuellarToStringConverter final
    : public ObjectBase
    , public ToStringConverterInterface
    , public ClassInfoView<"QuellarToStringConverter", ToStringConverterInterface::kId, 1> {
public:
    QuellarToStringConverter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    UStringPtr& BytesToText(UStringPtr& out, int64_t bytes) override;
    UStringPtr& RateText(UStringPtr& out, int64_t rate) override;
    UStringPtr& RectText(UStringPtr& out, int32_t a, int32_t b, int32_t c, int32_t d) override;
    UStringPtr& Fixed8Text(UStringPtr& out, const int32_t* value) override;
    UStringPtr& ClockText(UStringPtr& out, Ticks time) override;
    UStringPtr& BytesOrDash(UStringPtr& out, int64_t bytes) override;
    UStringPtr& RatioText(UStringPtr& out, int64_t whole, int64_t part) override;
    UStringPtr& TimeOfDayText(UStringPtr& out, const DateTimeParts* base, Ticks offset, int32_t ampm) override;
    void AppendTimeText(QuellarUStringBuilder* builder, Ticks time, int32_t unit, int32_t seconds) override;
    UStringPtr& DurationText(UStringPtr& out, Ticks time, UStringPtr daySuffix) override;
    UStringPtr& DateText(UStringPtr& out, WallClockMs ms) override;
    UStringPtr& TextPreview(UStringPtr& out, DataBufferInterface* buffer, int32_t maximum) override;
    UStringPtr& LookAlikeText(UStringPtr& out, const QuellarUString* text) override;

private:
    // Indexes words_ and, in the same order, the translation keys. WordCount must stay last, as it
    // sizes the array.
    enum Word { Hours, Minutes, TeraBytes, GigaBytes, MegaBytes, KiloBytes, Bytes, GigaBitRate, MegaBitRate,
        KiloBitRate, BitRate, WordCount };
    struct Unit {
        // The unit is 2^shift; at least 10, because ScaledText divides by the size shifted right
        // by 10.
        int32_t shift;
        // Counted in whole units, not in bytes: 3 with shift 20 means from 3,145,728 on.
        int64_t threshold;
        Word word;
    };
    template<size_t N>
    UStringPtr& ScaledText(UStringPtr& out, int64_t value, const std::array<Unit, N>& units, Word plain);

    std::array<UStringPtr, WordCount> words_;
};

} // namespace quellar
