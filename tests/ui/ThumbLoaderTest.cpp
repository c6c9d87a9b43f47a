/*
 * Exercises the browser's thumbnail loader, which makes pictures on a worker thread named
 * ThumbLoader1 and lists a location's children on ThumbLoader2. Scripted locations stand in for
 * real content: they note what was asked of them, and can hold a job inside the worker until it is
 * cancelled or released. Results reach a sink that writes to a shared log. Most tests start a job,
 * wait until the loader is idle and then read the log and the locations; those on cancelling,
 * closing and destroying first wait until the worker has entered the location.
 */
#include "codecs/CodecsClasses.h"
#include "kernel/container/SmartHash.h"
#include "kernel/value/BoxedValues.h"
#include "media/MediaClasses.h"
#include "services/ServicesClasses.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "tests/support/MemoryReadStream.h"
#include "tests/support/ServicesFixture.h"
#include "kernel/thread/GarbageCollector.h"
#include "tests/support/TestModule.h"
#include "tests/tvclient/FakeLocationHost.h"
#include "tests/ui/ThumbLoaderTestSupport.h"
#include "ui/UiClasses.h"
#include "ui/browser/QuellarMobileBrowserThumbLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

using LocationPtr = QuellarPtr<ScriptedLocation>;

// `state` is the level the location would produce next, and `values` holds one worth per level for
// the scheduler. By default the location accepts picture jobs.
LocationPtr MakeLocation(int32_t state = 0, std::vector<int32_t> values = {},
    uint32_t capabilities = ContentLocationInterface::kWantsPictures)
{
    return LocationPtr(new ScriptedLocation(state, std::move(values), capabilities));
}

QuellarPtr<QuellarInt> MakeToken(int32_t value)
{
    auto token = Create<QuellarInt>();
    token->Set(value);
    return token;
}

// Gives -1 when the event has no token or one that isn't an integer; the tests use only positive
// tokens.
int32_t TokenValue(const DeliveredEvent& event)
{
    const auto token = QueryAs<QuellarInt>(event.token);
    return token ? token->Get() : -1;
}

// The ids of this process's threads that carry the name. Tests compare sets, not counts: a worker
// of an earlier loader may still be ending while the next test looks.
std::set<std::string> ThreadsNamed(const std::string& name)
{
    std::set<std::string> ids;
    // On Linux each thread has a directory here, and its `comm` file holds the thread's name and a
    // line break, which getline removes. If a thread ends during the walk its file can't be read,
    // the line stays empty and the thread isn't counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ids.insert(task.path().filename().string());
    }
    return ids;
}

// The threads named so that were not there before.
std::set<std::string> NewThreadsNamed(const std::string& name, const std::set<std::string>& before)
{
    std::set<std::string> added;
    // set_difference needs sorted input, which std::set provides.
    std::ranges::set_difference(ThreadsNamed(name), before, std::inserter(added, added.end()));
    return added;
}

// A thread's directory disappears once the thread has ended, so its existence is the test.
bool ThreadAlive(const std::string& id)
{
    return std::filesystem::exists(std::filesystem::path("/proc/self/task") / id);
}

class ThumbLoaderTest : public ServicesFixture {
protected:
    void SetUp() override
    {
        // The module has to be in extraModules_ before the base SetUp starts the services, since
        // the loader created afterwards looks for its generator there.
        auto module = QuellarPtr<TestModule>(new TestModule);
        if (withGenerator_)
            module->Add(ThumbGeneratorInterface::kId, &MakeObject<FakeThumbGenerator>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
        ServicesFixture::SetUp();
        loader_ = Create<BrowserThumbLoaderInterface>();
        ASSERT_TRUE(loader_);
        // The sink writes to the log that the fixture shares with it, so the log can still be read
        // after the loader and its sink are gone.
        loader_->SetSink(QuellarPtr<RecordingSink>(new RecordingSink(log_)).get());
        // Only created here; a test that needs an enumeration to run hands it to the loader
        // itself.
        context_ = QuellarPtr<FakeLocationHost>(new FakeLocationHost);
    }

    void TearDown() override
    {
        // The loader goes first: destroying it ends its workers, so nothing can still reach the
        // context or add events to the log.
        loader_ = nullptr;
        context_ = nullptr;
        // The payloads live in the services' memory.
        log_->events.clear();
        ServicesFixture::TearDown();
    }

    // Registers the real services, media, codec and UI classes; only the thumbnail generator is
    // replaced, by the module added in SetUp.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterMediaClasses(registry);
        RegisterCodecsClasses(registry);
        RegisterUiClasses(registry);
    }

