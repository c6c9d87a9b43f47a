/*
 * Checks how the TVClass service turns facts about a device into a numeric class, and how that
 * class leads to a stream profile, a codec name and a speed grade. Fakes steered through Facts()
 * and a CPU feature mask supply the input, and the captured log shows what was gathered. Many
 * tests bypass the gathering by passing a hand-built TVClassInfo to GetDeviceClass, while a null
 * argument makes the service use its own facts. Those facts are kept until SetManualSpeed is
 * called, so changed input needs that call or a new instance. The last fixture uses the platform's
 * own classes.
 */
#include "kernel/module/ClassRegistry.h"
#include "kernel/value/BoxedValues.h"
#include "media/MediaClasses.h"
#include "media/types/MediaGuid.h"
#include "os/testing/Hooks.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/platform/DisplayFixture.h"
#include "tests/support/VirtualSlot.h"
#include "tests/tvclient/DeviceFakes.h"
#include "tvclient/TvclientClasses.h"
#include "tvclient/service/QuellarTVClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The service writes one line with this start when it gathers the device facts, so the number of
// such lines tells how often it gathered. The count only holds while the logger is enabled.
constexpr std::u16string_view kGatherPrefix = u"TVClass::GetInfo: speed: ";
constexpr std::u16string_view kClassPrefix = u"TVClass::GetDeviceClass: ";

// Swaps the system and monitor classes for fakes and keeps the service in deviceClass_ for the
// length of a test. A derived fixture that wants the decoder fake has to set fakeDecoders_ in its
// constructor, because BeforeInitialize reads the flag while the registry is being filled.
class TVClassTest : public DataFolderFixture {
protected:
    TVClassTest()
    {
        // Facts() and the CPU feature mask live outside the fixture object, so both are set afresh
        // for each test. Otherwise a model or processor count changed by one test would still be
        // there in the next.
        Facts() = DeviceFacts {};
        os::testing::SetCpuFeatures(0x4000);
    }
    ~TVClassTest() override { os::testing::SetCpuFeatures(0); }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterTvclientClasses(registry);
        // The fakes go in after the ordinary registrations, so that none of those calls can put
        // the regular class back under the same id.
        registry.Replace(SystemInfoInterface::kId, 0, &MakeObject<FakeSystemInfo>);
        registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<FakeMonitor>);
        if (fakeDecoders_)
            registry.Replace(DecoderStageInterface::kId, 0, &MakeObject<FakeDecoderManager>);
    }

    void TearDown() override
    {
        // The reference is given up before the base fixture takes its environment down, so that
        // the service does not outlive it.
        deviceClass_ = nullptr;
        DataFolderFixture::TearDown();
    }

    TVClassInterface& Device()
    {
        // Created on first use, which lets a test write the class file or change Facts()
        // beforehand. Once set, the pointer is reused, so a test that needs a new instance must
        // clear deviceClass_ itself.
        if (!deviceClass_)
            deviceClass_ = Create<TVClassInterface>();
        return *deviceClass_;
    }

    void WriteForcedClass(const std::string& text)
    {
        std::filesystem::create_directories(folder_ + "QuellarTV");
        // Opening the stream replaces the earlier contents, so repeated calls leave only the last
        // text. The temporary stream is closed at the end of the statement, and the text is
        // therefore in the file before the service reads it. Binary mode keeps a line feed as
        // written.
        std::ofstream(folder_ + "QuellarTV/QuellarTV_DeviceClass", std::ios::binary) << text;
    }

    int CountLines(std::u16string_view prefix)
    {
        const auto lines = Logged();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
            [&](const std::u16string& line) { return line.starts_with(prefix); }));
    }

    std::u16string CodecName(int32_t deviceClass)
    {
        UStringPtr name;
        Device().GetCodecName(name, deviceClass);
        // The text is copied into a string of its own because name releases its reference on
        // return.
        return std::u16string(TextOf(name.get()));
    }

    bool fakeDecoders_ = false;
    QuellarPtr<TVClassInterface> deviceClass_;
};

