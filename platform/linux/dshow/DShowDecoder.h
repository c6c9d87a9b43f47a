#pragma once

#include "media/codec/MediaCodecBase.h"
#include "media/decode/DecoderInterfaces.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "platform/linux/dshow/DShowHelper.h"
#include "platform/linux/dshow/DShowInputFilter.h"
#include "platform/linux/dshow/DShowOutputFilter.h"

namespace quellar {

// The kind of graph an input type asks for, the preference mask of the helper's connection.
enum class DShowGraphKind : uint32_t {
    Video = 1,
    Audio = 2,
    DvdVideo = 4,
    DvdOther = 8,
    Any = 0x7FFFFFFF,
};

// The main view of the graph decoder: the decoder interface (330) and the graph's own two slots.
class DShowDecoderInterface : public MediaDecoderInterface {
public:
    static constexpr InterfaceId kId = MediaDecoderInterface::kId;

    // Makes the feeding and receiving filters and the clock; an HRESULT.
    virtual ResultCode CreateFilters() = 0;                                                        // 18
    // Stops the graph and disconnects the own pins from the device decoder; 0.
    virtual ResultCode StopGraph() = 0;                                                            // 19

protected:
    using MediaDecoderInterface::MediaDecoderInterface;
    ~DShowDecoderInterface() = default;
};

// A decoder that feeds compressed samples into a private filter graph and hands on what the
// graph's decoder gives, on the feeding thread. It holds the graph and the generic feeding and
// delivering; the derived class chooses the types.
class DShowDecoderBase
    : public MediaCodecBaseOf<DShowDecoderInterface>
    , public DShowInputPinOwner
    , public DShowOutputPinOwner {
public:
    // Slots 6-8 and 10-15.
    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode OnFlush() override;
    ResultCode OnDisconnect() override;
    ResultCode OnRequest4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode OnRequest2(int32_t* first, int32_t* second) override;
    QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode ApplyOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& MakeOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarUString>& MakeStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode CreateFilters() override;
    ResultCode StopGraph() override;

    // The receiving pin's owner: what the graph's decoder gave, on the feeding thread.
    ResultCode Deliver(uint32_t cookie, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) override;
    ResultCode Flush(uint32_t cookie) override;
    ResultCode EndOfStream(uint32_t cookie) override;
    ResultCode SetOutputType(uint32_t cookie, MediaTypeInterface* type) override;
    ResultCode RequestBuffer(uint32_t cookie, QuellarPtr<>& out, int32_t size, Ticks* start, uint32_t spare) override;

    using MediaCodecBaseOf<DShowDecoderInterface>::SetOutputType;
    using MediaCodecBaseOf<DShowDecoderInterface>::Flush;

protected:
    explicit DShowDecoderBase(const char* className);
    ~DShowDecoderBase() override;

    // Makes the graph with the own filters when there is none; failing leaves no graph.
    void CreateGraph();
    void DestroyGraph();
    // Hands the type to the feeding pin: 0 when it holds an equal type, -1 when it differs, -11
    // without a graph.
    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    // Keeps the filter the own output pin is connected to as the device decoder.
    void FindDecoderFilter();

    dshow::IGraphBuilder* graph() const { return graph_.get(); }
    DShowOutputFilter* outputFilter() const { return outputFilter_.get(); }
    DShowInputFilter* inputFilter() const { return inputFilter_.get(); }

private:
    dshow::HRESULT DisconnectPin(dshow::IPin* pin);

    dshow::ComPtr<DShowOutputFilter> outputFilter_;
    dshow::ComPtr<DShowInputFilter> inputFilter_;
    dshow::ComPtr<DShowClock> clock_;
    dshow::ComPtr<dshow::IBaseFilter> decoderFilter_;
    dshow::ComPtr<dshow::IGraphBuilder> graph_;
    dshow::ComPtr<dshow::IMediaControl> control_;
    dshow::ComPtr<dshow::IMediaFilter> mediaFilter_;
    bool running_ = false;
};

// Decoder implementation 3: every format the system's own decoders leave, through a decoder of
// the device's filter installation, offered the input type and then its corrections.
class DShowDecoder final
    : public DShowDecoderBase
    , public DecoderOptionsInterface {
public:
    static constexpr const char* kClassName = "DShowDecoder";
    // In the device root; holding "0" switches the decoder off.
    static constexpr const char16_t* kSwitchOffFile = u"\\QuellarTV_DShowDecoder";
    static constexpr int32_t kDefaultFormatMask = 0x2FF;

    DShowDecoder();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    ResultCode SetOptions(const DecoderOptions* options) override;

    ResultCode CheckMediaType(MediaTypeInterface* type) override;
    ResultCode GetMediaTypes(QuellarPtr<QuellarSmartArray>& out) override;

    static DShowGraphKind GetGraphKind(const MediaTypeRecord& type);

private:
    ~DShowDecoder() override;

    // The offered types for the input type; none when it is refused.
    void BuildInputTypes(MediaFormatInterface* type);
    dshow::HRESULT ConnectPins(dshow::IPin* output, dshow::IPin* input, DShowGraphKind kind);
    // Whether the device root's switch-off file holds exactly "0".
    static bool IsSwitchedOff();

    QuellarPtr<DShowDecoderAcceptorInterface> acceptor_;
    QuellarPtr<DShowHelperInterface> helper_;
    DecoderOptions options_;
    QuellarPtr<QuellarSmartArray> offered_;
};

} // namespace quellar