    // The cast relies on Create returning this very class, whose name the first test checks. It
    // gives access to workerPriority, which the tests reach only through the concrete type.
    QuellarMobileBrowserThumbLoader& concrete() { return *static_cast<QuellarMobileBrowserThumbLoader*>(loader_.get()); }

    // A browser whose records hold the locations, in order.
    QuellarPtr<ScriptedBrowser> MakeBrowser(const std::vector<LocationPtr>& locations, int32_t firstVisible)
    {
        QuellarPtr<ScriptedBrowser> browser(new ScriptedBrowser);
        browser->items = Create<QuellarSmartArray>();
        for (const LocationPtr& location : locations) {
            // A browser holds records and not bare locations, so each location is wrapped in a
            // record of its own.
            const auto record = Create<BrowserItemInterface>();
            record->SetLocation(location.get());
            browser->items->Add(record.get());
        }
        browser->firstVisible = firstVisible;
        return browser;
    }

    QuellarPtr<QuellarSmartArray> ArrayOf(const std::vector<LocationPtr>& locations)
    {
        auto array = Create<QuellarSmartArray>();
        for (const LocationPtr& location : locations)
            array->Add(location.get());
        return array;
    }

    // Waits without a time limit for both kinds of job. A job that is still held and was never
    // cancelled would block here for good.
    void WaitIdle() { ASSERT_EQ(loader_->Wait(-1, 1, 1), 0); }

    // SetUp reads this, so a derived fixture has to change it in its constructor.
    bool withGenerator_ = true;
    // Shared with the sink, which keeps it alive on its own account. `mutex` guards it against the
    // workers.
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    QuellarPtr<BrowserThumbLoaderInterface> loader_;
    // Stands in for the model's host: an enumeration runs only with one.
    QuellarPtr<FakeLocationHost> context_;
};

TEST_F(ThumbLoaderTest, ANewLoaderHasTheDefaultSizeAndHandsItToTheGenerator)
{
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(loader_)->GetClassName(), "QuellarMobileBrowserThumbLoader");
    Size size {};
    ASSERT_EQ(loader_->GetThumbnailSize(&size), 0);
    EXPECT_EQ(size.width, 64);
    EXPECT_EQ(size.height, 48);
    QuellarPtr<> generatorView;
    loader_->GetThumbGenerator(generatorView);
    // The cast is valid because the fixture's module registered the fake under this interface id.
    auto* generator = static_cast<FakeThumbGenerator*>(QueryAs<ThumbGeneratorInterface>(generatorView).get());
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->size.width, 64);
    const Size bigger {96, 72};
    loader_->SetThumbnailSize(&bigger);
    // The new size reaches the generator at once, without a job having to start.
    EXPECT_EQ(generator->size.height, 72);
    loader_->GetThumbnailSize(&size);
    EXPECT_EQ(size.width, 96);
}

// Each primary request reports whether the location produced something; a secondary one names
// the whole location list. Every event carries the token of its own request.
TEST_F(ThumbLoaderTest, AThumbnailJobEndsInTheEventOfItsKindWithItsToken)
{
    struct Case {
        const char* name;
        int32_t secondary;
        uint8_t nothingNew;
        InterfaceId expected;
    };
    // The expected ids: 1135 for a primary job that produced something, 445 for one that had
    // nothing new, 446 for a secondary job.
    const Case cases[] = {
        {"primary with a result", 0, 0, 1135},
        {"primary without a result", 0, 1, 445},
        {"secondary", 1, 0, 446},
    };
    const auto list = ArrayOf({MakeLocation()});
    // A secondary event carries this list as its payload, not the single location that was worked
    // on.
    loader_->SetLocations(list.get());
    int32_t token = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocationPtr location = MakeLocation();
        location->nothingNewResult = c.nothingNew;
        loader_->SetRequestToken(MakeToken(++token).get(), BrowserThumbLoaderInterface::kThumbToken);
        ASSERT_EQ(loader_->StartThumbnail(location.get(), 3, c.secondary), 0);
        // A token set after the start belongs to the next request.
        loader_->SetRequestToken(MakeToken(99).get(), BrowserThumbLoaderInterface::kThumbToken);
        WaitIdle();
        const auto events = log_->Snapshot();
        // The log isn't cleared between cases, so the running token is also the number of events
        // expected so far.
        ASSERT_EQ(events.size(), static_cast<size_t>(token));
        EXPECT_EQ(events.back().id, c.expected);
        EXPECT_EQ(TokenValue(events.back()), token);
        // Both arms are brought to InterfaceView*, the type in which the payload pointer is
        // compared.
        InterfaceView* expectedPayload = c.secondary ? static_cast<InterfaceView*>(list.get()) : location.get();
        EXPECT_EQ(events.back().payload.get(), expectedPayload);
        EXPECT_EQ(location->producedLevels, std::vector<int32_t> {3});
        EXPECT_EQ(location->threadName, "ThumbLoader1");
    }
}

