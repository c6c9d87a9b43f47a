/*
 * Runs two kinds of background job, picture loading and sublocation listing, each with one job
 * slot and one worker thread. A start call cancels the old job of its kind, waits for the slot to
 * become idle, fills it under the lock and wakes the workers. OnThread then picks the job by
 * worker; the job copies its inputs out under the lock, works unlocked, delivers an event, and
 * only then empties the slot and signals waiters. The scheduling methods sit in front of this:
 * they choose which location and level to pass to StartThumbnail.
 */
#include "ui/browser/QuellarMobileBrowserThumbLoader.h"

#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/SmartHash.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/ExtensionParserInterface.h"
#include "kernel/thread/GarbageCollector.h"
#include "services/url/UrlText.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quellar {

namespace {

// A Wait round: long enough not to spin, short enough that a cancelled job is noticed at once.
constexpr int32_t kWaitRoundMs = 10;
// Clock ticks are 100 ns long, so a timeout of 50 ms becomes 500,000 ticks.
constexpr int64_t kTicksPerMs = 10'000;
// Level values above this are never scheduled, whatever maxValue says.
constexpr int32_t kValueCeiling = 8;

// Yields null when the element is not a content location; both scheduling passes test for that
// before they use an entry.
QuellarPtr<ContentLocationInterface> LocationAt(QuellarSmartArray& array, int32_t index)
{
    QuellarPtr<> element;
    array.GetAt(element, index);
    return QueryAs<ContentLocationInterface>(element);
}

bool WantsPictures(ContentLocationInterface& location)
{
    return (location.GetCapabilities() & ContentLocationInterface::kWantsPictures) != 0;
}

// A missing string and a string of length zero count as the same; the null test has to come first.
bool IsEmpty(const QuellarUString* text)
{
    return !text || text->length() == 0;
}

} // namespace

// Created services may be null. The start methods refuse to work without the generator or the file
// settings, and the signal and the event factory are tested at each use, so construction itself
// does not fail.
QuellarMobileBrowserThumbLoader::QuellarMobileBrowserThumbLoader()
    : BrowserThumbLoaderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , wakeSignal_(new (std::nothrow) PlatformSignal)
    , enabled_(true)
    , generator_(Create<ThumbGeneratorInterface>())
    , fileSettings_(Create<FileSettingsManagerInterface>())
    , events_(Create<MediaEventFactoryInterface>())
{
    // Gives the generator the default size of 64 by 48, so that it agrees with GetThumbnailSize
    // before anyone calls SetThumbnailSize.
    if (generator_)
        generator_->SetSize(&thumbSize_);
}

QuellarMobileBrowserThumbLoader::~QuellarMobileBrowserThumbLoader()
{
    // Cancelling comes first, because the releases below wait for the workers and a location still
    // loading would hold them up.
    CancelAll();
    QuellarPtr<SimpleThreadOnThread> thread1;
    QuellarPtr<SimpleThreadOnThread> thread2;
    {
        // The threads are moved out under the lock but released after it. A worker needs this lock
        // to finish its job, so waiting for it with the lock held would never end. Once the
        // members are empty, OnThread no longer recognises a late wake-up and runs nothing.
        ObjectLock guard(lock());
        enabled_ = false;
        thread1 = std::move(thread1_);
        thread2 = std::move(thread2_);
    }
    // Releasing a worker waits for its current call, which may still be inside a location.
    for (QuellarPtr<SimpleThreadOnThread>* thread : {&thread1, &thread2}) {
        if (*thread)
            (*thread)->Wake();
        *thread = nullptr;
    }
}

// The destructor waits for the workers, so it must not run on one that is inside a job. Such a
// call only notes the job number and leaves the destruction to OnThread. For example, a sink that
// drops the last reference during a picture event is on job 0, so destroyAfterJob_ becomes 0 and
// that worker destroys the loader after RunThumbnailJob returns. On other threads destruction
// happens at once.
void QuellarMobileBrowserThumbLoader::Destroy()
{
    const std::thread::id self = std::this_thread::get_id();
    for (int32_t job = 0; job < 2; ++job) {
        if (jobThreads_[job].load() == self) {
            destroyAfterJob_.store(job);
            return;
        }
    }
    DestroyObject(this);
}