// A handheld record on platform class 7 with H.264 and AAC, a 480 x 800 screen and speed 600.
TVClassInfo Handheld()
{
    // Fields left out here keep the defaults of TVClassInfo. As it stands the record gives class
    // 14, since the screen counts as wide and both H.264 and AAC are present. Tests change single
    // fields from there.
    TVClassInfo info;
    info.cpuMHz = 600;
    info.cpuCount = 1;
    info.aac = true;
    info.hwH264 = true;
    info.handheld = true;
    info.displayWidth = 480;
    info.displayHeight = 800;
    info.speed = 600;
    info.platformClass = 7;
    return info;
}

TEST_F(TVClassTest, SlotsFollowTheInterfaceOrder)
{
    // The first operation an interface adds sits in slot 2. Inserting or moving an operation
    // shifts those behind it, and callers that go by slot would then reach the wrong one.
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetInfo), 2);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetDeviceClass), 3);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetStreamProfile), 4);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetCodecName), 5);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetPlatformClass), 6);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetSpeedGrade), 7);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::SetManualSpeed), 8);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::SetToken), 9);
    EXPECT_EQ(VirtualSlot(&TVClassInterface::GetToken), 10);
    EXPECT_EQ(VirtualSlot(&HostHealthHolderInterface::HostHealth), 2);
}

TEST_F(TVClassTest, IsOneSharedInstanceWithItsClassInformation)
{
    const auto second = Create<TVClassInterface>();
    EXPECT_EQ(second.get(), &Device());
    const auto info = QueryAs<ClassInfoInterface>(second);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarTVClass");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 560);
    EXPECT_NE(second->QueryInterface(21), nullptr);
    // The record of the service hosts is found on it by its interface.
    const auto holder = QueryAs<HostHealthHolderInterface>(second);
    ASSERT_TRUE(holder);
    EXPECT_EQ(ServiceHealth().get(), &holder->HostHealth());
}

TEST_F(TVClassTest, AForcedClassFileDecidesWithoutALogLine)
{
    // The file has to be there before the first question, because the service keeps what it
    // gathered. Passing -1 to GetStreamProfile asks for the device's own class, here the forced 7,
    // whose profile is 0x108.
    WriteForcedClass("7");
    EXPECT_EQ(Device().GetDeviceClass(nullptr), 7);
    EXPECT_EQ(Device().GetStreamProfile(-1), 0x108u);
    EXPECT_EQ(CodecName(7), u"MPEG-4");
    EXPECT_EQ(CountLines(kClassPrefix), 0);
}

// A text that is no number leaves the class to the rules, as no file does.
TEST_F(TVClassTest, AnUnreadableForcedClassIsIgnored)
{
    const int32_t automatic = Device().GetDeviceClass(nullptr);
    EXPECT_NE(automatic, 0);
    // The texts cover an empty file, letters, digits with a trailing letter, a lone space and a
    // number too large for 32 bits. Each must leave forcedClass at -1 and the class as it was
    // without a file.
    for (const char* text : { "", "abc", "7x", " ", "99999999999" }) {
        WriteForcedClass(text);
        // Setting the manual speed, even to -1, discards the gathered facts. Without this call the
        // service would answer from the earlier gathering and the new file would go unread.
        Device().SetManualSpeed(-1);
        TVClassInfo info;
        Device().GetInfo(&info);
        EXPECT_EQ(info.forcedClass, -1) << text;
        EXPECT_EQ(Device().GetDeviceClass(nullptr), automatic) << text;
    }
    EXPECT_GE(CountLines(u"TVClass::GetInfo: the device class file does not hold a number"), 3);
    // White space around the number is accepted, and a negative number is a valid forced class.
    // Only -1 cannot be told apart from no forced class, as forcedClass uses it for that.
    WriteForcedClass(" -3\n");
    Device().SetManualSpeed(-1);
    EXPECT_EQ(Device().GetDeviceClass(nullptr), -3);
}

TEST_F(TVClassTest, ShapeDecidesBetweenWideAndNarrowHandhelds)
{
    // A screen is wide when three times its longer side exceeds four times its shorter one,
    // whichever way it is turned: 400 x 240 gives 1200 against 960. Equality is still narrow. A
    // speed of 720 or more counts as wide whatever the shape, and 3000 leaves the wide class for
    // 22.
    struct Case {
        int32_t width;
        int32_t height;
        int32_t speed;
        int32_t expected;
    } cases[] = {
        { 480, 800, 600, 14 },  // 3 x 800 = 2400 > 1920
        { 240, 320, 600, 3 },   // 960 = 960
        { 240, 320, 719, 3 },
        { 240, 320, 720, 14 },  // fast enough to count as wide
        { 400, 240, 600, 14 },
        { 0, 0, 600, 3 },       // no display: 4:3
        { 240, 320, 3000, 22 },
    };
    for (const Case& c : cases) {
        TVClassInfo info = Handheld();
        info.displayWidth = c.width;
        info.displayHeight = c.height;
        info.speed = c.speed;
        EXPECT_EQ(Device().GetDeviceClass(&info), c.expected) << c.width << "x" << c.height << " at " << c.speed;
    }
}

