#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/filesettings/FileSettingsInterfaces.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ThumbGeneratorInterface.h"

#include <atomic>
#include <thread>
#include <vector>

namespace quellar {

// The slow work behind a browser, off the user-interface thread: "ThumbLoader1" has one content
// location at a time produce its next picture level, "ThumbLoader2" turns the sublocations of one
// location into browser records. Each finished job reaches the sink as a media event carrying the
// request token that was current when the job was started, so the receiver can drop stale ones.
//
// The loader's lock guards the job fields and is released while a location works, so that the
// user-interface thread can cancel. A job the worker has taken stays busy until the worker has
// left the location: a new start waits for it rather than letting two runs of one kind overlap.
// Locations must therefore honour their cancel promptly, or the waiting thread waits with them.
class QuellarMobileBrowserThumbLoader final
    : public LockableObjectBase
    , public BrowserThumbLoaderInterface
    , public ClassInfoView<"QuellarMobileBrowserThumbLoader", BrowserThumbLoaderInterface::kId>
    , private ThreadClient {
public:
    // The level value of a location that has no further level.
    static constexpr int32_t kNoLevel = 0x7FFFFFFF;
    // Worker thread priorities (ThreadPriorityLevel): one below normal, one above in fast mode.
    static constexpr int32_t kNormalPriority = 2;
    static constexpr int32_t kFastPriority = 4;

    QuellarMobileBrowserThumbLoader();
    ~QuellarMobileBrowserThumbLoader() override;

    // The sink may let go of the last reference while it handles a job's event, on the worker
    // that runs the job: the loader then goes once the job has ended, and its worker thread
    // object through the collector.
    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetSink(EventSinkInterface* sink) override;
    ResultCode SetRequestToken(InterfaceView* token, int32_t kind) override;
    ResultCode SetBrowser(BrowserInterface* browser) override;
    ResultCode SetPriorityLocations(InterfaceView* locations) override;
    ResultCode SetLocations(QuellarSmartArray* locations) override;
    ResultCode SetThumbnailSize(const Size* size) override;
    ResultCode GetThumbnailSize(Size* out) override;
    ResultCode StartSublocations(ContentLocationInterface* location, InterfaceView* filter, int32_t arg) override;
    ResultCode StartThumbnail(ContentLocationInterface* location, int32_t level, int32_t secondary) override;
    ResultCode ScheduleLocation(ContentLocationInterface* location, int32_t maxValue, int32_t skipValue) override;
    ResultCode ScheduleNext(int32_t maxValue, int32_t skipValue) override;
    int32_t IsBusy(int32_t thumbnails, int32_t sublocations) override;
    ResultCode Wait(int32_t timeoutMs, int32_t thumbnails, int32_t sublocations) override;
    ResultCode CancelAll() override;
    QuellarPtr<QuellarSmartArray>& TakeResults(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<>& GetThumbGenerator(QuellarPtr<>& out) override;
    ResultCode SetFastMode(int32_t on) override;
    ResultCode SetJobContext(LocationHostInterface* context) override;
    ResultCode Close() override;
    QuellarPtr<>& GetGeneratorObject(QuellarPtr<>& out) override;

    // Diagnostics: the priority of worker 1 or 2, -1 before it exists.
    int32_t workerPriority(int32_t which);

private:
    // Job states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kPrimary = 1;
    static constexpr int32_t kSecondary = 2;
    static constexpr int32_t kListing = 3;
    // An enumeration cancelled while its worker still runs it: it delivers nothing.
    static constexpr int32_t kListCancelled = 4;

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    void RunThumbnailJob();
    void RunSublocationJob();
    // Called by a worker as its job ends: the loader leaves the collector once Close is pending
    // and nothing runs any more.
    void FinishJob();
    bool IsBusyLocked(bool thumbnails, bool sublocations) const;
    // Cancels the running job of that kind; one the worker has not taken yet ends at once.
    void CancelThumbnail();
    void CancelSublocations();
    void StartThreadsLocked();
    ResultCode StartThumbnailJob(ContentLocationInterface* location, int32_t level, int32_t secondary);
    // The secondary pass over the plain location list.
    ResultCode ScheduleLocations(QuellarSmartArray* locations);
    QuellarPtr<QuellarSmartArray> MakeRecords(EnumeratorInterface* entries, InterfaceView* filter);
    // The level to produce next and its value, taken one level further when the value is skipValue.
    void NextLevel(ContentLocationInterface* location, int32_t skipValue, int32_t& level, int32_t& value);
    QuellarPtr<MediaEventInterface> MakeThumbnailEvent(int32_t state, uint8_t nothingNew,
        ContentLocationInterface* location, QuellarSmartArray* locations);
    void Deliver(EventSinkInterface* sink, MediaEventInterface* event, InterfaceView* token);

    const QuellarPtr<PlatformSignalInterface> wakeSignal_;
    QuellarPtr<ContentLocationInterface> thumbLocation_;
    QuellarPtr<ContentLocationInterface> listLocation_;
    QuellarPtr<> listFilter_;
    int32_t thumbLevel_ = 0;
    int32_t listArg_ = 0;
    int32_t thumbState_ = kIdle;
    int32_t listState_ = kIdle;
    // Set while a worker holds the job outside the lock.
    bool thumbTaken_ = false;
    bool listTaken_ = false;
    bool enabled_ = false;
    bool fastMode_ = false;
    bool closing_ = false;
    QuellarPtr<LocationHostInterface> jobContext_;
    QuellarPtr<SimpleThreadOnThread> thread1_;
    QuellarPtr<SimpleThreadOnThread> thread2_;
    QuellarPtr<> thumbToken_;
    QuellarPtr<> listToken_;
    // The tokens of the jobs started last.
    QuellarPtr<> thumbJobToken_;
    QuellarPtr<> listJobToken_;
    QuellarPtr<EventSinkInterface> sink_;
    QuellarPtr<BrowserInterface> browser_;
    QuellarPtr<QuellarSmartArray> locations_;
    QuellarPtr<QuellarSmartArray> priorityLocations_;
    QuellarPtr<QuellarSmartArray> results_;
    Size thumbSize_ {64, 48};
    QuellarPtr<ThumbGeneratorInterface> generator_;
    QuellarPtr<FileSettingsManagerInterface> fileSettings_;
    QuellarPtr<MediaEventFactoryInterface> events_;
    // The workers while they run a job, and the one whose job released the last reference: that
    // worker alone destroys the loader once its job ends (the other may be finishing a job too).
    std::atomic<std::thread::id> jobThreads_[2];
    std::atomic<int32_t> destroyAfterJob_ {-1};
};

} // namespace quellar