InterfaceView* QuellarMobileBrowserThumbLoader::QueryInterface(InterfaceId id)
{
    if (id == BrowserThumbLoaderInterface::kId || id == kAnyInterfaceId)
        return static_cast<BrowserThumbLoaderInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode QuellarMobileBrowserThumbLoader::SetSink(EventSinkInterface* sink)
{
    // Declared before the guard on purpose: locals die in reverse order, so after the swap the old
    // sink is released when the lock is already free. Its release may run code that calls back
    // into the loader. The other setters follow the same pattern.
    QuellarPtr<EventSinkInterface> value(sink);
    ObjectLock guard(lock());
    std::swap(sink_, value);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetRequestToken(InterfaceView* token, int32_t kind)
{
    if (kind != kThumbToken && kind != kListToken)
        return Result::InvalidArgument;
    QuellarPtr<> value(token);
    ObjectLock guard(lock());
    // Affects later starts only; a job that has been started keeps the token copied into its own
    // job field.
    std::swap(kind == kThumbToken ? thumbToken_ : listToken_, value);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetBrowser(BrowserInterface* browser)
{
    QuellarPtr<BrowserInterface> value(browser);
    ObjectLock guard(lock());
    // While a browser is set, ScheduleNext takes its candidates from the browser's items and
    // ignores the priority locations.
    std::swap(browser_, value);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetPriorityLocations(InterfaceView* locations)
{
    // An object that is not a QuellarSmartArray gives null here and so clears the list.
    QuellarPtr<QuellarSmartArray> value = QueryAs<QuellarSmartArray>(locations);
    ObjectLock guard(lock());
    std::swap(priorityLocations_, value);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetLocations(QuellarSmartArray* locations)
{
    QuellarPtr<QuellarSmartArray> value(locations);
    ObjectLock guard(lock());
    std::swap(locations_, value);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetThumbnailSize(const Size* size)
{
    if (!size)
        return Result::InvalidArgument;
    QuellarPtr<ThumbGeneratorInterface> generator;
    {
        ObjectLock guard(lock());
        thumbSize_ = *size;
        generator = generator_;
    }
    // Called outside the lock, through a local reference, so the generator's work does not block
    // the workers or a cancel.
    if (generator)
        generator->SetSize(size);
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::GetThumbnailSize(Size* out)
{
    if (!out)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    *out = thumbSize_;
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::StartSublocations(ContentLocationInterface* location,
    InterfaceView* filter, int32_t arg)
{
    // The old job is cancelled and waited for before the arguments are checked, so a call with a
    // null location still ends the current listing and then returns Failed. The wait has no time
    // limit. It must not be made from inside a listing event, because that job stays busy until
    // its sink has returned.
    CancelSublocations();
    Wait(-1, 0, 1);
    if (!location || !generator_ || !fileSettings_)
        return Result::Failed;
    QuellarPtr<ContentLocationInterface> newLocation(location);
    QuellarPtr<> newFilter(filter);
    QuellarPtr<> oldToken;
    ObjectLock guard(lock());
    std::swap(listLocation_, newLocation);
    std::swap(listFilter_, newFilter);
    listArg_ = arg;
    listState_ = kListing;
    // Fixes the token for this job. The previous one moves to a local declared before the guard
    // and is released after the lock.
    oldToken = std::exchange(listJobToken_, listToken_);
    StartThreadsLocked();
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::StartThumbnail(ContentLocationInterface* location, int32_t level,
    int32_t secondary)
{
    // Follows the same order as StartSublocations, so a refused location has already ended the
    // running picture job. A picture event's handler must not call this synchronously, since the
    // wait would be for the job that is delivering the event.
    CancelThumbnail();
    Wait(-1, 1, 0);
    if (!location || !WantsPictures(*location) || !generator_ || !fileSettings_)
        return Result::Failed;
    QuellarPtr<ContentLocationInterface> newLocation(location);
    QuellarPtr<> oldToken;
    ObjectLock guard(lock());
    std::swap(thumbLocation_, newLocation);
    thumbLevel_ = level;
    // The choice decides which event the job ends with: kSecondary reports the whole location
    // list, kPrimary the single location.
    thumbState_ = secondary ? kSecondary : kPrimary;
    oldToken = std::exchange(thumbJobToken_, thumbToken_);
    StartThreadsLocked();
    return Result::Ok;
}

// The caller holds the lock. Both workers are created on first need and both are woken, whichever
// job was filled in; the one without a job finds its slot empty and goes back to waiting. A worker
// that could not be created is tried again at the next start.
void QuellarMobileBrowserThumbLoader::StartThreadsLocked()
{
    const int32_t priority = fastMode_ ? kFastPriority : kNormalPriority;
    const std::pair<QuellarPtr<SimpleThreadOnThread>*, const char*> workers[] = {
        {&thread1_, "ThumbLoader1"}, {&thread2_, "ThumbLoader2"}};
    for (const auto& [thread, name] : workers) {
        // The pointer is stored before Start, because OnThread identifies a worker by comparing it
        // with these members.
        if (!*thread) {
            *thread = Create<SimpleThreadOnThread>();
            if (!*thread)
                continue;
            (*thread)->SetPriority(priority);
            (*thread)->Start(this, name);
        }
        (*thread)->Wake();
    }
}

void QuellarMobileBrowserThumbLoader::NextLevel(ContentLocationInterface* location, int32_t skipValue,
    int32_t& level, int32_t& value)
{
    level = location->GetState();
    value = location->GetStateCode(level);
    // Steps over at most one level. If the location is at level 2 and that level's code equals
    // skipValue, the result is level 3 with its own code, even if that code equals skipValue too.
    // The kNoLevel test also keeps the increment from overflowing, as kNoLevel is the largest
    // int32_t.
    if (value == skipValue && level != kNoLevel) {
        ++level;
        value = location->GetStateCode(level);
    }
}

// Returns 1 when there is nothing to start: no browser or priority list is set, the location is
// null or finished, or its value is too high. Otherwise the caller gets the result of
// StartThumbnail.
ResultCode QuellarMobileBrowserThumbLoader::ScheduleLocation(ContentLocationInterface* location, int32_t maxValue,
    int32_t skipValue)
{
    {
        ObjectLock guard(lock());
        if (!browser_ && !priorityLocations_)
            return 1;
    }
    if (!location)
        return 1;
    int32_t level = 0;
    int32_t value = 0;
    NextLevel(location, skipValue, level, value);
    // The limit is inclusive: with maxValue 3, a value of 3 is started and a value of 4 is not.
    if (value > maxValue || level == kNoLevel)
        return 1;
    return StartThumbnail(location, level, 0);
}

ResultCode QuellarMobileBrowserThumbLoader::ScheduleNext(int32_t maxValue, int32_t skipValue)
{
    QuellarPtr<BrowserInterface> browser;
    QuellarPtr<QuellarSmartArray> candidates;
    QuellarPtr<QuellarSmartArray> locations;
    {
        // Only the pointers are copied under the lock; the browser and the locations are called
        // without it, so they may call the loader themselves.
        ObjectLock guard(lock());
        browser = browser_;
        candidates = priorityLocations_;
        locations = locations_;
    }
    if (!browser && !candidates)
        return ScheduleLocations(locations.get());

    std::vector<QuellarPtr<ContentLocationInterface>> entries;
    if (browser) {
        QuellarPtr<QuellarSmartArray> items;
        browser->GetItems(items);
        const int32_t count = items ? items->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> element;
            items->GetAt(element, i);
            QuellarPtr<ContentLocationInterface> location;
            if (const auto item = QueryAs<BrowserItemInterface>(element))
                item->GetLocation(location);
            // A row without a location still takes a place, so that indexes in entries stay equal
            // to the row numbers GetVisibleRange reports.
            entries.push_back(std::move(location));
        }
    } else {
        for (int32_t i = 0; i < candidates->Count(); ++i)
            entries.push_back(LocationAt(*candidates, i));
    }

    // The lowest level of all candidates goes first, so that every row shows something before
    // any row gets a better picture.
    const int32_t count = static_cast<int32_t>(entries.size());
    // Skipped entries keep kNoLevel and so cannot match minLevel in the walk below, which is
    // reached only with a real level.
    std::vector<int32_t> levels(entries.size(), kNoLevel);
    int32_t minLevel = kNoLevel;
    int32_t minValue = kValueCeiling;
    for (int32_t i = 0; i < count; ++i) {
        if (!entries[i] || !WantsPictures(*entries[i]))
            continue;
        int32_t value = 0;
        NextLevel(entries[i].get(), skipValue, levels[i], value);
        minLevel = std::min(minLevel, levels[i]);
        minValue = std::min(minValue, value);
    }
    if (minValue > maxValue || minLevel == kNoLevel)
        return ScheduleLocations(locations.get());

    // Visible rows first: the walk starts at the first of them and wraps.
    int32_t first = 0;
    int32_t last = 0;
    // A failed call or a first row outside the entries falls back to row 0, which keeps the index
    // below in range.
    if (!browser || browser->GetVisibleRange(&first, &last) != Result::Ok || first < 0 || first >= count)
        first = 0;
    for (int32_t step = 0; step < count; ++step) {
        // With 5 entries and first at 3, the order is 3, 4, 0, 1, 2.
        const int32_t i = (first + step) % count;
        if (levels[i] == minLevel)
            return StartThumbnail(entries[i].get(), minLevel, 0);
    }
    return 1;
}

// Makes two passes: the first finds the lowest state in the list, the second starts the first
// location at that state that wants pictures. These jobs are started as secondary.
ResultCode QuellarMobileBrowserThumbLoader::ScheduleLocations(QuellarSmartArray* locations)
{
    if (!locations)
        return 1;
    std::vector<QuellarPtr<ContentLocationInterface>> entries;
    int32_t minLevel = kNoLevel;
    for (int32_t i = 0; i < locations->Count(); ++i) {
        QuellarPtr<ContentLocationInterface> location = LocationAt(*locations, i);
        if (location)
            minLevel = std::min(minLevel, location->GetState());
        entries.push_back(std::move(location));
    }
    // A location at the last level has nothing more to produce.
    if (minLevel == kNoLevel)
        return 1;
    for (const QuellarPtr<ContentLocationInterface>& location : entries) {
        // A start that fails moves on to the next location, unlike in ScheduleNext, which returns
        // the result of its first match.
        if (location && location->GetState() == minLevel && WantsPictures(*location)
            && StartThumbnail(location.get(), minLevel, 1) == Result::Ok)
            return Result::Ok;
    }
    return 1;
}

// The caller holds the lock. A cancelled listing still counts as busy, because its worker has not
// left the location yet.
bool QuellarMobileBrowserThumbLoader::IsBusyLocked(bool thumbnails, bool sublocations) const
{
    return (thumbnails && thumbState_ != kIdle) || (sublocations && listState_ != kIdle);
}

int32_t QuellarMobileBrowserThumbLoader::IsBusy(int32_t thumbnails, int32_t sublocations)
{
    ObjectLock guard(lock());
    return IsBusyLocked(thumbnails != 0, sublocations != 0) ? 1 : 0;
}

// A negative timeout waits without limit and needs no clock. With a timeout, the time runs from
// the first round in which the loader is found busy, and even 0 waits one round before giving up.
// The state is read again after each round, so a wake-up meant for something else does no harm.
ResultCode QuellarMobileBrowserThumbLoader::Wait(int32_t timeoutMs, int32_t thumbnails, int32_t sublocations)
{
    QuellarPtr<ReferenceClock> clock;
    while (IsBusy(thumbnails, sublocations)) {
        if (timeoutMs >= 0 && !clock) {
            clock = QuellarPtr<ReferenceClock>(new (std::nothrow) ReferenceClock);
            if (!clock)
                return Result::TimedOut;
        }
        if (wakeSignal_)
            wakeSignal_->Wait(kWaitRoundMs);
        // The product is formed in 64 bits: 300,000 ms is already 3,000,000,000 ticks, more than
        // an int32_t holds.
        if (clock && clock->GetTime() >= int64_t {timeoutMs} * kTicksPerMs)
            return Result::TimedOut;
    }
    return Result::Ok;
}

void QuellarMobileBrowserThumbLoader::CancelThumbnail()
{
    QuellarPtr<ContentLocationInterface> running;
    QuellarPtr<ContentLocationInterface> queued;
    QuellarPtr<LocationHostInterface> context;
    {
        ObjectLock guard(lock());
        if (thumbState_ == kIdle)
            return;
        // A job not yet taken is simply removed. A taken one keeps its slot until the worker
        // empties it, and it still delivers its event after the cancel, unlike a cancelled
        // listing.
        if (thumbTaken_) {
            running = thumbLocation_;
            context = jobContext_;
        } else {
            queued = std::move(thumbLocation_);
            thumbState_ = kIdle;
        }
    }
    // Called without the lock, because the location may need time and its worker takes the lock to
    // finish.
    if (running)
        running->CancelLoadingFor(context.get());
    if (wakeSignal_)
        wakeSignal_->Set();
}

void QuellarMobileBrowserThumbLoader::CancelSublocations()
{
    QuellarPtr<ContentLocationInterface> running;
    QuellarPtr<ContentLocationInterface> queued;
    QuellarPtr<> filter;
    {
        ObjectLock guard(lock());
        if (listState_ == kIdle)
            return;
        if (listTaken_) {
            running = listLocation_;
            // MakeRecords checks this state between entries and stops, and RunSublocationJob then
            // drops what was collected.
            listState_ = kListCancelled;
        } else {
            queued = std::move(listLocation_);
            filter = std::move(listFilter_);
            listState_ = kIdle;
        }
    }
    if (running)
        running->CancelLoading();
    if (wakeSignal_)
        wakeSignal_->Set();
}

// Only asks the jobs to stop and returns without waiting; a caller that needs them finished
// follows with Wait.
ResultCode QuellarMobileBrowserThumbLoader::CancelAll()
{
    CancelThumbnail();
    CancelSublocations();
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarMobileBrowserThumbLoader::TakeResults(QuellarPtr<QuellarSmartArray>& out)
{
    // Whatever the caller's pointer held is released here, before the lock is taken.
    out = nullptr;
    ObjectLock guard(lock());
    out = std::move(results_);
    return out;
}

QuellarPtr<>& QuellarMobileBrowserThumbLoader::GetThumbGenerator(QuellarPtr<>& out)
{
    // Needs no lock, because generator_ is set in the constructor and not replaced afterwards.
    out = QuellarPtr<>(generator_.get());
    return out;
}

ResultCode QuellarMobileBrowserThumbLoader::SetFastMode(int32_t on)
{
    ObjectLock guard(lock());
    if (fastMode_ == (on != 0))
        return Result::Ok;
    fastMode_ = on != 0;
    // Changes the workers that exist; those created later read fastMode_ in StartThreadsLocked.
    for (SimpleThreadOnThread* thread : {thread1_.get(), thread2_.get()}) {
        if (thread)
            thread->SetPriority(fastMode_ ? kFastPriority : kNormalPriority);
    }
    return Result::Ok;
}

ResultCode QuellarMobileBrowserThumbLoader::SetJobContext(LocationHostInterface* context)
{
    QuellarPtr<LocationHostInterface> value(context);
    ObjectLock guard(lock());
    // A job copies the context when its worker takes it, so one already running keeps the old
    // context. Without a context a listing job enumerates nothing.
    std::swap(jobContext_, value);
    return Result::Ok;
}

// Lets running jobs finish while the collector holds the loader. Whoever resets closing_ under the
// lock does the unregistering: this method if nothing is running, otherwise the last job through
// FinishJob. That way it happens once.
ResultCode QuellarMobileBrowserThumbLoader::Close()
{
    QuellarServices* services = ProcessServices();
    QuellarPtr<GarbageCollector> collector = services ? services->Collector() : nullptr;
    // Registered before closing is set, so that a worker that ends its job in between never
    // unregisters a loader the collector does not hold yet.
    if (!collector || collector->Register(static_cast<BrowserThumbLoaderInterface*>(this)) != Result::Ok)
        return Result::Ok;
    bool idle = false;
    {
        ObjectLock guard(lock());
        closing_ = true;
        if (!IsBusyLocked(true, true)) {
            closing_ = false;
            idle = true;
        }
    }
    if (idle)
        collector->Unregister(static_cast<BrowserThumbLoaderInterface*>(this));
    return Result::Ok;
}

// Hands out the generator's encoder rather than the generator, or null when there is no generator.
QuellarPtr<>& QuellarMobileBrowserThumbLoader::GetGeneratorObject(QuellarPtr<>& out)
{
    out = nullptr;
    if (generator_) {
        QuellarPtr<ThumbEncoderInterface> encoder;
        generator_->GetEncoder(encoder);
        out = QuellarPtr<>(encoder.get());
    }
    return out;
}

int32_t QuellarMobileBrowserThumbLoader::workerPriority(int32_t which)
{
    ObjectLock guard(lock());
    SimpleThreadOnThread* thread = which == 1 ? thread1_.get() : which == 2 ? thread2_.get() : nullptr;
    return thread ? thread->GetPriority() : -1;
}

int32_t QuellarMobileBrowserThumbLoader::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kWaitForWake;
    bool first = false;
    bool second = false;
    {
        // The members are compared under the lock, which also makes a new worker wait until
        // StartThreadsLocked has finished setting it up.
        ObjectLock guard(lock());
        first = thread == thread1_.get();
        second = thread == thread2_.get();
    }
    if (!first && !second)
        return kWaitForWake;
    const int32_t job = first ? 0 : 1;
    std::atomic<std::thread::id>& running = jobThreads_[job];
    // Published for the length of the job, so that Destroy can tell a call from inside the job
    // from one on another thread.
    running.store(std::this_thread::get_id());
    if (first)
        RunThumbnailJob();
    else
        RunSublocationJob();
    running.store(std::thread::id());
    if (destroyAfterJob_.load() == job) {
        // No member may be touched after this call; the return value is a constant for that
        // reason.
        DestroyObject(this);
        return kStop;
    }
    return kWaitForWake;
}

void QuellarMobileBrowserThumbLoader::RunThumbnailJob()
{
    QuellarPtr<ContentLocationInterface> location;
    QuellarPtr<LocationHostInterface> context;
    QuellarPtr<EventSinkInterface> sink;
    QuellarPtr<> token;
    QuellarPtr<QuellarSmartArray> locations;
    int32_t level = 0;
    int32_t state = kIdle;
    {
        ObjectLock guard(lock());
        // Wake-ups also arrive without a job for this worker, so the slot is checked in full. A
        // job is not taken while there is no sink.
        if (!enabled_ || !sink_ || !thumbLocation_ || thumbTaken_
            || (thumbState_ != kPrimary && thumbState_ != kSecondary))
            return;
        // Copied, not moved: the location has to stay in the slot so that CancelThumbnail can
        // reach it while it loads.
        location = thumbLocation_;
        context = jobContext_;
        sink = sink_;
        token = thumbJobToken_;
        locations = locations_;
        level = thumbLevel_;
        state = thumbState_;
        thumbTaken_ = true;
    }
    // A location that sets nothing has produced nothing.
    uint8_t nothingNew = 1;
    location->LoadPictures(level, &nothingNew, context.get());
    const QuellarPtr<MediaEventInterface> event = MakeThumbnailEvent(state, nothingNew, location.get(), locations.get());
    Deliver(sink.get(), event.get(), token.get());
    QuellarPtr<ContentLocationInterface> finished;
    {
        ObjectLock guard(lock());
        // Moved to a local so that the location is released outside the lock.
        finished = std::move(thumbLocation_);
        thumbState_ = kIdle;
        thumbTaken_ = false;
    }
    FinishJob();
}

QuellarPtr<MediaEventInterface> QuellarMobileBrowserThumbLoader::MakeThumbnailEvent(int32_t state,
    uint8_t nothingNew, ContentLocationInterface* location, QuellarSmartArray* locations)
{
    QuellarPtr<MediaEventInterface> event;
    // Without a factory the event stays null, and Deliver ignores a null event.
    if (!events_)
        return event;
    if (state == kSecondary)
        events_->Event446(event, locations);
    else if (nothingNew == 0)
        events_->SublocationsLoadedFlagged(event, location);
    else
        events_->SublocationsLoaded(event, location);
    return event;
}

void QuellarMobileBrowserThumbLoader::RunSublocationJob()
{
    QuellarPtr<ContentLocationInterface> location;
    QuellarPtr<LocationHostInterface> context;
    QuellarPtr<EventSinkInterface> sink;
    QuellarPtr<> filter;
    QuellarPtr<> token;
    int32_t arg = 0;
    {
        ObjectLock guard(lock());
        if (!enabled_ || !sink_ || !listLocation_ || listTaken_ || listState_ != kListing)
            return;
        location = listLocation_;
        context = jobContext_;
        sink = sink_;
        filter = listFilter_;
        token = listJobToken_;
        arg = listArg_;
        listTaken_ = true;
    }
    QuellarPtr<EnumeratorInterface> entries;
    if (context) {
        const UStringPtr pattern = MakeUString(u"*.*");
        // The argument is cut to eight bits, so 257 arrives as 1.
        location->GetSublocations(entries, pattern.get(), static_cast<uint8_t>(arg), context.get());
    }
    QuellarPtr<QuellarSmartArray> records = entries ? MakeRecords(entries.get(), filter.get()) : nullptr;
    QuellarPtr<QuellarSmartArray> payload;
    bool deliver = false;
    {
        ObjectLock guard(lock());
        // Checked again because a cancel may have come after the last entry. From here on a cancel
        // is too late and the event goes out. A listing that kept nothing is still reported, with
        // a null payload.
        if (listState_ == kListing) {
            results_ = std::move(records);
            payload = std::move(results_);
            deliver = true;
        }
    }
    if (deliver && events_) {
        QuellarPtr<MediaEventInterface> event;
        events_->FilesListed(event, payload.get());
        Deliver(sink.get(), event.get(), token.get());
    }
    QuellarPtr<ContentLocationInterface> finished;
    QuellarPtr<> finishedFilter;
    {
        ObjectLock guard(lock());
        finished = std::move(listLocation_);
        finishedFilter = std::move(listFilter_);
        listState_ = kIdle;
        listTaken_ = false;
    }
    FinishJob();
}

// Keeps the order of the enumeration and returns null when no entry was kept. A filter that is not
// a SmartHash lets all locations through.
QuellarPtr<QuellarSmartArray> QuellarMobileBrowserThumbLoader::MakeRecords(EnumeratorInterface* entries,
    InterfaceView* filter)
{
    QuellarPtr<QuellarSmartArray> records;
    const auto extensions = QueryAs<SmartHash>(filter);
    const auto parser = Create<ExtensionParserInterface>();
    while (entries->MoveNext()) {
        {
            // The lock is held just for this check, so that a cancel can get in between two
            // entries.
            ObjectLock guard(lock());
            if (listState_ != kListing)
                break;
        }
        InterfaceView* current = nullptr;
        entries->Current(current);
        const auto entry = QueryAs<ContentLocationInterface>(current);
        if (!entry)
            continue;
        const auto record = Create<BrowserItemInterface>();
        if (!record)
            break;
        UStringPtr name;
        UStringPtr description;
        UStringPtr id;
        record->SetLocation(entry.get());
        record->SetMainText(entry->GetName(name).get());
        record->SetText1(entry->GetDescription(description).get());
        record->SetText2(description.get());
        entry->GetId(id);

        // An entry passes without an extension check if it has no id, is of kind 4, is flagged
        // kNeverFiltered, or if there is no extension set. Any other entry needs its extension in
        // the set, and is left out when no parser could be created.
        bool keep = IsEmpty(id.get()) || entry->GetKind() == 4
            || (entry->GetCapabilities() & ContentLocationInterface::kNeverFiltered) != 0 || !extensions;
        if (!keep && parser) {
            UStringPtr extension;
            parser->GetExtension(extension, id.get());
            keep = extension && extensions->ContainsKey(extension.get()) != 0;
        }
        if (!keep)
            continue;
        if (!records && !(records = Create<QuellarSmartArray>()))
            break;
        records->Add(record.get());
    }
    return records;
}

// Runs on the worker without the lock, since the sink may call back into the loader. The token
// goes into a copy, and the event passed in is not what the sink receives.
void QuellarMobileBrowserThumbLoader::Deliver(EventSinkInterface* sink, MediaEventInterface* event,
    InterfaceView* token)
{
    if (!sink || !event)
        return;
    QuellarPtr<MediaEventInterface> copy;
    event->CloneWithParam(copy, token);
    if (copy)
        sink->HandleEvent(copy.get());
}

// Must run after the job's slot is back to kIdle: the idle test counts the caller's own job too,
// and a woken waiter reads the state at once.
void QuellarMobileBrowserThumbLoader::FinishJob()
{
    bool leaveCollector = false;
    {
        ObjectLock guard(lock());
        if (closing_ && !IsBusyLocked(true, true)) {
            closing_ = false;
            leaveCollector = true;
        }
    }
    if (wakeSignal_)
        wakeSignal_->Set();
    if (!leaveCollector)
        return;
    // The collector drops the loader on the kernel thread, never here on its own worker.
    QuellarServices* services = ProcessServices();
    if (QuellarPtr<GarbageCollector> collector = services ? services->Collector() : nullptr)
        collector->Unregister(static_cast<BrowserThumbLoaderInterface*>(this));
}

} // namespace quellar