TEST_F(ThumbLoaderTest, AStartIsRefusedWithoutALocationThatWantsPictures)
{
    EXPECT_EQ(loader_->StartThumbnail(nullptr, 0, 0), -1);
    // This location exists but lacks the capability to want pictures, which is enough to refuse
    // it.
    const LocationPtr noPictures = MakeLocation(0, {}, ContentLocationInterface::kNeverFiltered);
    EXPECT_EQ(loader_->StartThumbnail(noPictures.get(), 0, 0), -1);
    EXPECT_EQ(loader_->StartSublocations(nullptr, nullptr, 0), -1);
    EXPECT_EQ(loader_->IsBusy(1, 1), 0);
    // A priority of -1 means that the worker doesn't exist: a refused start creates no thread.
    EXPECT_EQ(concrete().workerPriority(1), -1);
    EXPECT_TRUE(noPictures->producedLevels.empty());
}

class ThumbLoaderWithoutGeneratorTest : public ThumbLoaderTest {
protected:
    // The constructor runs before SetUp, in time to keep the generator out of the module.
    ThumbLoaderWithoutGeneratorTest() { withGenerator_ = false; }
};

TEST_F(ThumbLoaderWithoutGeneratorTest, StartsAreRefusedAndNoThreadIsMade)
{
    // The location itself would be accepted, so the missing generator is the only reason for the
    // refusal.
    const LocationPtr location = MakeLocation();
    EXPECT_EQ(loader_->StartThumbnail(location.get(), 0, 0), -1);
    EXPECT_EQ(loader_->StartSublocations(location.get(), nullptr, 0), -1);
    EXPECT_EQ(loader_->IsBusy(1, 1), 0);
    EXPECT_EQ(concrete().workerPriority(1), -1);
    EXPECT_EQ(concrete().workerPriority(2), -1);
}

TEST_F(ThumbLoaderTest, ASecondStartCancelsTheRunningJobBeforeItsOwnBegins)
{
    const LocationPtr first = MakeLocation();
    // Keeps the worker inside this location until the job is cancelled.
    first->hold = true;
    const LocationPtr second = MakeLocation();
    loader_->SetJobContext(context_.get());
    ASSERT_EQ(loader_->StartThumbnail(first.get(), 0, 0), 0);
    // Makes sure that the second start meets a running job and not one that is still queued.
    first->WaitUntilEntered();
    // The first argument asks about thumbnail jobs, the second about enumerations.
    EXPECT_EQ(loader_->IsBusy(1, 0), 1);
    EXPECT_EQ(loader_->IsBusy(0, 1), 0);

    // Returns only once the first location has honoured its cancel and its job has ended.
    ASSERT_EQ(loader_->StartThumbnail(second.get(), 1, 0), 0);
    EXPECT_EQ(first->cancelCount(), 1);
    WaitIdle();
    const auto events = log_->Snapshot();
    // A cancelled thumbnail job still delivers its event, and does so ahead of its successor's. A
    // cancelled enumeration delivers none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.get(), static_cast<InterfaceView*>(first.get()));
    EXPECT_EQ(events[1].payload.get(), static_cast<InterfaceView*>(second.get()));
    EXPECT_EQ(second->cancelCount(), 0);
}

TEST_F(ThumbLoaderTest, WaitGivesUpAfterItsTimeOutWhileTheJobRunsOn)
{
    const LocationPtr location = MakeLocation();
    location->hold = true;
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    location->WaitUntilEntered();
    // A time-out of 0 only looks: the job is still held, so the answer is -23 and the job goes on.
    EXPECT_EQ(loader_->Wait(0, 1, 1), -23);
    EXPECT_EQ(loader_->IsBusy(1, 1), 1);
    // Nothing of the other kind runs, so that wait has nothing to wait for.
    EXPECT_EQ(loader_->Wait(0, 0, 1), 0);
    // Lets the held job end; without it the WaitIdle below would never return.
    EXPECT_EQ(loader_->CancelAll(), 0);
    WaitIdle();
    EXPECT_EQ(loader_->IsBusy(1, 1), 0);
    EXPECT_EQ(location->cancelCount(), 1);
}

