/*
 * Checks how the hardware decoding info object finds a renderer that accepts a given media type,
 * among the registered classes and the capabilities added by hand. The base fixture runs with no
 * fake renderer; the derived one puts a video renderer, an audio renderer and one without the
 * capability interface into a module before the base SetUp. A search asks the candidates through
 * CheckInputType and hands back the one that accepts. Further tests cover the search order,
 * removal, logging and searches from several threads while the list changes.
 */
#include "media/quality/MediaHWDecodingInfo.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TestModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A renderer registered by class name under `Id`, accepting one subtype on its own path.
template<ClassName Name, InterfaceId Id>
class FakeRenderer final
    : public ObjectBase
    , public HWCapabilityInterface
    , public ClassInfoView<Name, Id> {
public:
    FakeRenderer()
        : HWCapabilityInterface(ownRefBlock())
        , ClassInfoView<Name, Id>(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == Id || id == HWCapabilityInterface::kId || id == kAnyInterfaceId)
            return static_cast<HWCapabilityInterface*>(this);
        return this->AnswerClassInfo(id);
    }
    // Refuses with -1 unless the subtype matches. A null type, or one that yields no media type,
    // leaves the subtype zeroed and is refused as well.
    ResultCode CheckInputType(MediaFormatInterface* type) override
    {
        QuellarPtr<MediaTypeInterface> media;
        if (type)
            type->ToMediaType(media);
        Guid subtype {};
        if (media)
            media->GetSubType(&subtype);
        return subtype == Accepted() ? 0 : -1;
    }

private:
    // The class id decides what is accepted: 324 takes YV12 and another id takes PCM, so one
    // template serves as both the video and the audio renderer.
    static Guid Accepted() { return Id == 324 ? MediaGuids::SubtypeYV12 : MediaGuids::SubtypePCM; }
};

// A renderer of that name that does not answer 345.
class PlainVideoRenderer final
    : public ObjectBase
    , public ClassInfoView<"VirtualVideoRenderer", 324> {
public:
    PlainVideoRenderer()
        : ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The capability interface is not answered, so although this class shares id 324 with the
        // fake video renderer, the search has to pass it over.
        if (id == 324 || id == kAnyInterfaceId)
            return static_cast<ClassInfoInterface*>(this);
        return AnswerClassInfo(id);
    }
};

// A capability added by hand that accepts everything.
class AcceptAll final
    : public ObjectBase
    , public HWCapabilityInterface {
public:
    AcceptAll()
        : HWCapabilityInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == HWCapabilityInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // Accepts with 1 where FakeRenderer uses 0; the search must take both as a yes and -1 as a no.
    ResultCode CheckInputType(MediaFormatInterface*) override { return 1; }
};

class HWDecodingInfoTest : public MediaFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    CapturingLogger& logger()
    {
        // Each call fetches the logger again, and the tests count on getting the same object:
        // disabled set through one call must still hold in the next. The new reference is taken
        // before the old one in logger_ is dropped, so a shared logger does not go away in
        // between.
        logger_ = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        return *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(logger_.get()));
    }

    void TearDown() override
    {
        logger_ = nullptr;
        MediaFixture::TearDown();
    }

    // Registers fakes by class name through a test module.
    void AddRenderers(std::initializer_list<std::pair<InterfaceId, ClassFactory>> renderers)
    {
        QuellarPtr<TestModule> module(new TestModule);
        for (const auto& [id, factory] : renderers)
            module->Add(id, factory);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

private:
    QuellarPtr<> logger_;
};

TEST_F(HWDecodingInfoTest, NoRendererMeansNoCapability)
{
    auto& log = logger();
    log.ClearCaptured();
    auto info = Create<HWDecodingInfoInterface>();
    ASSERT_TRUE(info);
    QuellarPtr<HWCapabilityInterface> found;
    EXPECT_FALSE(info->FindCapability(found, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12).get()));
    EXPECT_FALSE(info->FindCapability(found, nullptr));
    const auto lines = log.loggedLines();
    // Both lines come from construction; the two searches above must add none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"CMediaHWDecodingInfo::CMediaHWDecodingInfo +");
    EXPECT_EQ(lines[1], u"CMediaHWDecodingInfo::CMediaHWDecodingInfo -");

    auto classInfo = QueryAs<ClassInfoInterface>(info);
    ASSERT_TRUE(classInfo);
    EXPECT_STREQ(classInfo->GetClassName(), "MediaHWDecodingInfo");
    EXPECT_EQ(classInfo->GetPrimaryInterfaceId(), 344);
    EXPECT_EQ(classInfo->GetSharingKind(), 2);
    EXPECT_EQ(info->QueryInterface(21), static_cast<InterfaceView*>(classInfo.get()));
    // The first instance is still held here, so creating a second one must give the same object.
    EXPECT_EQ(Create<HWDecodingInfoInterface>().get(), info.get()) << "a shared instance";
}

