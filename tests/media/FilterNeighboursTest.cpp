/*
 * Checks what a transform filter and a filter stage pass on to the objects they work with.
 * Recording doubles for the geometry object and the input manager are registered under their class
 * ids, so the code under test creates them itself and the tests find them through lastMade. The
 * quality manager is instead made by the test and set on the stage. One test follows media types
 * from the filter to its geometry; the other gives a stage two filters, looks at what both
 * managers received, and then sends an input and a point through the stage.
 */
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/filter/VideoFilterBase.h"
#include "media/filter/VideoTransformFilterBase.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "tests/media/FilterFixture.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The geometry object (376): records where its rectangles came from.
class RecordingGeometry final
    : public ObjectBase
    , public SimpleGeometryInterface
    , public ClassInfoView<"MediaInterSimpleGeometry", 376> {
public:
    RecordingGeometry()
        : SimpleGeometryInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        lastMade = this;
    }
    ~RecordingGeometry() override
    {
        // An older instance must not clear the pointer to a newer one.
        if (lastMade == this)
            lastMade = nullptr;
    }
    static ClassInfoInterface* Make() { return new RecordingGeometry; }
    // Points at the newest instance without owning it. The filter creates its geometry internally,
    // and this is how the test reaches it; it turns null again when that instance is destroyed.
    static inline RecordingGeometry* lastMade = nullptr;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == GeometryInterface::kId || id == SimpleGeometryInterface::kId)
            return static_cast<SimpleGeometryInterface*>(this);
        return AnswerClassInfo(id);
    }
    // Hands out a fixed record. Its last value, 1, comes back in the transform filter test as
    // destinationRotation, which shows that the filter's answer came from this object.
    ResultCode GetGeometry(GeometryRecord* out) override
    {
        if (!out)
            return -1;
        *out = GeometryRecord {{0, 0, 1, 1}, 0, {0, 0, 2, 2}, 1};
        return 0;
    }
    ResultCode SetSourceFrom(InterfaceView* object) override
    {
        sources.push_back(object);
        return 0;
    }
    ResultCode SetDestinationFrom(InterfaceView* object) override
    {
        destinations.push_back(object);
        return 0;
    }
    ResultCode SetGeometry(const GeometryRecord*) override { return 0; }

    // Bare pointers, kept to compare identities. They hold no reference, so an entry must not be
    // used to reach its object unless the test keeps that object alive.
    std::vector<InterfaceView*> sources;
    std::vector<InterfaceView*> destinations;
};

// The input manager (373): records the chains it is given and the input it routes.
class RecordingInterManager final
    : public ObjectBase
    , public MediaInterManagerInterface
    , public InputTargetInterface
    , public ClassInfoView<"MediaInterManager", 373> {
public:
    RecordingInterManager()
        : MediaInterManagerInterface(ownRefBlock())
        , InputTargetInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        lastMade = this;
    }
    ~RecordingInterManager() override
    {
        if (lastMade == this)
            lastMade = nullptr;
    }
    static ClassInfoInterface* Make() { return new RecordingInterManager; }
    static inline RecordingInterManager* lastMade = nullptr;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 1 || id == MediaInterManagerInterface::kId || id == PointMappingInterface::kId)
            return static_cast<MediaInterManagerInterface*>(this);
        if (id == InputTargetInterface::kId)
            return static_cast<InputTargetInterface*>(this);
        return AnswerClassInfo(id);
    }
    // Doubles both coordinates so that a mapped point differs from its input: (3, 4) gives (6, 8).
    ResultCode MapToVideo(Point* out, const Point* in) override
    {
        *out = {in->x * 2, in->y * 2};
        return 0;
    }
    // Walks the enumerator to its end and keeps just the number of objects; a null enumerator is
    // recorded as a chain of 0.
    ResultCode SetObjects(EnumeratorInterface* objects) override
    {
        int count = 0;
        while (objects && objects->MoveNext())
            ++count;
        chains.push_back(count);
        return 0;
    }
    ResultCode Input(int32_t x, int32_t, int32_t, int32_t) override
    {
        inputs.push_back(x);
        // A distinctive result, so the test can tell that the stage returned this value and not
        // one of its own.
        return 0x7F00;
    }

    std::vector<int> chains;
    std::vector<int32_t> inputs;
};

// A passing filter whose quality can be cut.
class QualityFilter final
    : public VideoFilterBase
    , public QualityResourceInterface {
public:
    QualityFilter()
        : QualityResourceInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answering this id is what makes the filter count as a quality resource; other ids go to
        // the base.
        if (id == QualityResourceInterface::kId)
            return static_cast<QualityResourceInterface*>(this);
        return VideoFilterBase::QueryInterface(id);
    }
    ResultCode SetQualityFlag(int32_t) override { return 0; }
};

