/*
 * Runs a stream through source, decoder, converter and frame sink until one video picture is
 * caught, then fills the file record from it. Generate holds callLock_ for a whole run, while the
 * object lock guards the pointers and flags shared with Cancel and HandleEvent and is let go while
 * the URL opens and between polls. Open first steps the chain on the calling thread and sets it
 * playing only if that yields no frame. The sink keeps one receiver per video stream, and its
 * answers come from the first receiver that has one. Close empties the members and stops the
 * chain, sink first.
 */
#include "tvclient/service/QuellarThumbGenerator.h"

#include "kernel/services/Create.h"
#include "kernel/thread/ReleaseLater.h"
#include "media/events/MediaEventInterfaces.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "os/Clocks.h"


namespace quellar {

namespace {

constexpr int32_t kPlaying = 2;
constexpr int32_t kStopped = 0;
// The source node's state that moves the opened stream on by one step on the calling thread.
constexpr int32_t kStep = 7;
constexpr int32_t kClosedEvent = 432;
constexpr int32_t kAudioRefused = -30;
constexpr InterfaceId kDecoderNodeId = 336;
constexpr InterfaceId kConverterNodeId = 501;

QuellarPtr<> CreateNode(InterfaceId id)
{
    QuellarPtr<> made;
    if (QuellarServices* services = ProcessServices())
        services->CreateInstance(made, id, 0);
    return made;
}

// Milliseconds since the wait began, by the kernel tick counter: the services' reference clock
// reads 0 while no playback set one, which would make the wait endless. A clock stepped back
// reads as a long wait too.
uint32_t ElapsedMs(uint32_t startMs)
{
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFF00 to 0x100 it gives
    // 512.
    return os::TickCountMs() - startMs;
}

// A chain node may hold threads whose last reference goes on their own thread: the collector
// drops what is left on its own thread instead.
template<class T>
void DropNode(QuellarPtr<T>& node)
{
    if (node && !ReleaseLater(std::move(node)))
        node = nullptr;
}

} // namespace

ThumbFrameReceiver::ThumbFrameReceiver()
    : MediaReceiverInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , FrameGrabInterface(ownRefBlock())
    , mediaOps_(Create<MediaOpsInterface>())
    , pause_(Create<PlatformSignalInterface>())
    , formatConstructor_(Create<MediaTypeConstructorInterface>())
    , typeConstructor_(Create<DSTypeConstructorInterface>())
{
}

InterfaceView* ThumbFrameReceiver::QueryInterface(InterfaceId id)
{
    if (id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaReceiverInterface*>(this);
    if (id == MediaStateInterface::kId)
        return static_cast<MediaStateInterface*>(this);
    if (id == FrameGrabInterface::kId)
        return static_cast<FrameGrabInterface*>(this);
    return nullptr;
}

ResultCode ThumbFrameReceiver::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<VideoFormatInterface> format;
    // A type that yields no video format leaves the earlier format in place.
    if (!formatConstructor_ || !formatConstructor_->GetVideoFormat(format, type))
        return Result::Failed;
    ObjectLock guard(lock());
    // The old format ends up in the local, which is declared before the guard and so is released
    // after unlocking.
    std::swap(format_, format);
    return Result::Ok;
}

// Runs under the caller's lock and needs format_ set, both of which Receive sees to. The picture
// is assigned before the conversion itself, so it may be non-null on failure; the caller must go
// by the result.
ResultCode ThumbFrameReceiver::Convert(const uint8_t* data, QuellarPtr<ImageSurfaceInterface>& picture)
{
    const auto converter = Create<SVCManagerInterface>();
    const auto input = QueryAs<MediaNodeInterface>(converter);
    if (!converter || !input || !mediaOps_ || !typeConstructor_)
        return Result::Failed;
    if (const ResultCode set = input->SetInputType(format_.get()); set < 0)
        return set;
    const VideoPictureRecord* record = format_->GetRecord();
    const int32_t width = record->width;
    const int32_t height = record->height;
    // Forty bytes is the size of a Windows BITMAPINFOHEADER, in which a negative height means that
    // the rows are stored from the top down.
    uint8_t header[40];
    mediaOps_->BuildBitmapHeader(header, 0, 32, width, -height, 0);
    QuellarPtr<MediaTypeInterface> rgb;
    if (!typeConstructor_->NewVideoTypeFromHeader(rgb, 0, header, 0, 0))
        return Result::Failed;
    if (const ResultCode set = converter->SetOutputType(rgb.get()); set < 0)
        return set;
    picture = Create<ImageSurfaceInterface>();
    if (!picture || picture->Create(width, height, 0, nullptr, 0) < 0)
        return Result::Failed;
    return converter->Convert(data, static_cast<uint8_t*>(picture->GetBits()));
}

ResultCode ThumbFrameReceiver::Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags)
{
    ObjectLock guard(lock());
    // State starts as playing, so a new receiver accepts samples without being told; a caught
    // picture, a missing format or a stop makes it refuse.
    if (picture_ || !format_ || state_ != kPlaying)
        return Result::Failed;
    // Empty and skipped samples count as handled, so the stream goes on and a later sample can
    // still become the picture.
    if (size < 1 || (flags & SampleFlags::Skip))
        return Result::Ok;
    // The converter reads a whole picture of the format: a shorter sample is refused.
    if (size < format_->GetRecord()->frameSize)
        return Result::Failed;
    // Converted into a local first: a failed conversion leaves picture_ null, and the next sample
    // gets its chance.
    QuellarPtr<ImageSurfaceInterface> picture;
    const ResultCode result = Convert(data, picture);
    if (result < 0)
        return result;
    picture_ = std::move(picture);
    gotFrame_ = true;
    // Holds the delivering thread here. The lock is opened around each sleep so that GetPicture
    // can fetch the frame and SetState or SetNonBlocking can end the loop, which notices within
    // about 10 ms. Without a pause object there is no hold.
    while (!nonBlocking_ && state_ == kPlaying && pause_) {
        lock().Unlock();
        pause_->Sleep(10);
        lock().Lock();
    }
    return result;
}

