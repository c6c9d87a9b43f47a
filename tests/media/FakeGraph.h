#pragma once

// Stand-ins for the graph around the converter and playback nodes: an upstream stage with a fixed
// output type, a next node that connects every stream it is given to its own receiver, and the
// format converters that a converter stage creates by id.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaTypeInterfaces.h"
#include "tests/media/FakeStages.h"

#include <vector>

namespace quellar::testing {

// Whether two views belong to one object.
inline bool SameView(InterfaceView* a, InterfaceView* b)
{
    return a && b && a->QueryInterface(1) == b->QueryInterface(1);
}

// An upstream stage whose one offered output type is `type`.
class FakeUpstream final
    : public ObjectBase
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface {
public:
    explicit FakeUpstream(QuellarPtr<MediaFormatInterface> offered)
        : MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , type(std::move(offered))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaOutputConnectInterface::kId || id == MediaOutputConnectInterface::kAltId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        return nullptr;
    }

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        connected.Assign(receiver);
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = type;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface*) override { return 0; }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        out->Add(type.get());
        return out;
    }

    QuellarPtr<MediaFormatInterface> type;
    QuellarPtr<MediaReceiverInterface> connected;
};

// A next node that connects each stream it is given to a new recording receiver, or to `target`.
class FakeNextNode final
    : public ObjectBase
    , public MediaTransNodeInterface {
public:
    FakeNextNode()
        : MediaTransNodeInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == MediaTransNodeInterface::kId || id == MediaTransNodeInterface::kAltId
            ? static_cast<MediaTransNodeInterface*>(this)
            : nullptr;
    }

    ResultCode AddStream(MediaOutputConnectInterface* stream) override
    {
        streams.emplace_back(stream);
        if (target)
            return stream->ConnectOutput(target.get());
        auto* receiver = new RecordingReceiver(false);
        receivers.emplace_back(static_cast<MediaReceiverExInterface*>(receiver));
        recorders.push_back(receiver);
        const ResultCode connected = stream->ConnectOutput(receiver);
        return addResult < 0 ? addResult : connected;
    }
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override
    {
        removed.emplace_back(stream);
        return 0;
    }
    ResultCode Flush() override
    {
        ++flushes;
        return 0;
    }

    // The streams hold this node as their next node: the test breaks the cycle when it ends.
    void ForgetStreams()
    {
        streams.clear();
        removed.clear();
        target = nullptr;
    }

    std::vector<QuellarPtr<MediaOutputConnectInterface>> streams;
    std::vector<QuellarPtr<MediaOutputConnectInterface>> removed;
    std::vector<QuellarPtr<MediaReceiverExInterface>> receivers;
    std::vector<RecordingReceiver*> recorders;
    ResultCode addResult = 0;
    int flushes = 0;
    // When set, every stream is connected to it instead.
    QuellarPtr<MediaReceiverInterface> target;
};

// What the fake converters of one test did.
struct ConverterLog {
    std::vector<QuellarPtr<MediaFormatInterface>> inputTypes;
    std::vector<QuellarPtr<MediaFormatInterface>> outputTypes;
    // Output types offered by the raw video converter.
    std::vector<QuellarPtr<MediaFormatInterface>> offered;
    int made = 0;
    ResultCode inputResult = 0;
};

// A format converter made by class id: it takes any input type, offers `log.offered`, and when
// connected passes its output type on to the receiver, as the PCM converter does.
template<ClassName Name, InterfaceId Id>
class FakeConverter final
    : public ObjectBase
    , public MediaReceiverInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public ClassInfoView<Name, Id> {
public:
    FakeConverter()
        : MediaReceiverInterface(ownRefBlock())
        , MediaOutputConnectInterface(ownRefBlock())
        , MediaOutputTypeInterface(ownRefBlock())
        , ClassInfoView<Name, Id>(ownRefBlock())
    {
        ++log.made;
    }

    static ClassInfoInterface* Make() { return new FakeConverter; }
    static inline ConverterLog log;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == Id || id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == MediaOutputConnectInterface::kId || id == MediaOutputConnectInterface::kAltId)
            return static_cast<MediaOutputConnectInterface*>(this);
        if (id == MediaOutputTypeInterface::kId)
            return static_cast<MediaOutputTypeInterface*>(this);
        return this->AnswerClassInfo(id);
    }

    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        log.inputTypes.emplace_back(type);
        return log.inputResult;
    }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        return downstream ? downstream->Receive(data, size, start, flags) : 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override
    {
        downstream.Assign(receiver);
        if (downstream && output)
            downstream->SetInputType(output.get());
        return 0;
    }
    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override
    {
        out = output;
        return out;
    }
    ResultCode SetOutputType(MediaFormatInterface* type) override
    {
        log.outputTypes.emplace_back(type);
        output.Assign(type);
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = Create<QuellarSmartArray>();
        for (const auto& type : log.offered)
            out->Add(type.get());
        return out;
    }

    QuellarPtr<MediaFormatInterface> output;
    QuellarPtr<MediaReceiverInterface> downstream;
};

using FakeRawVideoConverter = FakeConverter<"RAWConvManager", 581>;
using FakePcmConverter = FakeConverter<"QuellarMediaRAWPCMConverter", 511>;

} // namespace quellar::testing