TEST_F(ThumbLoaderTest, AJobQueuedWithoutASinkIsDroppedByTheNextStart)
{
    // Without a sink the worker leaves the job in the queue, which still counts as busy.
    loader_->SetSink(nullptr);
    const LocationPtr location = MakeLocation();
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    EXPECT_EQ(loader_->IsBusy(1, 0), 1);
    // Never taken by the worker, so it needs no location's cancel to end.
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 1, 0), 0);
    // CancelAll drops the second queued job in the same way, so the loader is idle at once and the
    // location was never touched.
    EXPECT_EQ(loader_->CancelAll(), 0);
    EXPECT_EQ(loader_->IsBusy(1, 1), 0);
    EXPECT_EQ(location->cancelCount(), 0);
    EXPECT_TRUE(location->producedLevels.empty());
}

// Folders and entries marked never-filtered always stay; the rest stay without an identifier or
// when the filter knows their extension.
TEST_F(ThumbLoaderTest, AnEnumerationBecomesRecordsFilteredByExtension)
{
    struct Entry {
        std::u16string id;
        int32_t kind;
        uint32_t capabilities;
        bool kept;
    };
    // Kind 4 is the folder, and kind 2 the entries that the filter applies to. The extension is
    // taken from the end of the whole text, so "page.mp4?x=1.avi" counts as avi and is dropped.
    // Four of the six stay: the folder, clip.mp4, the one without an id and the marked one.
    const Entry entries[] = {
        {u"folder.avi", 4, 0, true},
        {u"clip.avi", 2, 0, false},
        {u"clip.mp4", 2, 0, true},
        {u"", 2, 0, true},
        {u"marked.avi", 2, ContentLocationInterface::kNeverFiltered, true},
        {u"page.mp4?x=1.avi", 2, 0, false},
    };
    const LocationPtr parent = MakeLocation();
    parent->children = Create<QuellarSmartArray>();
    std::vector<LocationPtr> kept;
    for (const Entry& entry : entries) {
        const LocationPtr child = MakeLocation(0, {}, entry.capabilities);
        child->id = entry.id;
        child->kind = entry.kind;
        child->name = u"name of " + entry.id;
        child->description = u"about " + entry.id;
        parent->children->Add(child.get());
        // Collected in list order, because the records are compared with it index by index.
        if (entry.kept)
            kept.push_back(child);
    }
    const auto filter = Create<SmartHash>();
    InterfaceView* stored = nullptr;
    // The key is the bare extension, without a dot.
    filter->Set(stored, MakeUString(u"mp4").get(), MakeToken(1).get());

    loader_->SetJobContext(context_.get());
    // List requests have a token slot of their own, separate from that of the thumbnails.
    loader_->SetRequestToken(MakeToken(7).get(), BrowserThumbLoaderInterface::kListToken);
    ASSERT_EQ(loader_->StartSublocations(parent.get(), filter.get(), 1), 0);
    WaitIdle();
    EXPECT_EQ(parent->threadName, "ThumbLoader2");
    // The last argument of the start reaches the location unchanged, as its permission to use a
    // cache.
    EXPECT_EQ(parent->lastAllowCache, 1);
    const auto events = log_->Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 492);
    EXPECT_EQ(TokenValue(events[0]), 7);
    const auto records = QueryAs<QuellarSmartArray>(events[0].payload);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->Count(), static_cast<int32_t>(kept.size()));
    for (int32_t i = 0; i < records->Count(); ++i) {
        QuellarPtr<> element;
        const auto record = QueryAs<BrowserItemInterface>(records->GetAt(element, i));
        QuellarPtr<ContentLocationInterface> location;
        EXPECT_EQ(record->GetLocation(location).get(), static_cast<ContentLocationInterface*>(kept[i].get()));
        UStringPtr text;
        EXPECT_EQ(TextOf(record->GetMainText(text).get()), u"name of " + kept[i]->id);
        EXPECT_EQ(TextOf(record->GetText1(text).get()), u"about " + kept[i]->id);
        // The one description fills both extra text lines of the record.
        EXPECT_EQ(TextOf(record->GetText2(text).get()), u"about " + kept[i]->id);
    }
    // The records went out with the event.
    QuellarPtr<QuellarSmartArray> left;
    // Delivering the records empties the loader's own store, so nothing is left to take.
    EXPECT_FALSE(loader_->TakeResults(left));
}