TEST_F(TVClassTest, HandheldH264FollowsTheMeasuredClockAndScreenSize)
{
    // Without H.264 in hardware, a handheld still gets it if the clock is above a limit set by
    // platform class and screen size. On platform class 7 the limit is 450 MHz at 320 x 240 and
    // 500 at 480 x 640; on 11 it is 300 and 400. The limit itself is not enough, and the feature
    // bit 0x8000 replaces the clock test. Class 3 means H.264 was granted, 5 that it was not.
    struct Case {
        int32_t platformClass;
        int32_t width;
        int32_t height;
        int32_t cpuMHz;
        uint32_t features;
        int32_t expected;
    } cases[] = {
        { 7, 320, 240, 451, 0, 3 },
        { 7, 320, 240, 450, 0, 5 },
        { 7, 480, 640, 500, 0, 5 },
        { 7, 480, 640, 501, 0, 3 },
        { 7, 320, 240, 100, 0x8000, 3 },
        { 7, 0, 0, 2000, 0, 5 },        // no display: the limits are not applied
        { 11, 320, 240, 301, 0, 3 },
        { 11, 320, 240, 300, 0, 5 },
        { 11, 480, 640, 400, 0, 5 },
        { 11, 480, 640, 401, 0, 3 },
        { 9, 320, 240, 10, 0, 3 },      // any other platform class has it
    };
    for (const Case& c : cases) {
        TVClassInfo info = Handheld();
        info.hwH264 = false;
        info.platformClass = c.platformClass;
        info.displayWidth = c.width;
        info.displayHeight = c.height;
        info.cpuMHz = c.cpuMHz;
        info.cpuFeatures = c.features;
        info.speed = 450; // not wide on a 4:3 screen
        EXPECT_EQ(Device().GetDeviceClass(&info), c.expected)
            << "platform " << c.platformClass << ", " << c.width << "x" << c.height << ", " << c.cpuMHz << " MHz";
    }
}

TEST_F(TVClassTest, TheClassTableCoversEveryRow)
{
    // The fast classes 22, 19 and 21 need both H.264 and AAC: a desktop at speed 1800 without AAC
    // stays in class 2. Manual speeds 0, 1 and 2 select 22, 19 and 21 in place of the measured
    // choice, so 3175 with manual speed 1 drops from 21 to 19. A manual speed of 5 leaves the
    // result at 21.
    struct Case {
        bool handheld;
        bool hwH264;
        bool aac;
        int32_t speed;
        int32_t cpuCount;
        int32_t manualSpeed;
        int32_t expected;
    } cases[] = {
        { true, true, false, 600, 1, -1, 4 },
        { true, false, true, 600, 1, -1, 5 },
        { true, false, false, 600, 1, -1, 6 },
        { false, false, true, 100, 1, -1, 5 },
        { false, false, false, 100, 1, -1, 6 },
        { false, true, false, 1800, 2, -1, 2 },
        { false, true, true, 1000, 1, -1, 1 },
        { false, true, true, 1200, 1, -1, 22 },
        { false, true, true, 1800, 1, -1, 22 },  // one processor is never fast
        { false, true, true, 1800, 2, -1, 19 },
        { false, true, true, 1800, 2, 0, 22 },
        { false, true, true, 1800, 2, 2, 21 },
        { false, true, true, 3175, 2, -1, 21 },
        { false, true, true, 3175, 2, 1, 19 },
        { false, true, true, 3175, 2, 5, 21 },
        { false, true, true, 1000, 2, 0, 1 },    // the manual speed applies only to the fast rows
    };
    for (const Case& c : cases) {
        TVClassInfo info = Handheld();
        info.handheld = c.handheld;
        info.hwH264 = c.hwH264;
        info.aac = c.aac;
        info.cpuMHz = c.handheld ? 100 : 500; // below every clock limit
        info.speed = c.speed;
        info.cpuCount = c.cpuCount;
        info.multiCore = c.cpuCount > 1;
        info.manualSpeed = c.manualSpeed;
        info.displayWidth = 240;
        info.displayHeight = 320;
        EXPECT_EQ(Device().GetDeviceClass(&info), c.expected)
            << (c.handheld ? "handheld" : "desktop") << " h264 " << c.hwH264 << " aac " << c.aac << " speed " << c.speed
            << " processors " << c.cpuCount << " manual " << c.manualSpeed;
    }
    // The speed grade is the manual speed that would select the same class: 0 for 22, 1 for 19 and
    // 2 for 21. A class outside the fast rows has grade -1.
    EXPECT_EQ(Device().GetSpeedGrade(22), 0);
    EXPECT_EQ(Device().GetSpeedGrade(19), 1);
    EXPECT_EQ(Device().GetSpeedGrade(21), 2);
    EXPECT_EQ(Device().GetSpeedGrade(14), -1);
}

