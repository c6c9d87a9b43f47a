/*
 * Checks what the system information object reports about the machine: clock speed, power, device
 * name and id, locale, and a set of fixed answers. The first tests call the static helpers and
 * host readers directly, feeding them tables of inputs or a made-up tree of /proc and /sys files.
 * The fixture tests then ask the object itself, either the registered singleton or one built on
 * such a tree, and use stored values under the program's key to check what is kept. Several depend
 * on when a value is read: the clock once, the device name and locale at the time of asking, the
 * id from storage.
 */
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/log/FlushInterface.h"
#include "platform/linux/system/HostReadings.h"
#include "platform/linux/system/SystemInfo.h"
#include "tests/platform/DataFolderFixture.h"
#include "tests/platform/HostTree.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/VirtualSlot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// Folder of the program's stored values. StoreValue and StoredValue append a backslash and the
// value's name to it.
constexpr std::u16string_view kProgramKey = u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\QuellarTV";

// A reading that is one off a usual speed moves to that speed, so 399 becomes 400 and 207 becomes
// 206. Values already on such a speed stay, as do 0, which means no reading, and 2400.
TEST(SystemInfoFacts, ClocksSnapToTheValuesDevicesUse)
{
    const struct {
        int32_t measured;
        int32_t snapped;
    } cases[] = {
        { 399, 400 }, { 201, 200 }, { 207, 206 }, { 313, 312 }, { 415, 416 }, { 532, 533 }, { 534, 533 },
        { 624, 624 }, { 205, 206 }, { 0, 0 }, { 2400, 2400 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemInfo::SnapClockMhz(c.measured), c.snapped) << c.measured;
}

// The two byte strings are written as upper-case hex with two digits a byte, so 0x0A gives 0A.
// Empty parts still leave both dashes in place.
TEST(SystemInfoFacts, DeviceIdText)
{
    EXPECT_EQ(SystemInfo::DeviceIdText(Bytes { 0x01, 0x02, 0x0A, 0xFF }, Bytes { 0x00, 0x10 }), u"PPC-01020AFF-0010");
    EXPECT_EQ(SystemInfo::DeviceIdText({}, {}), u"PPC--");
}

TEST(SystemInfoFacts, LocaleNamesFromTheEnvironment)
{
    // LC_ALL wins over LANG unless it is unset or empty. The encoding after the dot and the
    // modifier after the @ are cut off, and the underscore becomes a dash, so de_AT@euro gives
    // de-AT. C and POSIX give an empty name, and so does a name with other characters in it, which
    // is refused whole and not trimmed to its valid start.
    const struct {
        const char* lcAll;
        const char* lang;
        std::u16string name;
    } cases[] = {
        { nullptr, "ru_RU.UTF-8", u"ru-RU" },
        { nullptr, "en", u"en" },
        { nullptr, "C", u"" },
        { nullptr, "POSIX", u"" },
        { nullptr, "C.UTF-8", u"" },
        { nullptr, nullptr, u"" },
        { nullptr, "", u"" },
        { "de_AT@euro", "ru_RU.UTF-8", u"de-AT" },
        { "", "fr_FR", u"fr-FR" },
        { nullptr, "en_US;reboot", u"" },
        { nullptr, "ab\xC3\xA9", u"" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemInfo::LocaleNameOf(c.lcAll, c.lang), c.name)
            << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lang ? c.lang : "(unset)");
    }
}

TEST(SystemInfoFacts, ClockFromCpufreqElseCpuinfo)
{
    const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    const struct {
        const char* cpufreqText;
        const char* cpuinfoText;
        int32_t mhz;
    } cases[] = {
        { "2400000\n", "processor\t: 0\ncpu MHz\t\t: 1200.000\n", 2400 },
        { nullptr, "processor\t: 0\nmodel name\t: x\ncpu MHz\t\t: 399.600\nprocessor\t: 1\ncpu MHz\t\t: 800.0\n", 400 },
        { "garbage\n", "cpu MHz : 1995.2\n", 1995 },
        { "999\n", "cpu MHz\t: 1500.49\n", 1500 },
        { nullptr, "cpu MHzX : 1500\nbogomips: 3000\n", 0 },
        { nullptr, "cpu MHz\t: 99999999999999999999\n", 0 },
        { nullptr, nullptr, 0 },
    };
    for (const auto& c : cases) {
        // A fresh tree for each case keeps files of an earlier case from answering for a later
        // one.
        HostTree tree;
        if (c.cpufreqText)
            tree.Put(cpufreq, c.cpufreqText);
        if (c.cpuinfoText)
            tree.Put("/proc/cpuinfo", c.cpuinfoText);
        EXPECT_EQ(host::ReadClockMhz(tree.Root()), c.mhz) << (c.cpuinfoText ? c.cpuinfoText : "(none)");
    }
}