TEST_F(ThumbLoaderTest, ACancelledEnumerationDeliversNothing)
{
    const LocationPtr parent = MakeLocation();
    parent->hold = true;
    parent->children = ArrayOf({MakeLocation()});
    loader_->SetJobContext(context_.get());
    ASSERT_EQ(loader_->StartSublocations(parent.get(), nullptr, 0), 0);
    // The cancel has to reach an enumeration that is under way, so the test waits until the worker
    // is inside the location.
    parent->WaitUntilEntered();
    EXPECT_EQ(loader_->IsBusy(0, 1), 1);
    loader_->CancelAll();
    WaitIdle();
    EXPECT_EQ(parent->listCancels, 1);
    EXPECT_TRUE(log_->Snapshot().empty());

    // Without a job context nothing is enumerated, and the empty answer still arrives.
    const LocationPtr other = MakeLocation();
    loader_->SetJobContext(nullptr);
    ASSERT_EQ(loader_->StartSublocations(other.get(), nullptr, 0), 0);
    WaitIdle();
    EXPECT_EQ(other->enumerations, 0);
    const auto events = log_->Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 492);
    // The event comes without a payload, which differs from an empty list of records.
    EXPECT_FALSE(events[0].payload);
}

// The arguments for one MakeLocation call; `state` is the level that would come next.
struct Candidate {
    int32_t state;
    std::vector<int32_t> values;
    uint32_t capabilities = ContentLocationInterface::kWantsPictures;
};

// One row for ScheduleNext. With first visible row 1 the browser is walked 1, 2, 0, yet a lower
// level at row 0 still wins over higher ones in view. A next level worth exactly `skipValue` is
// passed over for the one above it: values 5, 1 with a skip of 5 start at level 1. Nothing starts
// when the worth is above `maxValue`, such as 6 and 7 against 4.
struct ScheduleCase {
    const char* name;
    std::vector<Candidate> candidates;
    int32_t firstVisible;
    int32_t maxValue;
    int32_t skipValue;
    // The candidate started and its level; -1: none.
    int32_t chosen;
    int32_t level;
};

// Values are per level; a level without one is worth 100.
const ScheduleCase kScheduleCases[] = {
    {"the lowest level of all goes first", {{2, {0, 0, 0}}, {1, {0, 0}}, {1, {0, 0}}}, 0, 8, -1, 1, 1},
    {"visible rows first, wrapping", {{0, {0}}, {1, {0, 0}}, {1, {0, 0}}}, 1, 8, -1, 0, 0},
    {"the first visible row among equals", {{0, {0}}, {0, {0}}, {0, {0}}}, 2, 8, -1, 2, 0},
    {"a first visible row past the end starts at 0", {{1, {0, 0}}, {0, {0}}, {0, {0}}}, 7, 8, -1, 1, 0},
    {"a skipped value takes the next level", {{0, {5, 1}}, {1, {9, 1}}}, 0, 8, 5, 0, 1},
    {"without a skip the level stays", {{0, {5, 1}}, {1, {9, 1}}}, 0, 8, -1, 0, 0},
    {"locations that want no pictures are passed over", {{0, {0}, 0}, {2, {0, 0, 0}}}, 0, 8, -1, 1, 2},
    {"a minimum value above maxValue starts nothing", {{0, {6}}, {1, {0, 7}}}, 0, 4, -1, -1, 0},
    {"no level left starts nothing", {{0x7FFFFFFF, {}}, {0x7FFFFFFF, {}}}, 0, 8, -1, -1, 0},
};

// Combines the loader fixture with the table row, which the test reads through GetParam.
class ThumbLoaderScheduleTest
    : public ThumbLoaderTest
    , public ::testing::WithParamInterface<ScheduleCase> { };

