/*
 * Gives preview tests their input and the parties around the code under test. The fixture
 * registers the canvas and image doubles before the services start, then loads ten raw frames and
 * builds the matching media type, from which single frames are laid out on request. The gate
 * answers what the test tells it to, while the property host and the event queue record what
 * reaches them for the test to read back. Only the queue takes a lock, so it alone can be filled
 * from one thread and read from another.
 */
#pragma once

// The live-preview tests' services (canvas and image doubles), ffmpeg's fixture frames in the
// planar layout the decoders use, a gate the test opens and closes, and the user-interface side:
// the skin's property host and the event queue.

#include "kernel/control/ControlInterfaces.h"
#include "kernel/event/EventSink.h"
#include "mediaproc/preview/MobilePreviewRenderer.h"
#include "services/url/UrlText.h"
#include "tests/mediaproc/FakeCanvas.h"
#include "tests/mediaproc/PcmTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestModule.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellar::testing {

class PreviewGate final
    : public ObjectBase
    , public PreviewGateInterface {
public:
    explicit PreviewGate(int32_t closed = 0)
        : PreviewGateInterface(ownRefBlock())
        , answer(closed)
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers to the general id only, so the gate has to be handed over directly as a
        // PreviewGateInterface.
        return id == kAnyInterfaceId ? static_cast<PreviewGateInterface*>(this) : nullptr;
    }
    int32_t IsClosed(int32_t x, int32_t y) override
    {
        // Holds the result of the latest call only: a later call with coordinates other than -1,
        // -1 turns it back to false.
        asked = x == -1 && y == -1;
        return answer;
    }
    // Zero lets samples through; the tests use 1 to hold them back. It can be changed between
    // calls.
    int32_t answer = 0;
    bool asked = false;
};

// The skin: records every picture property set.
class PreviewPropertyHost final
    : public ObjectBase
    , public PropertyHostInterface {
public:
    PreviewPropertyHost()
        : PropertyHostInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == PropertyHostInterface::kId ? static_cast<PropertyHostInterface*>(this) : nullptr;
    }
    ResultCode Subscribe(PropertyListenerInterface*, QuellarUString*) override { return 0; }
    ResultCode Unsubscribe(PropertyListenerInterface*, QuellarUString*) override { return 0; }
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString*) override { return out = nullptr; }
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        // A sender fails the test but does not stop it, so the property is still recorded.
        EXPECT_EQ(sender, nullptr);
        // The name is copied into a string of its own and the picture is held by a counted
        // pointer, so an entry stays readable after the call. Repeated names are kept in call
        // order.
        set.push_back({std::u16string(TextOf(name)), QueryAs<ImageSurfaceInterface>(value)});
        return 0;
    }
    ResultCode PostProperty(InterfaceView*, QuellarUString*, InterfaceView*) override { return 0; }

    struct Set {
        std::u16string name;
        QuellarPtr<ImageSurfaceInterface> picture;
    };
    std::vector<Set> set;
};

// The user-interface thread's queue: keeps each event 440 for the test to hand back.
class PreviewEventQueue final
    : public ObjectBase
    , public EventSinkInterface {
public:
    PreviewEventQueue()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == EventSinkInterface::kId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override
    {
        // Accepts any event without looking at its id, so a test must check what it takes out.
        std::lock_guard guard(mutex);
        events.emplace_back(event);
        return kHandled;
    }
    std::vector<QuellarPtr<>> Take()
    {
        std::lock_guard guard(mutex);
        // Swapping in an empty list under the lock hands each event out once. The caller then
        // works on its own list without the lock, so handling an event may post a new one without
        // blocking on the mutex.
        return std::exchange(events, {});
    }
    size_t Count()
    {
        std::lock_guard guard(mutex);
        return events.size();
    }

    std::mutex mutex;
    std::vector<QuellarPtr<>> events;
};

class PreviewFixture : public PcmFixture {
protected:
    static constexpr int32_t kWidth = 96;
    static constexpr int32_t kHeight = 64;
    // 9216 bytes: 6144 for the full-size luma plane and 1536 for each of the two chroma planes at
    // half width and half height.
    static constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

    void BeforeInitialize(ClassRegistry& registry) override
    {
        PcmFixture::BeforeInitialize(registry);
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(CanvasInterface::kId, TestCanvas::Make);
        module->Add(ImageSurfaceInterface::kId, TestImage::Make);
        // The list has to be filled before initialization, which is why this happens here and not
        // in SetUp.
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        PcmFixture::SetUp();
        frames = ReadFixture("video/testsrc2-10.yuv");
        // A fixture of the wrong length ends this SetUp before the picture and type are built;
        // googletest then skips the test body. Frame relies on this length.
        ASSERT_EQ(frames.size(), 10 * kFrameBytes);
        picture = Picture(kWidth, kHeight);
        type = PlanarType(picture);
    }

    void TearDown() override
    {
        // Released before the base class ends the services the type came from.
        type = nullptr;
        PcmFixture::TearDown();
    }

    // Picture `index` of the fixture in the planar layout of the type.
    std::vector<uint8_t> Frame(int index) const
    {
        PlanarPicture planar = MakePlanarPicture(picture);
        planar.Fill(std::vector<uint8_t>(frames.begin() + index * kFrameBytes, frames.begin() + (index + 1) * kFrameBytes));
        return planar.bytes;
    }

    struct Match {
        // The largest difference of a colour channel.
        int worst = 0;
        bool opaque = true;
    };
    // The image against ffmpeg's RGB32 conversion of the last fixture frame.
    static Match CompareWithLastFrame(ImageSurfaceInterface* image)
    {
        const auto reference = ReadFixture("video/testsrc2-10.last.bgra");
        EXPECT_EQ(reference.size(), size_t(kWidth * kHeight * 4));
        Match match;
        // With a reference of the wrong size the loop never runs and the result looks perfect; the
        // EXPECT above is what reports the failure.
        for (int y = 0; y < kHeight && reference.size() == size_t(kWidth * kHeight * 4); ++y) {
            // Each row is fetched by itself, so the image may have any row spacing or order in
            // memory.
            const auto* row = reinterpret_cast<const uint8_t*>(image->GetScanline(y));
            for (int x = 0; x < kWidth * 4; ++x) {
                // The fourth byte of a pixel is alpha. It must be exactly 255 and is kept out of
                // the colour difference.
                if (x % 4 == 3)
                    match.opaque = match.opaque && row[x] == 255;
                else
                    match.worst = std::max(match.worst, std::abs(int(row[x]) - int(reference[size_t(y * kWidth * 4 + x)])));
            }
        }
        return match;
    }

    std::vector<uint8_t> frames;
    VideoPictureRecord picture {};
    QuellarPtr<MediaTypeInterface> type;
};

} // namespace quellar::testing