ResultCode ThumbFrameReceiver::ConnectTo(MediaOutputConnectInterface* stream)
{
    if (!stream || !mediaOps_)
        return Result::Failed;
    return mediaOps_->ConnectStages(stream, this, 0, 1, nullptr, 1);
}

ResultCode ThumbFrameReceiver::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    return Result::Ok;
}

int32_t ThumbFrameReceiver::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

// Answers as soon as a format is set, even before a frame was caught.
Size ThumbFrameReceiver::GetFrameSize()
{
    ObjectLock guard(lock());
    if (!format_)
        return { 0, 0 };
    const VideoPictureRecord* record = format_->GetRecord();
    return { record->width, record->height };
}

Size ThumbFrameReceiver::GetPictureAspect()
{
    ObjectLock guard(lock());
    if (!format_)
        return { 0, 0 };
    const VideoPictureRecord* record = format_->GetRecord();
    return { record->aspectX, record->aspectY };
}

QuellarPtr<ImageSurfaceInterface>& ThumbFrameReceiver::GetPicture(QuellarPtr<ImageSurfaceInterface>& out)
{
    ObjectLock guard(lock());
    return out = picture_;
}

bool ThumbFrameReceiver::HasFrame()
{
    ObjectLock guard(lock());
    return gotFrame_;
}

void ThumbFrameReceiver::SetNonBlocking(bool on)
{
    ObjectLock guard(lock());
    nonBlocking_ = on;
}

ThumbFrameSink::ThumbFrameSink()
    : MediaTransNodeInterface(ownRefBlock())
    , FrameGrabInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , typeConstructor_(Create<DSTypeConstructorInterface>())
{
}