TEST_P(ThumbLoaderScheduleTest, ScheduleNextStartsTheExpectedLocation)
{
    const ScheduleCase& c = GetParam();
    // Each row runs twice, once with the locations as browser rows and once as a priority list.
    // The other source is set to null, so that only one can supply the candidates.
    for (const bool fromBrowser : {true, false}) {
        SCOPED_TRACE(fromBrowser ? "browser" : "priority list");
        std::vector<LocationPtr> locations;
        for (const Candidate& candidate : c.candidates)
            locations.push_back(MakeLocation(candidate.state, candidate.values, candidate.capabilities));
        const auto browser = MakeBrowser(locations, c.firstVisible);
        const auto list = ArrayOf(locations);
        loader_->SetBrowser(fromBrowser ? browser.get() : nullptr);
        loader_->SetPriorityLocations(fromBrowser ? nullptr : list.get());
        // The priority list has no visible rows: its walk starts at 0.
        int32_t chosen = c.chosen;
        // Finds the expected entry for the list: the first one in order that wants pictures and
        // whose next level is the expected level. Where three equal rows with first visible row 2
        // make the browser choose row 2, the list chooses entry 0.
        if (!fromBrowser && c.chosen >= 0) {
            for (int32_t i = 0; i < static_cast<int32_t>(locations.size()); ++i) {
                const bool wants = c.candidates[i].capabilities & ContentLocationInterface::kWantsPictures;
                int32_t level = c.candidates[i].state;
                // The size is compared first, since a level may have no value of its own. Values
                // 5, 1 with a skip of 5 move the level from 0 to 1, as the loader is expected to
                // do.
                if (c.candidates[i].values.size() > static_cast<size_t>(level) && c.candidates[i].values[level] == c.skipValue)
                    ++level;
                if (wants && level == c.level) {
                    chosen = i;
                    break;
                }
            }
        }
        // The result is 0 when a job was started and 1 when there was nothing to start.
        EXPECT_EQ(loader_->ScheduleNext(c.maxValue, c.skipValue), chosen >= 0 ? 0 : 1);
        WaitIdle();
        for (int32_t i = 0; i < static_cast<int32_t>(locations.size()); ++i) {
            SCOPED_TRACE(i);
            // Also checks the locations that weren't chosen: they must not have produced anything.
            EXPECT_EQ(locations[i]->producedLevels, i == chosen ? std::vector<int32_t> {c.level} : std::vector<int32_t> {});
        }
    }
}

// Cases are named by index, because GoogleTest doesn't allow the spaces and commas of the
// descriptive names.
INSTANTIATE_TEST_SUITE_P(Cases, ThumbLoaderScheduleTest, ::testing::ValuesIn(kScheduleCases),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(ThumbLoaderTest, WithoutBrowserOrPriorityListTheLocationListIsScheduledAsSecondary)
{
    const LocationPtr noPictures = MakeLocation(0, {}, 0);
    const auto onlyRefusing = ArrayOf({noPictures});
    loader_->SetLocations(onlyRefusing.get());
    // A list in which no location wants pictures starts nothing, even though it isn't empty.
    EXPECT_EQ(loader_->ScheduleNext(8, -1), 1);
    EXPECT_EQ(loader_->IsBusy(1, 1), 0);

    const LocationPtr higher = MakeLocation(3);
    const LocationPtr lowerRefusing = MakeLocation(1, {}, 0);
    const LocationPtr lower = MakeLocation(1);
    // The refusing location has the same low level and stands earlier in the list, so it must be
    // passed over and not merely lose on level.
    const auto mixed = ArrayOf({higher, lowerRefusing, lower});
    loader_->SetLocations(mixed.get());
    EXPECT_EQ(loader_->ScheduleNext(8, -1), 0);
    WaitIdle();
    EXPECT_EQ(lower->producedLevels, std::vector<int32_t> {1});
    EXPECT_TRUE(higher->producedLevels.empty());
    const auto events = log_->Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 446);
    // The payload is the whole list, as for any secondary job, although only one location was
    // worked on.
    EXPECT_EQ(events[0].payload.get(), static_cast<InterfaceView*>(mixed.get()));
}

