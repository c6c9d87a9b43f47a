/*
 * Checks how screen points are carried back into the video and how an input event finds the object
 * that takes it. One test calls MapScreenToVideo directly, others fill a geometry object from
 * records or media types and read the record back, and the last gives the manager a list of chain
 * objects. That list runs from the source to the screen, so the manager works from its last entry
 * backwards, each object mapping the point for the one before it. The fakes note the points they
 * receive, which shows both the order and the mapping.
 */
#include "mediaproc/output/MediaInterSimpleGeometry.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Lies in the unnamed namespace, where gtest's own templates do not find it, so the tests write
// EXPECT_TRUE(a == b) instead of EXPECT_EQ.
bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}

// An object of a video chain: optionally takes input (372, recording where it saw the point) and
// maps points by an offset (374).
class FakeChainObject final
    : public ObjectBase
    , public InputTargetInterface
    , public PointMappingInterface {
public:
    FakeChainObject(bool takesInput, int32_t answer, bool maps, Point offset = {})
        : InputTargetInterface(ownRefBlock())
        , PointMappingInterface(ownRefBlock())
        , takesInput_(takesInput)
        , answer_(answer)
        , maps_(maps)
        , offset_(offset)
    {
    }
    void Destroy() override { DestroyObject(this); }
    // The constructor's flags decide which interfaces exist. An object that takes no input answers
    // null for the input id, yet still gives its input view for the general id, so it can be held
    // and listed like the others.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if ((id == InputTargetInterface::kId && takesInput_) || id == kAnyInterfaceId)
            return static_cast<InputTargetInterface*>(this);
        if (id == PointMappingInterface::kId && maps_)
            return static_cast<PointMappingInterface*>(this);
        return nullptr;
    }
    int32_t Input(int32_t x, int32_t y, int32_t, int32_t) override
    {
        seen.push_back(Point {x, y});
        return answer_;
    }
    // Both coordinates are read before the result is stored, so `out` and `in` may be the same
    // point.
    ResultCode MapToVideo(Point* out, const Point* in) override
    {
        *out = Point {in->x + offset_.x, in->y + offset_.y};
        return Result::Ok;
    }

    std::vector<Point> seen;

private:
    bool takesInput_;
    int32_t answer_;
    bool maps_;
    Point offset_;
};

} // namespace

