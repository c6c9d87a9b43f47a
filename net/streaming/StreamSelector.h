#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/StreamSelectorInterface.h"

namespace quellar {

// The streaming manager's client view for its handlers: picks the streams of a stream from its
// first bytes and keeps the stream filter the splitter manager gets.
class StreamSelector final
    : public LockableObjectBase
    , public StreamSelectorInterface
    , public ClassInfoView<"StreamSelector", StreamSelectorInterface::kId> {
public:
    StreamSelector();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SelectStreams(InterfaceView* header, QuellarSmartArray* numbers, QuellarSmartArray* flags) override;
    ResultCode SetStreamFilter(QuellarSmartArray* filter) override;
    QuellarPtr<QuellarSmartArray>& GetStreamFilter(QuellarPtr<QuellarSmartArray>& out) override;
    int32_t GetValue() override;
    ResultCode SetValueFrom(InterfaceView* object) override;

private:
    int32_t value_ = -1;
    QuellarPtr<QuellarSmartArray> filter_;
};

} // namespace quellar