TEST_F(TVClassTest, ModelsAndPhonesGoBeforeTheRules)
{
    // The model table is consulted first and needs an exact match on platform class 7. That is why
    // the MAX 4G row gives 14 although its system kind of 6 would otherwise lead to 13. For kind 6
    // the listed iPhone and iPod names give 23, and other names or a null model give 13.
    struct Case {
        std::u16string_view model;
        bool nullModel;
        int32_t platformClass;
        int32_t systemKind;
        int32_t expected;
    } cases[] = {
        { u"HTC HD2 T8585", false, 7, 1, 15 },
        { u"HTC Touch2 T3333", false, 7, 1, 5 },
        { u"HTC MAX 4G", false, 7, 6, 14 },
        { u"HTC HD2", false, 7, 1, 14 },       // a prefix is not the model
        { u"htc hd2 t8585", false, 7, 1, 14 },
        { u"HTC HD2 T8585", false, 11, 1, 14 }, // other platforms have no table
        { u"Nokia", false, 7, 6, 13 },
        { u"", true, 7, 6, 13 },
        { u"iPhone", false, 7, 6, 23 },
        { u"iPod", false, 7, 6, 23 },
        { u"iPhone3G", false, 7, 6, 23 },
        { u"iPhone3Gs", false, 7, 6, 23 },
        { u"iPhone4", false, 7, 6, 13 },
    };
    for (const Case& c : cases) {
        TVClassInfo info = Handheld();
        info.model = c.nullModel ? nullptr : MakeUString(c.model);
        info.platformClass = c.platformClass;
        info.systemKind = c.systemKind;
        EXPECT_EQ(Device().GetDeviceClass(&info), c.expected) << std::string(c.model.begin(), c.model.end());
    }
    // Only the three rows that fall through to the general rules write a class line. Answers from
    // the model table or the system kind are returned without one.
    EXPECT_EQ(CountLines(kClassPrefix), 3);
}

TEST_F(TVClassTest, ProfilesAndCodecNamesFollowTheClass)
{
    const std::pair<int32_t, uint32_t> profiles[] = { { 1, 0x401 }, { 13, 0x401 }, { 2, 0x1001 }, { 3, 0x402 },
        { 14, 0x402 }, { 23, 0x402 }, { 4, 0x1002 }, { 5, 0x404 }, { 6, 0x1004 }, { 7, 0x108 }, { 8, 0x208 },
        { 9, 0x808 }, { 10, 0x804 }, { 11, 0 }, { 15, 0 }, { 19, 0 }, { 21, 0 }, { 22, 0 }, { 0, 0 } };
    for (const auto& [deviceClass, profile] : profiles)
        EXPECT_EQ(Device().GetStreamProfile(deviceClass), profile) << deviceClass;
    const std::pair<int32_t, std::u16string_view> names[] = { { 1, u"H.264" }, { 3, u"H.264" }, { 4, u"H.264" },
        { 5, u"MPEG-4" }, { 8, u"MPEG-4" }, { 0, u"" }, { 9, u"" }, { 22, u"" }, { -1, u"" } };
    for (const auto& [deviceClass, name] : names)
        EXPECT_EQ(CodecName(deviceClass), name) << deviceClass;
    EXPECT_EQ(Device().GetPlatformClass(), 7);
}