TEST_F(HWDecodingInfoTest, DisabledLoggerGetsNothing)
{
    // Set before the info object is created, since its two lines are written during construction.
    logger().disabled = true;
    logger().ClearCaptured();
    auto info = Create<HWDecodingInfoInterface>();
    EXPECT_TRUE(logger().loggedLines().empty());
}

class HWDecodingInfoWithRenderers : public HWDecodingInfoTest {
protected:
    void SetUp() override
    {
        AddRenderers({{324, &MakeObject<FakeRenderer<"DShowRendererV", 324>>}, {324, &MakeObject<PlainVideoRenderer>},
            {598, &MakeObject<FakeRenderer<"QuartzAMRRenderer", 598>>}});
        // Runs after AddRenderers, so the module is already in the list when the base fixture sets
        // up.
        HWDecodingInfoTest::SetUp();
    }
};

TEST_F(HWDecodingInfoWithRenderers, FindsTheRendererThatAcceptsTheType)
{
    auto info = Create<HWDecodingInfoInterface>();
    ASSERT_TRUE(info);
    QuellarPtr<HWCapabilityInterface> video;
    info->FindCapability(video, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12).get());
    ASSERT_TRUE(video);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(video)->GetClassName(), "DShowRendererV");
    QuellarPtr<HWCapabilityInterface> audio;
    info->FindCapability(audio, TypeOf(MediaGuids::MajorAudio, MediaGuids::SubtypePCM).get());
    ASSERT_TRUE(audio);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(audio)->GetClassName(), "QuartzAMRRenderer");
    QuellarPtr<HWCapabilityInterface> none;
    // Neither fake accepts AVC1, so the search comes back empty.
    EXPECT_FALSE(info->FindCapability(none, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1).get()));
}

TEST_F(HWDecodingInfoWithRenderers, AddedCapabilitiesComeAfterTheBuiltInOnes)
{
    auto info = Create<HWDecodingInfoInterface>();
    QuellarPtr<HWCapabilityInterface> added(new AcceptAll);
    QuellarPtr<HWCapabilityInterface> stranger(new AcceptAll);
    EXPECT_EQ(info->RemoveCapability(stranger.get()), 0);
    ASSERT_EQ(info->AddCapability(added.get()), 0);
    QuellarPtr<HWCapabilityInterface> found;
    // Both the built-in renderer and AcceptAll would take YV12, so the class name shows which
    // comes first. AVC1 is accepted by AcceptAll alone and therefore reaches the added one.
    info->FindCapability(found, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12).get());
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(found)->GetClassName(), "DShowRendererV");
    info->FindCapability(found, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1).get());
    EXPECT_EQ(found.get(), added.get());
    // The stranger is of the same class as the added capability, so removal has to go by identity;
    // for an unlisted view it still returns 0.
    EXPECT_EQ(info->RemoveCapability(stranger.get()), 0);
    info->FindCapability(found, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1).get());
    EXPECT_EQ(found.get(), added.get()) << "removing an unlisted view changes nothing";
    EXPECT_EQ(info->RemoveCapability(added.get()), 0);
    EXPECT_FALSE(info->FindCapability(found, TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeAVC1).get()));
}

TEST_F(HWDecodingInfoWithRenderers, AskedFromSeveralThreadsWhileTheListChanges)
{
    auto info = Create<HWDecodingInfoInterface>();
    auto yv12 = TypeOf(MediaGuids::MajorVideo, MediaGuids::SubtypeYV12);
    std::atomic<int> misses {0};
    std::vector<std::thread> askers;
    // Three threads make 300 searches each while this one adds and removes 300 capabilities. The
    // built-in renderer takes YV12 throughout, so none of the 900 searches may come back empty,
    // whatever the state of the added entries.
    for (int t = 0; t < 3; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                QuellarPtr<HWCapabilityInterface> found;
                if (!info->FindCapability(found, yv12.get()))
                    ++misses;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        QuellarPtr<HWCapabilityInterface> added(new AcceptAll);
        info->AddCapability(added.get());
        info->RemoveCapability(added.get());
    }
    // The joins come before misses is read, and before the locals that the threads use by
    // reference go away.
    for (auto& asker : askers)
        asker.join();
    EXPECT_EQ(misses, 0);
}

} // namespace
