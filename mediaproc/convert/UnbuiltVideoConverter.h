#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/convert/VideoConverterBase.h"

namespace quellar {

// Stands in the family's slots whose members are not built yet (the scalers, the rotator and the
// scale-and-convert members), so that a user trying the indexes in turn reaches the later ones.
// Every operation answers -2 and it accepts no type.
class UnbuiltVideoConverter final
    : public VideoConverterBase
    , public ClassInfoView<"UnbuiltVideoConverter", VideoConverterInterface::kId> {
public:
    UnbuiltVideoConverter()
        : ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (InterfaceView* view = AnswerConverterViews(id))
            return view;
        return AnswerClassInfo(id);
    }

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode Convert(const uint8_t*, uint8_t*) override { return NotImplementedStub(); }
    int32_t GetOutputSampleSize() override { return NotImplementedStub(); }
    ResultCode SetInputType(MediaFormatInterface*) override { return NotImplementedStub(); }
};

} // namespace quellar