TEST_F(ThumbLoaderTest, ScheduleLocationStartsTheNextLevelWithinTheLimit)
{
    // Level 0 is worth 5, which is above the limit of 4. Skipping the value 5 moves on to level 1,
    // worth 2, and that one starts.
    const LocationPtr location = MakeLocation(0, {5, 2, 6});
    // Without a browser or a priority list there is nothing to schedule for.
    EXPECT_EQ(loader_->ScheduleLocation(location.get(), 8, -1), 1);
    // The browser is empty: its presence alone permits scheduling, and the location needn't be one
    // of its rows.
    const auto browser = MakeBrowser({}, 0);
    loader_->SetBrowser(browser.get());
    EXPECT_EQ(loader_->ScheduleLocation(location.get(), 4, -1), 1);
    EXPECT_EQ(loader_->ScheduleLocation(location.get(), 4, 5), 0);
    WaitIdle();
    EXPECT_EQ(location->producedLevels, std::vector<int32_t> {1});
    // A location with no level left is refused even with a limit of 200, which is above the 100
    // that a level without a value counts as.
    const LocationPtr finished = MakeLocation(0x7FFFFFFF);
    EXPECT_EQ(loader_->ScheduleLocation(finished.get(), 200, -1), 1);
}

TEST_F(ThumbLoaderTest, FastModeRaisesBothWorkers)
{
    const LocationPtr location = MakeLocation();
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    WaitIdle();
    EXPECT_EQ(concrete().workerPriority(1), 2);
    // Starting a thumbnail creates the enumeration worker as well, so both have a priority
    // although only one had work.
    EXPECT_EQ(concrete().workerPriority(2), 2);
    loader_->SetFastMode(1);
    EXPECT_EQ(concrete().workerPriority(1), 4);
    EXPECT_EQ(concrete().workerPriority(2), 4);
    loader_->SetFastMode(0);
    EXPECT_EQ(concrete().workerPriority(1), 2);
    EXPECT_EQ(concrete().workerPriority(2), 2);
}

TEST_F(ThumbLoaderTest, DestroyingTheLoaderEndsBothWorkers)
{
    // Taken before the start, so the loader's own threads can be told from any that an earlier
    // test left behind.
    const auto before1 = ThreadsNamed("ThumbLoader1");
    const auto before2 = ThreadsNamed("ThumbLoader2");
    const LocationPtr location = MakeLocation();
    location->hold = true;
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    location->WaitUntilEntered();
    // Looked for only once the job has been entered, when the loader's threads are sure to be
    // running.
    const auto workers1 = NewThreadsNamed("ThumbLoader1", before1);
    const auto workers2 = NewThreadsNamed("ThumbLoader2", before2);
    ASSERT_EQ(workers1.size(), 1u);
    ASSERT_EQ(workers2.size(), 1u);
    // The running job is cancelled, not waited out.
    loader_ = nullptr;
    // By the time the release returns, the held job has been cancelled and both threads are gone,
    // so the checks need no waiting.
    EXPECT_EQ(location->cancelCount(), 1);
    EXPECT_FALSE(ThreadAlive(*workers1.begin()));
    EXPECT_FALSE(ThreadAlive(*workers2.begin()));
}