// Adds no quality resource view, so it stays out of the list that the quality manager is given.
class PlainFilter final : public VideoFilterBase { };

// A quality manager that records the resource lists it is given.
class RecordingQualityManager final
    : public ObjectBase
    , public QualityManagerInterface {
public:
    RecordingQualityManager()
        : QualityManagerInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == 1 || id == QualityManagerInterface::kId ? static_cast<QualityManagerInterface*>(this) : nullptr;
    }
    ResultCode CollectResources(QuellarSmartArray*, EnumeratorInterface*) override { return 0; }
    ResultCode SetResources(QuellarSmartArray* list) override
    {
        // A null list is recorded as -1 to keep it apart from an empty one, which gives 0.
        resources.push_back(list ? static_cast<SmartCountInterface*>(list)->Count() : -1);
        return 0;
    }
    ResultCode SetLoadSource(FrameDropAdvisorInterface*) override { return 0; }
    ResultCode Update() override { return 0; }
    ResultCode SetManualQuality(int32_t) override { return 0; }
    std::vector<int32_t> resources;
};

class FilterNeighboursTest : public FilterFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FilterFixture::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(376, RecordingGeometry::Make);
        module->Add(373, RecordingInterManager::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
};

// Adds nothing to the base, so the test sees the base's own handling of formats.
class GeometryFilter final : public VideoTransformFilterBase { };

TEST_F(FilterNeighboursTest, TransformFilterGeometryFollowsItsFormats)
{
    QuellarPtr<TransformFilterInterface> filter(new GeometryFilter);
    // The geometry object already exists once the filter is constructed, before a format is set.
    RecordingGeometry* geometry = RecordingGeometry::lastMade;
    ASSERT_TRUE(geometry);
    const auto input = VideoType(176, 144, FourCC("YV12"));
    ASSERT_EQ(filter->SetInputType(input.get()), 0);
    ASSERT_EQ(geometry->sources.size(), 1u);
    ASSERT_EQ(geometry->destinations.size(), 1u);
    // The output format is the input's description until a derived filter commits another.
    EXPECT_EQ(geometry->sources[0], geometry->destinations[0]);

    const auto output = VideoType(352, 288, FourCC("YV12"));
    ASSERT_EQ(QueryAs<MediaOutputTypeInterface>(filter)->SetOutputType(output.get()), 0);
    // The new output type is reported as a second destination, this time the output format itself
    // and not the input's description.
    ASSERT_EQ(geometry->destinations.size(), 2u);
    EXPECT_EQ(geometry->destinations[1], output.get());

    GeometryRecord record {};
    EXPECT_EQ(QueryAs<GeometryInterface>(filter)->GetGeometry(&record), 0);
    EXPECT_EQ(record.destinationRotation, 1);
}

TEST_F(FilterNeighboursTest, StageHandsItsChainToTheInputAndQualityManagers)
{
    auto stage = Create<FilterStageInterface>();
    RecordingInterManager* inter = RecordingInterManager::lastMade;
    ASSERT_TRUE(stage && inter);
    auto* quality = new RecordingQualityManager;
    QuellarPtr<QualityManagerInterface> qualityView(quality);
    ASSERT_EQ(stage->SetQualityManager(quality), 0);
    QuellarPtr<VideoFilterMainInterface> first(new QualityFilter);
    QuellarPtr<VideoFilterMainInterface> second(new PlainFilter);
    auto list = Create<QuellarSmartArray>();
    list->Add(first.get());
    list->Add(second.get());
    ASSERT_EQ(stage->SetFilters(list.get()), 0);
    ASSERT_EQ(stage->SetInputType(VideoType(176, 144, FourCC("YV12")).get()), 0);
    // By now the stage has reported once to each manager; a second report would add an entry and
    // fail the comparison. The input manager saw both filters as a chain of 2, while the quality
    // manager got a list of 1, because PlainFilter is no quality resource.
    EXPECT_EQ(inter->chains, std::vector<int> {2});
    EXPECT_EQ(quality->resources, std::vector<int32_t> {1});

    EXPECT_EQ(QueryAs<InputTargetInterface>(stage)->Input(7, 8, 1, 0), 0x7F00);
    EXPECT_EQ(inter->inputs, std::vector<int32_t> {7});
    const Point in {3, 4};
    Point mapped {};
    EXPECT_EQ(QueryAs<PointMappingInterface>(stage)->MapToVideo(&mapped, &in), 0);
    EXPECT_EQ(mapped.x, 6);
}

} // namespace
