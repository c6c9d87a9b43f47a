/*
 * Runs the backlight control against registry values that are reached as files below the test's
 * data folder. Each case stores a device name first, since that decides whether a control is
 * supported, then makes a control and compares its level and the stored values with what is
 * expected. The cases about putting values back keep the control in an inner scope, because its
 * last reference has to go before the restored values can be read.
 */
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/log/FlushInterface.h"
#include "platform/linux/display/BacklightControl.h"
#include "tests/platform/DataFolderFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char16_t* kProgramKey = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV\\";
constexpr const char16_t* kBacklightKey = u"registry://HKEY_CURRENT_USER/ControlPanel/BackLight/";

// Lays the value out with its low byte first, as the settings are stored: 0x01020304 becomes 04 03
// 02 01.
Bytes Dword(uint32_t value)
{
    return { static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
        static_cast<uint8_t>(value >> 24) };
}

class BacklightControlTest : public DataFolderFixture {
protected:
    // The name is appended to the key as it is, so a key must end in a separator. A failed ASSERT
    // leaves just this helper, and the calling test runs on.
    void Store(const std::u16string& key, std::u16string_view name, const Bytes& bytes)
    {
        const auto files = Create<FileSystemInterface>();
        ASSERT_EQ(files->CreateFolderPath(U(key).get()), 0);
        QuellarPtr<WriteStreamInterface> writer;
        QueryAs<FileCreateInterface>(files)->Create(writer, U(key + std::u16string(name)).get(), 3);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->Write(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        ASSERT_EQ(QueryAs<FlushInterface>(writer)->Flush(), 0);
    }
    void StoreSetting(std::u16string_view name, const Bytes& bytes) { Store(kBacklightKey, name, bytes); }
    void StoreDeviceName(std::u16string_view name)
    {
        Bytes bytes;
        // Two bytes per UTF-16 unit, low byte first and with no terminator: "A" is stored as 41
        // 00.
        for (char16_t unit : name) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        Store(kProgramKey, u"DeviceName.string", bytes);
    }
    // An absent value gives an empty optional, which the tests can tell from a stored zero.
    std::optional<Bytes> Setting(std::u16string_view name)
    {
        QuellarPtr<ReadStreamInterface> stream;
        Create<FileSystemInterface>()->Open(stream, U(std::u16string(kBacklightKey) + std::u16string(name)).get(), 0);
        return ReadAll(stream);
    }
    int LevelLines()
    {
        const auto lines = Logged();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
            [](const std::u16string& line) { return line.find(u"Backlight: brightness level") != std::u16string::npos; }));
    }
    static QuellarPtr<BacklightControlInterface> Make() { return Create<BacklightControlInterface>(); }
};

TEST_F(BacklightControlTest, SupportedOnlyOnTheModelWithoutTheLightSensor)
{
    StoreDeviceName(u"Some PC");
    EXPECT_EQ(Make()->GetLevel(), -1);
    StoreDeviceName(BacklightControl::kSupportedModel);
    // Before any brightness is set, a supported control answers 50 and an unsupported one -1.
    EXPECT_EQ(Make()->GetLevel(), 50);
    StoreSetting(u"LightDetectOn.dword", Dword(1));
    EXPECT_EQ(Make()->GetLevel(), -1);
    // A stored zero counts like an absent value: the sensor is off and the control is supported
    // again.
    StoreSetting(u"LightDetectOn.dword", Dword(0));
    EXPECT_EQ(Make()->GetLevel(), 50);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(Make())->GetClassName(), "BacklightControl");
}

TEST_F(BacklightControlTest, LevelsAreTenthsOfThePercent)
{
    StoreDeviceName(BacklightControl::kSupportedModel);
    const auto backlight = Make();
    EXPECT_EQ(backlight->SetBrightness(55), 0);
    // 55 and 59 both divide down to level 5, so the second call finds its level already set and
    // logs no line.
    EXPECT_EQ(backlight->SetBrightness(59), 0);
    EXPECT_EQ(backlight->GetLevel(), 5);
    EXPECT_EQ(Setting(u"Brightness.dword"), Dword(5));
    EXPECT_EQ(Setting(u"ACBrightness.dword"), Dword(5));
    EXPECT_EQ(LevelLines(), 1) << "the second call changes nothing";
    struct Case {
        int32_t percent, level;
    };
    // Percent is divided by ten and held to 0 to 9: 100 would give 10 and becomes 9, -20 becomes
    // 0, and 9 still rounds down to 0.
    for (const Case& c : { Case { 100, 9 }, Case { 250, 9 }, Case { -20, 0 }, Case { 9, 0 }, Case { 10, 1 } }) {
        EXPECT_EQ(backlight->SetBrightness(c.percent), 0);
        EXPECT_EQ(backlight->GetLevel(), c.level) << c.percent;
        EXPECT_EQ(Setting(u"Brightness.dword"), Dword(static_cast<uint32_t>(c.level))) << c.percent;
    }
}

TEST_F(BacklightControlTest, TheUsersValuesComeBackAfterwards)
{
    StoreDeviceName(BacklightControl::kSupportedModel);
    // The two values differ, so putting one back in place of the other would show.
    StoreSetting(u"Brightness.dword", Dword(7));
    StoreSetting(u"ACBrightness.dword", Dword(3));
    {
        const auto backlight = Make();
        backlight->SetBrightness(20);
        EXPECT_EQ(Setting(u"Brightness.dword"), Dword(2));
    }
    EXPECT_EQ(Setting(u"Brightness.dword"), Dword(7));
    EXPECT_EQ(Setting(u"ACBrightness.dword"), Dword(3));
}

TEST_F(BacklightControlTest, ValuesThatWereAbsentAreAbsentAgain)
{
    StoreDeviceName(BacklightControl::kSupportedModel);
    {
        const auto backlight = Make();
        backlight->SetBrightness(80);
        EXPECT_EQ(Setting(u"ACBrightness.dword"), Dword(8));
    }
    // Values the control itself added are removed when it goes, not left behind as 8 or written as
    // zero.
    EXPECT_FALSE(Setting(u"Brightness.dword"));
    EXPECT_FALSE(Setting(u"ACBrightness.dword"));
}

TEST_F(BacklightControlTest, WithoutALevelNothingIsWritten)
{
    StoreDeviceName(u"Some PC");
    StoreSetting(u"Brightness.dword", Dword(7));
    {
        const auto backlight = Make();
        // The user changes the brightness meanwhile; an object that set nothing keeps out of it.
        StoreSetting(u"Brightness.dword", Dword(4));
    }
    // A control that put back what was stored when it was made would write 7 here.
    EXPECT_EQ(Setting(u"Brightness.dword"), Dword(4));
    EXPECT_FALSE(Setting(u"ACBrightness.dword"));
    EXPECT_EQ(LevelLines(), 0);
}

TEST_F(BacklightControlTest, AnUnreadableValueIsNotPutBackAsZero)
{
    StoreDeviceName(BacklightControl::kSupportedModel);
    // Two bytes are too few for a dword, so there is no old value to restore. The level 3 written
    // for 30 percent stays, while the readable second value returns to 6.
    StoreSetting(u"Brightness.dword", Bytes { 7, 0 });
    StoreSetting(u"ACBrightness.dword", Dword(6));
    {
        const auto backlight = Make();
        backlight->SetBrightness(30);
    }
    EXPECT_EQ(Setting(u"Brightness.dword"), Dword(3));
    EXPECT_EQ(Setting(u"ACBrightness.dword"), Dword(6));
}

} // namespace