TEST_F(TVClassTest, TheDeviceFactsAreGatheredOnceAndLogged)
{
    // The log says H.264 is absent because it reports the hardware flag. The class still includes
    // it: 624 MHz is above the 500 MHz limit for 480 x 640 on platform class 7. With AAC missing,
    // the result is 4, wide or not.
    EXPECT_EQ(Device().GetDeviceClass(nullptr), 4);
    const auto lines = Logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], u"TVClass::GetInfo: speed: 748, h264: absent, aac: absent, platformClass: 7, model: X, "
                        u"display: 480x640");
    EXPECT_EQ(lines.back(), u"TVClass::GetDeviceClass: h264 wide deviceClass: 4");

    TVClassInfo info;
    Device().GetInfo(&info);
    EXPECT_EQ(info.cpuMHz, 624);
    EXPECT_EQ(info.cpuCount, 1);
    EXPECT_EQ(info.cpuFeatures, 0x4000u);
    EXPECT_TRUE(info.handheld);
    EXPECT_FALSE(info.multiCore);
    EXPECT_FALSE(info.hwH264);
    EXPECT_EQ(info.forcedClass, -1);
    EXPECT_EQ(info.manualSpeed, -1);
    EXPECT_EQ(info.systemKind, 1);
    ASSERT_TRUE(info.model);
    EXPECT_EQ(TextOf(info.model.get()), u"X");

    Device().GetDeviceClass(nullptr);
    Device().GetStreamProfile(-1);
    EXPECT_EQ(CountLines(kGatherPrefix), 1);
    // A new manual speed makes the next question gather again, hence the second line. The two
    // calls before it were answered from the stored facts.
    Device().SetManualSpeed(1);
    Device().GetDeviceClass(nullptr);
    EXPECT_EQ(CountLines(kGatherPrefix), 2);
    Device().GetInfo(&info);
    EXPECT_EQ(info.manualSpeed, 1);
}

TEST_F(TVClassTest, AMissingModelIsUnknownAndNothingIsLoggedWhileLoggingIsOff)
{
    Facts().model.clear();
    Device().GetDeviceClass(nullptr);
    EXPECT_EQ(CountLines(u"TVClass::GetInfo: speed: 748, h264: absent, aac: absent, platformClass: 7, model: unknown,"), 1);

    const auto logger = Create<LoggerInterface>();
    // The cast relies on the registered logger being the capturing one. The facts are dropped
    // after logging is switched off, so the count would rise to 2 if the service ignored the
    // switch.
    static_cast<CapturingLogger*>(logger.get())->disabled = true;
    Device().SetManualSpeed(-1);
    Device().GetDeviceClass(nullptr);
    EXPECT_EQ(CountLines(kGatherPrefix), 1);
}

TEST_F(TVClassTest, EffectiveSpeedScalesTheClockByProcessorsAndTheFirstFeature)
{
    // The clock is 624 MHz. A second processor scales it by 15/10 and then one feature factor
    // applies, with fractions cut off: 0x4000 alone gives 624 x 12/10 = 748. When several bits are
    // set only one counts, so 0x20000 with 0x4000 gives 1123. Order matters for the last row, as
    // scaling by the feature first would end at 1122.
    struct Case {
        uint32_t features;
        int32_t processors;
        int32_t expected;
    } cases[] = {
        { 0x4000, 1, 748 },
        { 0x20000 | 0x4000, 1, 1123 },
        { 0x8000 | 0x800, 1, 936 },
        { 0x800, 1, 686 },
        { 0, 1, 624 },
        { 0, 2, 936 },
        { 0x4000, 2, 1123 },  // 936 first, then 12/10
    };
    for (const Case& c : cases) {
        os::testing::SetCpuFeatures(c.features);
        Facts().processors = c.processors;
        // Device() hands out the stored pointer while it is set, so it is cleared before the
        // restart. The next call then fetches an instance that gathers with the new mask and
        // processor count.
        deviceClass_ = nullptr;
        Restart();
        TVClassInfo info;
        Device().GetInfo(&info);
        EXPECT_EQ(info.speed, c.expected) << std::hex << c.features << " on " << c.processors;
        EXPECT_EQ(info.multiCore, c.processors > 1);
    }
}