InterfaceView* ThumbFrameSink::QueryInterface(InterfaceId id)
{
    if (id == MediaTransNodeInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaTransNodeInterface*>(this);
    if (id == FrameGrabInterface::kId)
        return static_cast<FrameGrabInterface*>(this);
    if (id == MediaStateInterface::kId)
        return static_cast<MediaStateInterface*>(this);
    return nullptr;
}

ResultCode ThumbFrameSink::AddStream(MediaOutputConnectInterface* stream)
{
    ObjectLock guard(lock());
    const auto output = QueryAs<MediaOutputTypeInterface>(stream);
    if (!output || !typeConstructor_)
        return Result::Failed;
    QuellarPtr<MediaFormatInterface> offered;
    QuellarPtr<MediaTypeInterface> type;
    if (!typeConstructor_->ToMediaType(type, output->GetOutputType(offered).get()))
        return Result::Failed;
    if (type->IsAudio())
        return kAudioRefused;
    if (!type->IsVideo())
        return Result::Failed;
    auto* made = new ThumbFrameReceiver;
    QuellarPtr<MediaReceiverInterface> receiver(static_cast<MediaReceiverInterface*>(made));
    // Set before connecting, so the receiver is in the right mode should a sample come as soon as
    // it is linked.
    made->SetNonBlocking(nonBlocking_);
    const ResultCode result = made->ConnectTo(stream);
    // A receiver that failed to connect is not listed and goes away with the local.
    if (result >= 0)
        receivers_.push_back(std::move(receiver));
    return result;
}

// Hands out a copy, so callers can walk the receivers without the sink's lock, and each stays
// alive even if SetState empties the list meanwhile.
ThumbFrameSink::ReceiverList ThumbFrameSink::Receivers()
{
    ObjectLock guard(lock());
    return receivers_;
}

Size ThumbFrameSink::GetFrameSize()
{
    for (const auto& receiver : Receivers()) {
        if (const Size size = Of(receiver).GetFrameSize(); size.width != 0)
            return size;
    }
    return { 0, 0 };
}

Size ThumbFrameSink::GetPictureAspect()
{
    for (const auto& receiver : Receivers()) {
        if (const Size aspect = Of(receiver).GetPictureAspect(); aspect.width != 0)
            return aspect;
    }
    // Without an aspect the zero pair reaches the encoder, which then falls back to the picture's
    // own proportions.
    return { 0, 0 };
}

QuellarPtr<ImageSurfaceInterface>& ThumbFrameSink::GetPicture(QuellarPtr<ImageSurfaceInterface>& out)
{
    // Needed for an empty list, where the loop assigns nothing.
    out = nullptr;
    for (const auto& receiver : Receivers()) {
        if (Of(receiver).GetPicture(out))
            break;
    }
    return out;
}

ResultCode ThumbFrameSink::SetState(int32_t state)
{
    // The receivers are told outside the sink's lock: one may be holding a delivering thread that
    // is about to add a stream.
    for (const auto& receiver : Receivers())
        Of(receiver).SetState(state);
    // Comes after the receivers were told: one dropped from the list first could no longer be
    // reached to free the thread it holds. The swapped-out list is released after the guard.
    if (state == kStopped) {
        ReceiverList dropped;
        ObjectLock guard(lock());
        std::swap(dropped, receivers_);
    }
    return Result::Ok;
}

bool ThumbFrameSink::HasFrame()
{
    for (const auto& receiver : Receivers()) {
        if (Of(receiver).HasFrame())
            return true;
    }
    return false;
}

void ThumbFrameSink::SetNonBlocking(bool on)
{
    {
        // The flag is stored before the receivers are told. AddStream holds the same lock
        // throughout, so a receiver is either listed already and told below, or made later with
        // the new mode.
        ObjectLock guard(lock());
        nonBlocking_ = on;
    }
    for (const auto& receiver : Receivers())
        Of(receiver).SetNonBlocking(on);
}

QuellarThumbGenerator::QuellarThumbGenerator()
    : ThumbGeneratorInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , encoder_(Create<ThumbEncoderInterface>())
    , fileSettings_(Create<FileSettingsManagerInterface>())
    , callLock_(Create<LockInterface>())
    , pause_(Create<PlatformSignalInterface>())
{
}

QuellarThumbGenerator::~QuellarThumbGenerator()
{
    Close();
}

InterfaceView* QuellarThumbGenerator::QueryInterface(InterfaceId id)
{
    if (id == ThumbGeneratorInterface::kId || id == CancelInterface::kId || id == kAnyInterfaceId)
        return static_cast<ThumbGeneratorInterface*>(this);
    if (id == EventSinkInterface::kId)
        return static_cast<EventSinkInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarThumbGenerator::Cancel()
{
    // Takes only the object lock, since Generate keeps callLock_ for its whole run. The flag ends
    // the wait at its next poll; Open clears it, so a cancel made before a run does not affect
    // that run.
    ObjectLock guard(lock());
    if (const auto cancel = QueryAs<CancelInterface>(source_))
        cancel->Cancel();
    cancelled_ = true;
    return Result::Ok;
}

ResultCode QuellarThumbGenerator::SetSize(const Size* size)
{
    if (!size || size->width < 1 || size->height < 1)
        return Result::Failed;
    size_ = *size;
    // Flags 0 asks for no quarter turn, so a turn set earlier through GetEncoder is lost.
    if (encoder_)
        encoder_->SetSize(size->width, size->height, 0);
    return Result::Ok;
}

QuellarPtr<ThumbEncoderInterface>& QuellarThumbGenerator::GetEncoder(QuellarPtr<ThumbEncoderInterface>& out)
{
    return out = encoder_;
}

ResultCode QuellarThumbGenerator::HandleEvent(InterfaceView* event)
{
    const auto media = QueryAs<MediaEventInterface>(event);
    if (!media || media->GetType() != kClosedEvent)
        return Result::Ok;
    QuellarPtr<> param;
    media->GetParam(param);
    ObjectLock guard(lock());
    // Both sides are compared as the same interface, because different views of one object can
    // have different addresses. Only this run's source ends the wait; a close reported for another
    // one is ignored.
    if (param && source_ && QueryAs<SourceURLManagerInterface>(param).get() == source_.get())
        running_ = false;
    return Result::Ok;
}

ResultCode QuellarThumbGenerator::Open(QuellarUString* url, QuellarUString* key)
{
    lock().Lock();
    cancelled_ = false;
    ResultCode result = Result::Failed;
    source_ = Create<SourceURLManagerInterface>();
    decoderNode_ = CreateNode(kDecoderNodeId);
    converterNode_ = CreateNode(kConverterNodeId);
    frameSink_ = QuellarPtr<MediaTransNodeInterface>(static_cast<MediaTransNodeInterface*>(new ThumbFrameSink));
    const auto decoder = QueryAs<MediaTransConnectInterface>(decoderNode_);
    const auto converter = QueryAs<MediaTransConnectInterface>(converterNode_);
    record_ = nullptr;
    running_ = false;
    // The chain is linked and given its event target before the URL is opened, so that both are in
    // place for whatever opening sets off. With a null URL the chain is still built, but the
    // result stays a failure and Close takes it down.
    if (source_ && decoder && converter) {
        source_->Connect(decoderNode_.get());
        decoder->Connect(converterNode_.get());
        converter->Connect(frameSink_.get());
        source_->SetEventTarget(static_cast<EventSinkInterface*>(this));
    }
    if (url && source_ && decoder && converter) {
        // A record that cannot be had does not fail the open: the run goes on, ReadResults then
        // does nothing and Generate returns null.
        QuellarPtr<FileIdInterface> id;
        if (fileSettings_ && fileSettings_->CreateFileId(id, key))
            fileSettings_->GetFileInfo(record_, id.get());
        // Opening may take long, so it runs unlocked to let Cancel and HandleEvent in; the local
        // reference keeps the source alive meanwhile.
        const QuellarPtr<SourceURLManagerInterface> source = source_;
        lock().Unlock();
        result = source->Open(url);
        lock().Lock();
        // Set before CatchFrame, which clears it again when stepping already caught a frame.
        running_ = true;
        if (result < 0) {
            record_ = nullptr;
            running_ = false;
        } else {
            SeekToStart(false);
            CatchFrame();
        }
    }
    lock().Unlock();
    // Close runs after unlocking, so the chain is not stopped under the object lock.
    if (result < 0)
        Close();
    return result;
}

void QuellarThumbGenerator::SeekToStart(bool again)
{
    // A source without a position view is left where it opened. A known length is halved, so 90
    // leads to 45, and a length of 0 counts as known.
    const auto position = QueryAs<MediaPositionInterface>(source_);
    if (!position)
        return;
    // A stream that cannot tell its length is not sought at first, and only back to its start.
    if (const Ticks duration = position->GetDuration(); duration >= 0)
        position->SetPosition(duration >> 1, -1);
    else if (again)
        position->SetPosition(0, -1);
}

void QuellarThumbGenerator::CatchFrame()
{
    ThumbFrameSink* sink = Sink(frameSink_);
    const auto state = QueryAs<MediaStateInterface>(source_);
    // Without a state view running_ stays set, and Generate waits until its time limit, a cancel
    // or a close event.
    if (!state)
        return;
    // Steps deliver on this very thread. A blocking receiver would hold it in Receive, waiting for
    // a stop that only this thread goes on to send.
    sink->SetNonBlocking(true);
    bool refused = false;
    // The sink is asked before each step, so no step is taken once a frame is there, and a stream
    // without pictures costs at most 300 steps.
    for (int32_t step = 0; step < kSynchronousSteps && !sink->HasFrame(); ++step) {
        if (state->SetState(kStep) < 0) {
            refused = true;
            break;
        }
    }
    if (sink->HasFrame()) {
        running_ = false;
        return;
    }
    // The samples stepped through may not have left a decoder that only delivers while the chain
    // plays: then the chain plays from where the steps began and the frame is awaited.
    if (!refused)
        SeekToStart(true);
    // Blocking has to be back on before the chain plays, so that the delivering thread is held
    // once it has brought the frame.
    sink->SetNonBlocking(false);
    state->SetState(kPlaying);
}

void QuellarThumbGenerator::Close()
{
    QuellarPtr<SourceURLManagerInterface> source;
    QuellarPtr<> decoderNode;
    QuellarPtr<> converterNode;
    QuellarPtr<MediaTransNodeInterface> frameSink;
    QuellarPtr<FileInfoInterface> record;
    {
        // Moving the members out under the lock makes a second Close harmless and lets Cancel and
        // HandleEvent find no source, while the stopping below runs unlocked.
        ObjectLock guard(lock());
        source = std::move(source_);
        decoderNode = std::move(decoderNode_);
        converterNode = std::move(converterNode_);
        frameSink = std::move(frameSink_);
        record = std::move(record_);
    }
    if (source) {
        // The sink stops first to free a thread held in Receive; stopping the source before that
        // could mean waiting for that very thread.
        if (frameSink)
            Sink(frameSink)->SetState(kStopped);
        if (const auto state = QueryAs<MediaStateInterface>(source)) {
            state->SetState(kStopped);
            // The source may live on with the collector after this call, so it must let go of this
            // generator before it is handed over.
            source->SetEventTarget(nullptr);
            state->SetState(kStopped);
        } else {
            source->SetEventTarget(nullptr);
        }
    }
    DropNode(source);
    DropNode(decoderNode);
    DropNode(converterNode);
    DropNode(frameSink);
}

void QuellarThumbGenerator::ReadResults()
{
    QuellarPtr<FileInfoInterface> record;
    QuellarPtr<MediaTransNodeInterface> sinkView;
    QuellarPtr<SourceURLManagerInterface> source;
    {
        ObjectLock guard(lock());
        record = record_;
        sinkView = frameSink_;
        source = source_;
    }
    if (!record || !sinkView || !source)
        return;
    ThumbFrameSink* sink = Sink(sinkView);
    const Size size = sink->GetFrameSize();
    const Size aspect = sink->GetPictureAspect();
    QuellarPtr<ImageSurfaceInterface> picture;
    sink->GetPicture(picture);
    QuellarPtr<QuellarSmartArray> sources;
    QuellarPtr<> firstSource;
    if (source->GetSources(sources) && sources->Count() > 0)
        sources->GetAt(firstSource, 0);
    if (!firstSource)
        return;
    // fileSettings_ needs no check here: a record exists only if it supplied one.
    fileSettings_->FillInfoFromSource(record.get(), firstSource.get());
    if (size.width > 0 && size.height > 0)
        record->SetResolution(size.width, size.height);
    if (picture) {
        QuellarPtr<PictureJob> thumbnail;
        if (encoder_)
            encoder_->Encode(thumbnail, picture.get(), aspect.width, aspect.height);
        // A missing encoder or a failed encode sets a null thumbnail, whereas without a picture
        // the record's thumbnail is left untouched.
        record->SetThumb(thumbnail.get());
    }
}

QuellarPtr<FileInfoInterface>& QuellarThumbGenerator::Generate(QuellarPtr<FileInfoInterface>& out,
    QuellarUString* url, QuellarUString* key)
{
    out = nullptr;
    if (!callLock_)
        return out;
    // Lets one run at a time use the chain members; a second caller waits here until the first has
    // closed its chain.
    callLock_->Lock();
    if (Open(url, key) >= 0) {
        {
            ObjectLock guard(lock());
            // The clock starts after Open, so the time spent opening and stepping does not count
            // towards the 5000 ms.
            const uint32_t start = os::TickCountMs();
            for (;;) {
                if (frameSink_ && Sink(frameSink_)->HasFrame())
                    running_ = false;
                // The frame check comes first, so a frame caught during the last sleep still
                // counts. A missing pause object ends the wait after one look.
                if (!running_ || cancelled_ || ElapsedMs(start) >= kFrameWaitMs || !pause_)
                    break;
                lock().Unlock();
                pause_->Sleep(100);
                lock().Lock();
            }
        }
        // Also reached after a timeout or a cancel: the record then still gets the source's facts,
        // just no thumbnail if no picture came.
        ReadResults();
        {
            ObjectLock guard(lock());
            // Has to be taken before Close, which empties record_.
            out = record_;
        }
        Close();
    }
    callLock_->Unlock();
    return out;
}

} // namespace quellar