TEST_F(ThumbLoaderTest, TheLastReferenceLetGoInsideTheSinkOnTheWorkerEndsTheJobFirst)
{
    // The job went on inside a destroyed loader once its event had been handled (ASan: a use
    // after free on the worker).
    const LocationPtr location = MakeLocation();
    // Takes the fixture's reference over, so that the test can decide who holds the last one.
    QuellarPtr<BrowserThumbLoaderInterface> loader = std::move(loader_);
    {
        // The lock is needed because a worker reads the log while it delivers an event.
        std::lock_guard lock(log_->mutex);
        log_->dropOnEvent = QuellarPtr<>(loader.get());
    }
    ASSERT_EQ(loader->StartThumbnail(location.get(), 3, 0), 0);
    // The reference in dropOnEvent is now the one the test has left, and the sink lets go of it
    // while it handles the event on the worker.
    loader = nullptr;
    log_->WaitForCount(1);
    // The job ends, then the loader goes (its worker thread object through the collector).
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(log_->mutex);
    while (!log_->sinkDestroyed && std::chrono::steady_clock::now() < ceiling) {
        // The mutex is released around Collect(), which may destroy the loader and with it the
        // sink, and the sink reports to this same log.
        lock.unlock();
        services().Collector()->Collect();
        lock.lock();
        // The short wait makes the loop come round and collect again even if nothing signals the
        // condition.
        log_->changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(log_->sinkDestroyed) << "the loader never went";
}

TEST_F(ThumbLoaderTest, CloseKeepsABusyLoaderUntilItsJobEnds)
{
    const LocationPtr location = MakeLocation();
    location->hold = true;
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    location->WaitUntilEntered();
    // Close succeeds while the job is still held; it neither waits for the job nor cancels it.
    ASSERT_EQ(loader_->Close(), 0);
    loader_ = nullptr;
    services().Collector()->Collect();
    // The test has dropped its reference and a collection has run, yet the sink still exists, so
    // the running job is what keeps the loader alive.
    EXPECT_FALSE(log_->sinkDestroyed);

    // Lets the job finish by itself, unlike the cancel used in the tests above.
    location->Release();
    log_->WaitForCount(1);
    // The worker hands the loader back to the collector as its job ends.
    std::unique_lock lock(log_->mutex);
    while (!log_->sinkDestroyed) {
        lock.unlock();
        services().Collector()->Collect();
        lock.lock();
        log_->changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    // The closed loader still delivered the event of its job, and did so once.
    EXPECT_EQ(log_->events.size(), 1u);
}

TEST_F(ThumbLoaderTest, CloseOfAnIdleLoaderLetsItGoAtTheNextCollection)
{
    // With no job running nothing holds the loader back, so a single collection is enough and no
    // loop is needed.
    ASSERT_EQ(loader_->Close(), 0);
    loader_ = nullptr;
    services().Collector()->Collect();
    EXPECT_TRUE(log_->sinkDestroyed);
}

// A file that can't be opened gives an empty vector, which is why the caller checks what it got
// before using it.
std::vector<uint8_t> ReadFixture(const char* name)
{
    std::ifstream file(std::string(QUELLAR_UI_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A location whose produce operation decodes a JPEG that ffmpeg made, on the loader's worker, and
// keeps the picture: the thumbnail equals ffmpeg's own decode within the rounding of two decoders.
TEST_F(ThumbLoaderTest, AThumbnailDecodedOnTheWorkerMatchesFfmpeg)
{
    const std::vector<uint8_t> jpeg = ReadFixture("thumb-64x48.jpg");
    const std::vector<uint8_t> reference = ReadFixture("thumb-64x48.bgra");
    ASSERT_FALSE(jpeg.empty());
    // The reference is raw pixels without a header: 64 * 48 * 4 = 12288 bytes.
    ASSERT_EQ(reference.size(), 64u * 48u * 4u);
    const auto decoders = Create<PictureDecoderManagerInterface>();
    ASSERT_TRUE(decoders);

    const LocationPtr location = MakeLocation();
    QuellarPtr<ImageSurfaceInterface> picture;
    // Runs on the worker and writes to locals of this test by reference. That works because
    // WaitIdle returns before `picture` is read here.
    location->produce = [&](uint8_t* nothingNew) {
        const QuellarPtr<MemoryReadStream> stream(new MemoryReadStream(jpeg.data(), jpeg.size()));
        QuellarPtr<PictureJob> job;
        // The flag is cleared only if the picture both opens and decodes, so the event id 1135
        // below stands for a decode that worked.
        if (decoders->OpenPicture(job, stream.get()) && job->Decode(picture))
            *nothingNew = 0;
    };
    loader_->SetRequestToken(MakeToken(5).get(), BrowserThumbLoaderInterface::kThumbToken);
    ASSERT_EQ(loader_->StartThumbnail(location.get(), 0, 0), 0);
    WaitIdle();
    EXPECT_EQ(location->threadName, "ThumbLoader1");
    const auto events = log_->Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 1135);
    EXPECT_EQ(TokenValue(events[0]), 5);

    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->GetWidth(), 64);
    ASSERT_EQ(picture->GetHeight(), 48);
    int worst = 0;
    for (int32_t y = 0; y < 48; ++y) {
        const uint32_t* row = picture->GetScanline(y);
        for (int32_t x = 0; x < 64; ++x) {
            // Rows follow each other without padding: the pixel at x 2, y 1 starts at byte (64 +
            // 2) * 4 = 264.
            const uint8_t* expected = &reference[(static_cast<size_t>(y) * 64 + x) * 4];
            // Compares blue, green and red and leaves alpha out. Channel 0 is the low byte of the
            // pixel, which matches the first byte of the BGRA reference.
            for (int channel = 0; channel < 3; ++channel) {
                const int got = static_cast<int>((row[x] >> (8 * channel)) & 0xFF);
                worst = std::max(worst, std::abs(got - expected[channel]));
            }
        }
    }
    // One limit holds for the worst channel of the whole picture, so a single wrong pixel fails
    // the test where an average could hide it.
    EXPECT_LE(worst, 3);
    picture = nullptr;
}

} // namespace