TEST_F(TVClassTest, TokensAreHandedBackWithANewReference)
{
    QuellarPtr<> token;
    Device().GetToken(token);
    EXPECT_FALSE(token);
    const auto counter = Create<QuellarInt>();
    ASSERT_TRUE(counter);
    Device().SetToken(counter.get());
    // At this point the count includes the local pointer and the one held by the service. GetToken
    // adds a third holder, and clearing the service's token takes one away, which brings the count
    // back to this value.
    const int32_t references = counter->refBlock()->count.load();
    Device().GetToken(token);
    EXPECT_EQ(token.get(), counter.get());
    EXPECT_EQ(counter->refBlock()->count.load(), references + 1);
    Device().SetToken(nullptr);
    EXPECT_EQ(counter->refBlock()->count.load(), references);
}

class TVClassProbeTest : public TVClassTest {
protected:
    // The flag is set during construction, which comes before the registry is filled. Setting it
    // in a test body would be too late to bring in the decoder fake.
    TVClassProbeTest() { fakeDecoders_ = true; }
};

TEST_F(TVClassProbeTest, AnAcceptedAacProbeMakesAacPresent)
{
    Facts().decodeAnswer = 0;
    Device().GetDeviceClass(nullptr);
    EXPECT_EQ(CountLines(u"TVClass::GetInfo: speed: 748, h264: absent, aac: present,"), 1);
    // One question must lead to exactly one probe. The record and its format block are compared in
    // full because the decoder's answer depends on being asked for this very format.
    ASSERT_EQ(Facts().probed.size(), 1u);
    const MediaTypeRecord& record = Facts().probed[0];
    EXPECT_EQ(record.majortype, MediaGuids::MajorAudio);
    EXPECT_EQ(record.subtype, Guid::Make(0x4134504D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71));
    EXPECT_EQ(record.formattype, MediaGuids::FormatWaveFormatEx);
    EXPECT_EQ(record.bFixedSizeSamples, 0);
    EXPECT_EQ(record.bTemporalCompression, 0);
    EXPECT_EQ(record.lSampleSize, 0u);
    const std::vector<uint8_t> expected { 0xC0, 0xAA, 0x01, 0x00, 0x00, 0x7D, 0x00, 0x00, 0xC3, 0x09, 0x00, 0x00,
        0x04, 0x00, 0x10, 0x00, 0x04, 0x00, 0x2C, 0x0A, 0x88, 0x00 };
    EXPECT_EQ(Facts().probedFormats[0], expected);
    TVClassInfo info;
    Device().GetInfo(&info);
    EXPECT_TRUE(info.aac);
}

TEST_F(TVClassProbeTest, ARefusedProbeLeavesAacAbsent)
{
    Facts().decodeAnswer = -1;
    Device().GetDeviceClass(nullptr);
    EXPECT_EQ(CountLines(u"TVClass::GetInfo: speed: 748, h264: absent, aac: absent,"), 1);
    // A refusal is final for this gathering: the service does not try a second format.
    EXPECT_EQ(Facts().probed.size(), 1u);
}

} // namespace

namespace {

// The platform's own classes: the display size comes from the platform's monitor description.
class TVClassOnThePlatformTest : public DisplayFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DisplayFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
        RegisterTvclientClasses(registry);
        UseDisplay(Size { 320, 240 });
    }
};

TEST_F(TVClassOnThePlatformTest, GathersTheHostsFacts)
{
    // The pointer is local to the test body, so it is released before the fixture's TearDown runs.
    const auto device = Create<TVClassInterface>();
    ASSERT_TRUE(device);
    TVClassInfo info;
    EXPECT_EQ(device->GetInfo(&info), 0);
    EXPECT_EQ(info.displayWidth, 320);
    EXPECT_EQ(info.displayHeight, 240);
    EXPECT_EQ(info.cpuCount, 1);
    EXPECT_EQ(info.systemKind, 1);
    EXPECT_EQ(info.platformClass, 7);
    EXPECT_FALSE(info.hwH264);
    EXPECT_FALSE(info.aac);
    // The exact class is left open and only has to be positive, since clock and CPU features are
    // not fixed by this fixture.
    EXPECT_GT(device->GetDeviceClass(nullptr), 0);
}

} // namespace