TEST(VideoGeometry, ScreenPointsMapIntoTheSourceTurningFirst)
{
    // A record holds the source rectangle, its rotation, the destination rectangle and a second
    // rotation. In the first case x is 360 - 40 = 320 of 640, half way, and so 160 of 320; y is
    // 270 - 30 = 240 of 480, and so 120 of 240.
    struct Case {
        GeometryRecord record;
        Point screen;
        Point expected;
    } cases[] = {
        {{{0, 0, 320, 240}, 0, {40, 30, 680, 510}, 0}, {360, 270}, {160, 120}},
        {{{0, 0, 320, 240}, 0, {40, 30, 680, 510}, 0}, {40, 30}, {0, 0}},
        // A portrait source shown a quarter turn away on a landscape screen: the screen's top
        // right is the source's top left.
        {{{0, 0, 240, 320}, 0, {0, 0, 320, 240}, 1}, {320, 0}, {0, 0}},
        {{{0, 0, 240, 320}, 0, {0, 0, 320, 240}, 1}, {0, 240}, {240, 320}},
        // An unset rectangle maps everything to the origin.
        {{{0, 0, 320, 240}, 0, {0, 0, 0, 0}, 0}, {100, 100}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(MapScreenToVideo(c.screen, c.record) == c.expected)
            << c.screen.x << "," << c.screen.y << " -> " << MapScreenToVideo(c.screen, c.record).x << ","
            << MapScreenToVideo(c.screen, c.record).y;
}

class GeometryObjectTest : public MediaprocFixture { };

TEST_F(GeometryObjectTest, SimpleGeometryRecordsAndReadsTypes)
{
    auto geometry = Create<SimpleGeometryInterface>();
    ASSERT_TRUE(geometry);
    GeometryRecord record {};
    EXPECT_EQ(geometry->GetGeometry(nullptr), Result::Failed);
    const GeometryRecord full {{0, 0, 10, 10}, 1, {0, 0, 20, 20}, 2};
    EXPECT_EQ(geometry->SetGeometry(&full), 0);
    EXPECT_EQ(geometry->GetGeometry(&record), 0);
    // Null is accepted when setting and clears the record, after which reading answers
    // NotImplemented. Reading into null, as above, is Failed.
    EXPECT_EQ(geometry->SetGeometry(nullptr), 0);
    EXPECT_EQ(geometry->GetGeometry(&record), Result::NotImplemented);

    // A 176 x 144 type showing its top-left quarter: the picture stretched so that the quarter
    // fills it.
    VideoFormatRecord format {};
    ops->BuildVideoFormat(&format, FourCC("YV12"), 12, 176, 144, 0, 0, 0, 1, 0);
    format.sourceRect = Rect {0, 0, 88, 72};
    QuellarPtr<MediaTypeInterface> quarter;
    types->NewVideoType(quarter, 0, nullptr, &format);
    ASSERT_TRUE(quarter);
    // The record was cleared above, so the source and destination halves are now filled
    // separately, each from its own type.
    EXPECT_EQ(geometry->SetSourceFrom(quarter.get()), 0);
    EXPECT_EQ(geometry->SetDestinationFrom(BitmapType(32, 320, 240).get()), 0);
    ASSERT_EQ(geometry->GetGeometry(&record), 0);
    // The visible part is 88 of 176 columns and 72 of 144 rows, a factor of 2 each way: 176 * 176
    // / 88 = 352 and 144 * 144 / 72 = 288.
    EXPECT_EQ(record.source.right, 352);
    EXPECT_EQ(record.source.bottom, 288);
    EXPECT_EQ(record.sourceRotation, 1);
    EXPECT_EQ(record.destination.right, 320);
    EXPECT_EQ(record.destination.bottom, 240);
}

TEST_F(GeometryObjectTest, SourceRectanglesFromOutsideStayInsideThePicture)
{
    auto geometry = Create<SimpleGeometryInterface>();
    geometry->SetDestinationFrom(BitmapType(32, 320, 240).get());
    // The destination above is set once and stays for all cases, so only the source varies.
    // INT32_MIN as the left edge makes the width itself exceed 32 bits. In the last case 1 of
    // 60000 columns is visible, and 60000 * 60000 = 3600000000 is beyond the largest int32_t,
    // 2147483647.
    struct Case {
        int32_t width, height;
        Rect source;
        Rect expected;
    } cases[] = {
        // Reaching outside the picture: passed over, the whole picture stands.
        {176, 144, {INT32_MIN, 0, 16, 8}, {0, 0, 176, 144}},
        {176, 144, {0, 0, 200, 144}, {0, 0, 176, 144}},
        // Stretched beyond 32-bit coordinates: no rectangle.
        {60000, 8, {0, 0, 1, 8}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VideoFormatRecord format {};
        ops->BuildVideoFormat(&format, FourCC("YV12"), 12, c.width, c.height, 0, 0, 0, 0, 0);
        format.sourceRect = c.source;
        QuellarPtr<MediaTypeInterface> type;
        types->NewVideoType(type, 0, nullptr, &format);
        ASSERT_TRUE(type);
        // Answers 0 even when no rectangle results; the outcome shows only in GetGeometry below.
        EXPECT_EQ(geometry->SetSourceFrom(type.get()), 0);
        GeometryRecord record {};
        const ResultCode result = geometry->GetGeometry(&record);
        // An all-zero expected rectangle stands for "none", where reading must answer
        // NotImplemented.
        if (IsRectSet(c.expected)) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(std::memcmp(&record.source, &c.expected, sizeof(Rect)), 0) << record.source.left;
        } else {
            EXPECT_EQ(result, Result::NotImplemented);
        }
    }
}

TEST_F(GeometryObjectTest, ManagerWalksFromTheScreenUntilAnObjectTakesTheEvent)
{
    auto manager = Create<MediaInterManagerInterface>();
    ASSERT_TRUE(manager);
    auto input = QueryAs<InputTargetInterface>(manager.get());
    Point point {5, 6};
    // Without objects the point maps to itself, also in place, and input is answered with 0, not
    // taken.
    EXPECT_EQ(manager->MapToVideo(&point, &point), 0);
    EXPECT_TRUE(point == (Point {5, 6}));
    EXPECT_EQ(input->Input(5, 6, 1, 0), 0);

    // Source side first: OSD stage, converter adapter, renderer (screen at twice the size).
    auto* osd = new FakeChainObject(true, InputTargetInterface::kTaken, false);
    auto* adapter = new FakeChainObject(false, 0, true, Point {10, 0});
    // Keeps the fakes alive for the whole test, so `osd` and `adapter` stay usable after the list
    // has dropped one of them.
    QuellarPtr<InputTargetInterface> held[] = {QuellarPtr<InputTargetInterface>(osd),
        QuellarPtr<InputTargetInterface>(adapter)};
    auto renderer = Create<SimpleGeometryInterface>();
    const GeometryRecord screen {{0, 0, 100, 100}, 0, {0, 0, 200, 200}, 0};
    renderer->SetGeometry(&screen);
    auto list = Create<QuellarSmartArray>();
    list->Add(held[0].get());
    list->Add(held[1].get());
    list->Add(renderer.get());
    QuellarPtr<EnumeratorInterface> objects;
    list->GetEnumerator(objects, 1);
    ASSERT_EQ(manager->SetObjects(objects.get()), 0);

    // The renderer halves (40, 60) to (20, 30), the adapter adds 10 to x, and the OSD object gets
    // (30, 30). The adapter maps the point but is not offered the event. MapToVideo below takes
    // the same path.
    EXPECT_EQ(input->Input(40, 60, 1, 0), InputTargetInterface::kTaken);
    ASSERT_EQ(osd->seen.size(), 1u);
    EXPECT_TRUE(osd->seen[0] == (Point {30, 30}));
    const Point screenPoint {40, 60};
    EXPECT_EQ(manager->MapToVideo(&point, &screenPoint), 0);
    EXPECT_TRUE(point == (Point {30, 30}));

    // The adapter now takes the event first: the OSD stage behind it never sees it.
    auto* taker = new FakeChainObject(true, 1, false);
    QuellarPtr<InputTargetInterface> takerHeld(taker);
    list->SetAt(1, takerHeld.get());
    // The changed list is handed over by a new enumerator and another SetObjects.
    list->GetEnumerator(objects, 1);
    manager->SetObjects(objects.get());
    EXPECT_EQ(input->Input(40, 60, 1, 0), 1);
    ASSERT_EQ(taker->seen.size(), 1u);
    // Only the renderer's mapping has been applied, as the taker sits in the adapter's place and
    // gets the event before any further step.
    EXPECT_TRUE(taker->seen[0] == (Point {20, 30}));
    EXPECT_EQ(osd->seen.size(), 1u);
}