TEST(SystemInfoFacts, PowerSupplies)
{
    const std::string supplies = "/sys/class/power_supply/";
    // Expected readings list the seconds left, external power and percent, with -1 for unknown.
    // Time is the stored amount divided by the rate, in hours: 36,000,000 / 12,000,000 is 3 hours
    // or 10,800 seconds, and 1,000,000 / 2,000,000 is half an hour or 1,800. A power_now of 0 is
    // passed over in favour of the charge figures, and with no other rate the time is unknown.
    // External power is 0 only in the case with both a battery and a mains supply that is offline.
    // A charging battery has no time left to report.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        host::PowerReading reading;
    } cases[] = {
        { "no supply", {}, { -1, 1, -1 } },
        { "mains only", { { "AC/type", "Mains\n" }, { "AC/online", "0\n" } }, { -1, 1, -1 } },
        { "discharging by energy",
            { { "AC/type", "Mains\n" }, { "AC/online", "0\n" }, { "BAT0/type", "Battery\n" },
                { "BAT0/capacity", "57\n" }, { "BAT0/status", "Discharging\n" }, { "BAT0/energy_now", "36000000\n" },
                { "BAT0/power_now", "12000000\n" } },
            { 10'800, 0, 57 } },
        { "discharging by charge",
            { { "BAT1/type", "Battery\n" }, { "BAT1/capacity", "20\n" }, { "BAT1/status", "Discharging\n" },
                { "BAT1/charge_now", "1000000\n" }, { "BAT1/current_now", "2000000\n" }, { "BAT1/power_now", "0\n" } },
            { 1'800, 1, 20 } },
        { "charging",
            { { "ADP1/type", "Mains\n" }, { "ADP1/online", "1\n" }, { "BAT0/type", "Battery\n" },
                { "BAT0/capacity", "80\n" }, { "BAT0/status", "Charging\n" }, { "BAT0/energy_now", "1\n" },
                { "BAT0/power_now", "1\n" } },
            { -1, 1, 80 } },
        { "unreadable capacity and a stalled rate",
            { { "BAT0/type", "Battery\n" }, { "BAT0/capacity", "255\n" }, { "BAT0/status", "Discharging\n" },
                { "BAT0/energy_now", "5\n" }, { "BAT0/power_now", "0\n" } },
            { -1, 1, -1 } },
    };
    for (const auto& c : cases) {
        HostTree tree;
        for (const auto& [file, text] : c.files)
            tree.Put(supplies + file, text);
        const host::PowerReading reading = host::ReadPowerStatus(tree.Root());
        EXPECT_EQ(reading.secondsLeft, c.reading.secondsLeft) << c.name;
        EXPECT_EQ(reading.externalPower, c.reading.externalPower) << c.name;
        EXPECT_EQ(reading.percent, c.reading.percent) << c.name;
    }
}

class SystemInfoTest : public DataFolderFixture {
protected:
    // Builds a separate object on the given tree instead of asking for the singleton, so it starts
    // with no clock reading. The tree has to outlive the questions, because files are read when a
    // question is asked and not in the constructor.
    QuellarPtr<SystemInfoInterface> MakeInfo(const HostTree& tree)
    {
        return QuellarPtr<SystemInfoInterface>(new SystemInfo(tree.Root()));
    }

    // Creates the key's folder first, so that a test can store a value before anything else has
    // written there. The flush comes before the writer is let go, and its result is checked. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    void StoreValue(std::u16string_view name, const Bytes& bytes)
    {
        const auto files = Create<FileSystemInterface>();
        ASSERT_EQ(QueryAs<FileManagementInterface>(files)->CreateDirectory(U(kProgramKey).get()), 0);
        QuellarPtr<WriteStreamInterface> writer;
        QueryAs<FileCreateInterface>(files)->Create(writer, U(std::u16string(kProgramKey) + u"\\" + std::u16string(name)).get(), 3);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->Write(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        ASSERT_EQ(QueryAs<FlushInterface>(writer)->Flush(), 0);
    }

    // The result of Open is not checked here; the stream goes straight to ReadAll, and callers
    // test the optional before using the bytes.
    std::optional<Bytes> StoredValue(std::u16string_view name)
    {
        QuellarPtr<ReadStreamInterface> stream;
        Create<FileSystemInterface>()->Open(stream, U(std::u16string(kProgramKey) + u"\\" + std::u16string(name)).get(), 0);
        return ReadAll(stream);
    }
};

TEST_F(SystemInfoTest, IsTheRegisteredSingletonWithTheFixedAnswers)
{
    const auto info = Create<SystemInfoInterface>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info.get(), Create<SystemInfoInterface>().get());
    EXPECT_EQ(info->GetProcessorCount(), 1);
    EXPECT_EQ(info->Reserved4(), 0);
    EXPECT_EQ(info->Reserved9(), 1);
    EXPECT_EQ(info->GetSystemKind(), 1);
    EXPECT_EQ(info->GetOsPlatform(), 0);
    EXPECT_EQ(info->GetOsVersionClass(), 0);
    EXPECT_EQ(info->Reserved16(), 0);
    EXPECT_EQ(info->GetNetworkState(), -1);
    EXPECT_EQ(info->KeepBacklightOn(1, 1), 0);
    EXPECT_EQ(info->KeepBacklightOn(0, 0), 0);
    // The pointer holds text beforehand, so the null answer for the system name cannot be a
    // leftover of its starting state.
    UStringPtr text = U(u"x");
    EXPECT_EQ(info->GetOsName(text), nullptr);
    EXPECT_EQ(Narrow(info->GetPlatformType(text)), "Linux");
    uint32_t colour = 0;
    EXPECT_EQ(info->GetSystemColour(&colour), 0);
    EXPECT_EQ(colour, 0xFF2993CCu);
    EXPECT_EQ(info->ResetSystemColour(), 0);
    // Cleared so that the second query has to write the colour again to pass.
    colour = 0;
    EXPECT_EQ(info->GetSystemColour(&colour), 0);
    EXPECT_EQ(colour, 0xFF2993CCu);
    EXPECT_EQ(info->GetSystemColour(nullptr), -13);
    // This singleton is not built on a test tree, so the exact speed is unknown; 0 is allowed for
    // a host that names no clock.
    EXPECT_GE(info->GetCpuSpeed(), 0);
}

TEST_F(SystemInfoTest, ClockPowerAndNameComeFromTheHostTree)
{
    HostTree tree;
    tree.Put("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "532000\n");
    tree.Put("/sys/class/power_supply/BAT0/type", "Battery\n");
    tree.Put("/sys/class/power_supply/BAT0/capacity", "42\n");
    tree.Put("/sys/class/dmi/id/product_name", "Stand 7 \xC3\xA9\n");
    const auto info = MakeInfo(tree);
    // 532,000 kHz is 532 MHz, which then snaps to 533, so the reader and the snapping are tested
    // together.
    EXPECT_EQ(info->GetCpuSpeed(), 533);
    int32_t seconds = 0;
    uint8_t external = 0;
    int32_t percent = 0;
    // The return value repeats the percentage. The tree has no status and no mains supply, so the
    // time stays unknown and external power is reported as present.
    EXPECT_EQ(info->GetPowerStatus(&seconds, &external, &percent), 42);
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(external, 1);
    EXPECT_EQ(percent, 42);
    // The outputs may be null, and the percentage still comes back as the result.
    EXPECT_EQ(info->GetPowerStatus(nullptr, nullptr, nullptr), 42);

    UStringPtr name;
    info->GetDeviceName(name);
    ASSERT_TRUE(name);
    // The file's closing newline is dropped and its bytes are decoded as UTF-8, so C3 A9 becomes
    // one character.
    EXPECT_EQ(std::u16string(name->text(), name->length()), u"Stand 7 \u00E9");

    // The name stored for the program wins over the firmware's.
    StoreValue(u"DeviceName.string", Bytes { 'T', 0, 'V', 0, '1', 0 });
    // The stored bytes are UTF-16 with the low byte first and no terminator, so six bytes make
    // three characters. The same object gave the firmware's name a moment ago, which shows that
    // the name is looked up again on each of these calls.
    EXPECT_EQ(Narrow(info->GetDeviceName(name)), "TV1");

    HostTree bare;
    const auto noFacts = MakeInfo(bare);
    EXPECT_EQ(noFacts->GetCpuSpeed(), 0);
    // The percentage variable still holds 42 from the earlier call, so the -1 expected below must
    // really be written.
    EXPECT_EQ(noFacts->GetPowerStatus(&seconds, &external, &percent), -1);
    EXPECT_EQ(std::tie(seconds, external, percent), std::make_tuple(-1, uint8_t { 1 }, -1));
}

// The rewritten file would give 400 and the removed one 0, so either kind of second read would
// show as a changed answer.
TEST_F(SystemInfoTest, TheClockIsReadOnceAndKeptForTheObjectsLife)
{
    HostTree tree;
    const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
    const auto info = MakeInfo(tree);
    // Nothing to read when the object was made: the first question finds what is there then.
    tree.Put(cpufreq, "532000\n");
    EXPECT_EQ(info->GetCpuSpeed(), 533);
    tree.Put(cpufreq, "400000\n");
    EXPECT_EQ(info->GetCpuSpeed(), 533);
    tree.Remove(cpufreq);
    EXPECT_EQ(info->GetCpuSpeed(), 533);

    // A host that names no clock answers 0 every time, and never reads again.
    HostTree bare;
    const auto noClock = MakeInfo(bare);
    EXPECT_EQ(noClock->GetCpuSpeed(), 0);
    bare.Put(cpufreq, "532000\n");
    EXPECT_EQ(noClock->GetCpuSpeed(), 0);
}

TEST_F(SystemInfoTest, WithoutAnyNameTheDeviceNameIsEmpty)
{
    HostTree bare;
    UStringPtr name;
    MakeInfo(bare)->GetDeviceName(name);
    ASSERT_TRUE(name) << "empty, not null";
    EXPECT_EQ(name->length(), 0);
    char host[256] = {};
    // Passing one byte less than the zero-filled buffer holds keeps a terminator at the end even
    // if the host name is cut short.
    gethostname(host, sizeof host - 1);
    // The machine's network name must not be used as a substitute when no device name is found.
    EXPECT_NE(Narrow(name), host);
}

TEST_F(SystemInfoTest, LocaleNameFollowsTheEnvironment)
{
    const auto info = Create<SystemInfoInterface>();
    // LC_ALL takes precedence over LANG, so a value set on the developer's machine would hide the
    // ones this test sets.
    ScopedVariable noAll("LC_ALL", nullptr);
    UStringPtr name;
    {
        ScopedVariable lang("LANG", "ru_RU.UTF-8");
        EXPECT_EQ(Narrow(info->GetLocaleName(name)), "ru-RU");
    }
    {
        ScopedVariable lang("LANG", "C");
        // The same object answers differently after LANG changes, so the locale name must not be
        // cached.
        EXPECT_EQ(Narrow(info->GetLocaleName(name)), "");
    }
}

// Sixteen hex digits are the eight stored bytes; the closing 0000 is a second part of two zero
// bytes, which the tests pass to DeviceIdText as well.
const std::regex kDeviceIdForm("PPC-[0-9A-F]{16}-0000");

TEST_F(SystemInfoTest, DeviceIdIsRandomStoredAndKeptAcrossProcesses)
{
    UStringPtr id;
    Create<SystemInfoInterface>()->GetDeviceId(id);
    const std::string text = Narrow(id);
    ASSERT_TRUE(std::regex_match(text, kDeviceIdForm)) << text;

    // The id is the stored bytes themselves.
    const std::optional<Bytes> stored = StoredValue(u"DeviceId.bin");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 8u);
    // Formatting the stored bytes must give the same text, so the id can be rebuilt from storage
    // alone after a restart.
    EXPECT_EQ(SystemInfo::DeviceIdText(*stored, Bytes { 0, 0 }), std::u16string(id->text(), id->length()));

    // An object does not outlive the services that made it.
    id = nullptr;
    Restart();
    Create<SystemInfoInterface>()->GetDeviceId(id);
    EXPECT_EQ(Narrow(id), text) << "a new services object";

    HelperProcess probe;
    ASSERT_TRUE(probe.Start({ QUELLAR_DEVICE_ID_PROBE }));
    EXPECT_EQ(probe.ReadAll(20'000), text + "\n") << "a new process with the same data folder";

    // Another data folder, another device.
    TempFolder other;
    // Set before the helper starts, because a process receives its environment when it is created.
    ScopedVariable data("QUELLAR_DATA_DIR", (other.path().string() + "/").c_str());
    HelperProcess elsewhere;
    ASSERT_TRUE(elsewhere.Start({ QUELLAR_DEVICE_ID_PROBE }));
    const std::string otherId = elsewhere.ReadAll(20'000);
    EXPECT_TRUE(std::regex_match(otherId, std::regex("PPC-[0-9A-F]{16}-0000\n"))) << otherId;
    EXPECT_NE(otherId, text + "\n");
}

TEST_F(SystemInfoTest, FirstCallersOnSeveralThreadsGetOneId)
{
    const auto info = Create<SystemInfoInterface>();
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // its own element, and the strings are read only after the joins, so no lock is needed here.
    std::vector<std::string> ids(4);
    std::vector<std::thread> callers;
    for (std::string& id : ids) {
        callers.emplace_back([&info, &id] {
            UStringPtr text;
            id = Narrow(info->GetDeviceId(text));
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_TRUE(std::regex_match(ids[0], kDeviceIdForm)) << ids[0];
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), 4);
    // Agreement among the callers is not enough: if the stored bytes differed from the id they
    // were given, the next start of the program would report another id.
    const std::optional<Bytes> stored = StoredValue(u"DeviceId.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Narrow(U(SystemInfo::DeviceIdText(*stored, Bytes { 0, 0 }))), ids[0]);
}

TEST_F(SystemInfoTest, ADamagedStoredIdIsReplaced)
{
    // Stored before the first GetDeviceId call, so that call meets three bytes where it needs
    // eight.
    StoreValue(u"DeviceId.bin", Bytes { 1, 2, 3 });
    UStringPtr id;
    Create<SystemInfoInterface>()->GetDeviceId(id);
    ASSERT_TRUE(std::regex_match(Narrow(id), kDeviceIdForm)) << Narrow(id);
    // The new id must also replace the damaged bytes on disk; otherwise each start would find them
    // again and make up another id.
    const std::optional<Bytes> stored = StoredValue(u"DeviceId.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(SystemInfo::DeviceIdText(*stored, Bytes { 0, 0 }), std::u16string(id->text(), id->length()));
    const std::vector<std::u16string> lines = Logged();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
        [](const std::u16string& line) { return line.find(u"device id is not 8 bytes") != std::u16string::npos; }));
}

TEST(SystemInfoSlots, OperationsKeepTheirNumbers)
{
    using I = SystemInfoInterface;
    // Numbering starts at 2 again for each interface listed here. The reserved operations hold
    // places 4, 9 and 16, so removing one would shift those after it and break callers compiled
    // against the present layout.
    ExpectSlots({
        Slot("GetCpuSpeed", &I::GetCpuSpeed, 2),
        Slot("GetProcessorCount", &I::GetProcessorCount, 3),
        Slot("Reserved4", &I::Reserved4, 4),
        Slot("GetPowerStatus", &I::GetPowerStatus, 5),
        Slot("KeepBacklightOn", &I::KeepBacklightOn, 6),
        Slot("GetSystemColour", &I::GetSystemColour, 7),
        Slot("ResetSystemColour", &I::ResetSystemColour, 8),
        Slot("Reserved9", &I::Reserved9, 9),
        Slot("GetSystemKind", &I::GetSystemKind, 10),
        Slot("GetOsPlatform", &I::GetOsPlatform, 11),
        Slot("GetOsVersionClass", &I::GetOsVersionClass, 12),
        Slot("GetPlatformType", &I::GetPlatformType, 13),
        Slot("GetOsName", &I::GetOsName, 14),
        Slot("GetDeviceId", &I::GetDeviceId, 15),
        Slot("Reserved16", &I::Reserved16, 16),
        Slot("GetDeviceName", &I::GetDeviceName, 17),
        Slot("GetLocaleName", &I::GetLocaleName, 18),
        Slot("GetNetworkState", &I::GetNetworkState, 19),
        Slot("GetLoad", &CpuMeterInterface::GetLoad, 2),
        Slot("GetAverageLoad", &CpuMeterInterface::GetAverageLoad, 3),
        Slot("GetPercent", &CpuLoadInterface::GetPercent, 2),
        Slot("GetText", &CpuLoadInterface::GetText, 3),
        Slot("GetUsedClock", &CpuLoadInterface::GetUsedClock, 4),
        Slot("GetStatus", &SysMemMeterInterface::GetStatus, 2),
        Slot("GetMemoryLoad", &MemoryStatusInterface::GetMemoryLoad, 2),
        Slot("GetAvailablePhysical", &MemoryStatusInterface::GetAvailablePhysical, 3),
        Slot("GetTotalPhysical", &MemoryStatusInterface::GetTotalPhysical, 4),
        Slot("GetAvailablePageFile", &MemoryStatusInterface::GetAvailablePageFile, 5),
        Slot("GetTotalPageFile", &MemoryStatusInterface::GetTotalPageFile, 6),
        Slot("GetAvailableVirtual", &MemoryStatusInterface::GetAvailableVirtual, 7),
        Slot("GetTotalVirtual", &MemoryStatusInterface::GetTotalVirtual, 8),
        Slot("Clean", &MemoryCleanerInterface::Clean, 2),
    });
}

} // namespace
