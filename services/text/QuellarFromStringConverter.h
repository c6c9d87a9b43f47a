#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "services/text/FromStringConverterInterface.h"

#include <array>

namespace quellar {

// Reads the display texts back, a shared instance. Its unit words are translated under the same
// keys the to-string converter uses when it is made, and never change afterwards, so it is
// read-only and callable from any thread.
class QuellarFromStringConverter final
    : public ObjectBase
    , public FromStringConverterInterface
    , public ClassInfoView<"QuellarFromStringConverter", FromStringConverterInterface::kId, 1> {
public:
    QuellarFromStringConverter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int64_t ParseBytes(QuellarUString* text) override;
    int64_t ParseRate(QuellarUString* text) override;
    int32_t* ParseRectText(int32_t* result, QuellarUString* text) override;
    int32_t* ParseFixed8(int32_t* result, QuellarUString* text) override;
    Ticks ParseDuration(QuellarUString* text) override;
    Ticks ParseDurationTicks(QuellarUString* text) override { return ParseDuration(text); }
    ResultCode ParsePercent(QuellarUString* text, int32_t* result) override;
    WallClockMs ParseDate(QuellarUString* text) override;
    QuellarPtr<XMLTagInterface>& ParseTree(QuellarPtr<XMLTagInterface>& out, QuellarUString* text) override;

private:
    enum Word { Hours, Minutes, TeraBytes, GigaBytes, MegaBytes, KiloBytes, Bytes, GigaBitRate, MegaBitRate,
        KiloBitRate, BitRate, WordCount };
    struct Scale {
        Word word;
        int64_t multiplier;
    };
    template<size_t N>
    int64_t ScaledNumber(QuellarUString* text, const std::array<Scale, N>& scales) const;
    bool IsWord(const QuellarUString* text, int32_t start, Word word) const;

    std::array<UStringPtr, WordCount> words_;
};

} // namespace quellar
