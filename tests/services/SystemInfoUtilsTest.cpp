/*
 * Checks the service that reports on the device and the application: its text and XML answers, the
 * parsing of reports, platform codes and battery estimates. Fakes for device information, CPU load
 * and memory figures go into the class registry before the service is created. A test then changes
 * g_facts, calls the service and compares the answer, since FakeSystemInfo hands those facts on.
 * The base fixture leaves both meters out, and a derived one adds fakes for them, so reports are
 * seen in both states. Strings are compared whole where the fakes fix the figures, and in parts
 * where a time or counter is involved.
 */
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "os/testing/Hooks.h"
#include "services/log/QuellarSystemInfoUtils.h"
#include "services/log/SystemReportsInterface.h"
#include "services/platform/SystemInfoInterfaces.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/VirtualSlot.h"

#include <fstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The length is passed separately, so the text needs no terminating zero.
UStringPtr Text(const std::u16string& text)
{
    UStringPtr out;
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// A null pointer becomes the text "<null>", so a comparison can tell a missing string from an
// empty one and a test need not check the pointer before reading it.
std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), text->length()) : u"<null>";
}

// Cuts each 16-bit unit down to a char, which keeps ASCII intact but loses the upper byte of other
// characters. It serves failure messages and the comparison of reports in plain ASCII.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// The device facts a test sets; the power status is read through the fields below.
struct DeviceFacts {
    std::u16string platform = u"Linux";
    int32_t cpuMhz = 400;
    // The top byte counts: with FF the report has a BaseColor item made of the lower three bytes,
    // 0x29, 0x93 and 0xcc, and with 00 the item is missing.
    uint32_t colour = 0xFF2993CC;
    int32_t percent = -1;
    uint8_t external = 1;
    int32_t secondsLeft = -1;
};

// Global because the tests have no pointer to the FakeSystemInfo that the registry provides. The
// fake reads the fields when it is called, so a change in the middle of a test shows in the next
// answer.
DeviceFacts g_facts;

class FakeSystemInfo final
    : public ObjectBase
    , public SystemInfoInterface
    , public ClassInfoView<"SystemInfo", SystemInfoInterface::kId> {
public:
    // ObjectBase is the first base and so is constructed first, which makes ownRefBlock() usable
    // when the two interface bases are initialised. Both are given the same block, as they are
    // views of one object.
    FakeSystemInfo()
        : SystemInfoInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The general id gets the same pointer as the interface's own id. Other ids go on to the
        // class information base.
        if (id == SystemInfoInterface::kId || id == kAnyInterfaceId)
            return static_cast<SystemInfoInterface*>(this);
        return AnswerClassInfo(id);
    }
    int32_t GetCpuSpeed() override { return g_facts.cpuMhz; }
    int32_t GetProcessorCount() override { return 1; }
    int32_t Reserved4() override { return 0; }
    // The three outputs are optional, and a null pointer is skipped. The percentage is given both
    // as an output and as the result, so the two agree.
    int32_t GetPowerStatus(int32_t* secondsLeft, uint8_t* externalPower, int32_t* percent) override
    {
        if (secondsLeft)
            *secondsLeft = g_facts.secondsLeft;
        if (externalPower)
            *externalPower = g_facts.external;
        if (percent)
            *percent = g_facts.percent;
        return g_facts.percent;
    }
    ResultCode KeepBacklightOn(int32_t, int32_t) override { return 0; }
    ResultCode GetSystemColour(uint32_t* colour) override
    {
        *colour = g_facts.colour;
        return 0;
    }
    ResultCode ResetSystemColour() override { return 0; }
    int32_t Reserved9() override { return 1; }
    int32_t GetSystemKind() override { return 1; }
    int32_t GetOsPlatform() override { return 0; }
    int32_t GetOsVersionClass() override { return 0; }
    UStringPtr& GetPlatformType(UStringPtr& out) override { return out = Text(g_facts.platform); }
    // With no OS name, the System item of the report consists of the platform type alone, as in
    // "System: Linux. ".
    UStringPtr& GetOsName(UStringPtr& out) override { return out = nullptr; }
    UStringPtr& GetDeviceId(UStringPtr& out) override { return out = Text(u"PPC-0102-0000"); }
    int64_t Reserved16() override { return 0; }
    UStringPtr& GetDeviceName(UStringPtr& out) override { return out = Text(u""); }
    UStringPtr& GetLocaleName(UStringPtr& out) override { return out = Text(u""); }
    int32_t GetNetworkState() override { return -1; }
};

// The load has two forms, the whole number 12 and the text 12.05. The reports are expected to show
// the text, so using the wrong one would be noticed.
class FakeLoad final
    : public ObjectBase
    , public CpuLoadInterface {
public:
    FakeLoad()
        : CpuLoadInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == CpuLoadInterface::kId ? static_cast<CpuLoadInterface*>(this) : nullptr;
    }
    int32_t GetPercent() override { return 12; }
    UStringPtr& GetText(UStringPtr& out) override { return out = Text(u"12.05"); }
    // The XML shows 400000 as it is, under khz, while the text report divides by 1024 and drops
    // the fraction, giving 390MHz.
    int32_t GetUsedClock() override { return 400'000; }
};

class FakeCpuMeter final
    : public ObjectBase
    , public CpuMeterInterface
    , public ClassInfoView<"QuellarCPUMeter", CpuMeterInterface::kId> {
public:
    FakeCpuMeter()
        : CpuMeterInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == CpuMeterInterface::kId || id == kAnyInterfaceId)
            return static_cast<CpuMeterInterface*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<CpuLoadInterface>& GetLoad(QuellarPtr<CpuLoadInterface>& out) override
    {
        return out = QuellarPtr<CpuLoadInterface>(new FakeLoad);
    }
    // A null average means that the /appinfo document has no percentAvg attribute, which
    // StatusDocumentsHoldTheMeterFigures checks.
    QuellarPtr<CpuLoadInterface>& GetAverageLoad(QuellarPtr<CpuLoadInterface>& out) override { return out = nullptr; }
};

// The 64-bit type matters: 2048 * kMiB is 2147483648, one more than a signed 32-bit integer can
// hold.
constexpr int64_t kMiB = 1 << 20;

// Half the physical memory and half the page file used; 300 MB of a 4 GB address space.
class FakeMemoryStatus final
    : public ObjectBase
    , public MemoryStatusInterface {
public:
    FakeMemoryStatus()
        : MemoryStatusInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MemoryStatusInterface::kId ? static_cast<MemoryStatusInterface*>(this) : nullptr;
    }
    int32_t GetMemoryLoad() override { return 50; }
    int64_t GetAvailablePhysical() override { return 1024 * kMiB; }
    int64_t GetTotalPhysical() override { return 2048 * kMiB; }
    int64_t GetAvailablePageFile() override { return 256 * kMiB; }
    int64_t GetTotalPageFile() override { return 512 * kMiB; }
    // Derived from the total, so that total minus available is exactly 300 * kMiB and the report
    // shows 300Mb as used.
    int64_t GetAvailableVirtual() override { return 0xFFFFFFFF - 300 * kMiB; }
    // One byte short of 4096 MiB, so rounding down gives the 4095Mb expected in the report.
    int64_t GetTotalVirtual() override { return 0xFFFFFFFF; }
};

class FakeMemoryMeter final
    : public ObjectBase
    , public SysMemMeterInterface
    , public ClassInfoView<"QuellarSysMemMeter", SysMemMeterInterface::kId> {
public:
    FakeMemoryMeter()
        : SysMemMeterInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SysMemMeterInterface::kId || id == kAnyInterfaceId)
            return static_cast<SysMemMeterInterface*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<MemoryStatusInterface>& GetStatus(QuellarPtr<MemoryStatusInterface>& out) override
    {
        return out = QuellarPtr<MemoryStatusInterface>(new FakeMemoryStatus);
    }
};

// A request as the service sees it: a path to read and a content type to set. Answer keeps it on
// the stack, so it is valid for the length of one HandleRequest call.
class FakeRequest final : public StatusRequest {
public:
    explicit FakeRequest(const std::u16string& path)
        : path_(path)
    {
    }
    UStringPtr& GetPath(UStringPtr& out) override { return out = Text(path_); }
    void SetContentType(QuellarUString* type) override { contentType = TextOf(type); }

    // The start value differs from "<null>", so a test can tell a type that was never set from one
    // that was set to null.
    std::u16string contentType = u"<unset>";

private:
    std::u16string path_;
};

class SystemInfoUtilsTest : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Resets the global facts first, since the test before may have left its own values there.
        g_facts = DeviceFacts();
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Register<FakeSystemInfo>(SystemInfoInterface::kId, 0);
        // The platform's meters read this host; a test that wants meters registers fakes.
        registry.Replace(CpuMeterInterface::kId, 0, nullptr);
        registry.Replace(SysMemMeterInterface::kId, 0, nullptr);
    }
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        // Created after the base set-up, so that the service finds the fakes registered in
        // BeforeInitialize.
        utils_ = Create<SystemReportsInterface>();
        ASSERT_TRUE(utils_);
    }
    void TearDown() override
    {
        // Drops the service before the base fixture shuts down, so the test holds no service
        // object past that point.
        utils_ = nullptr;
        ServicesLibraryFixture::TearDown();
        // Undoes what the constructor of SystemInfoUtilsArmTest set. Tests that come later expect
        // the empty feature list "( )".
        os::testing::SetCpuFeatures(0);
    }

    // Runs one request and returns its bytes. If the service supplies no buffer the result is
    // "<null>", which differs from an empty answer. The content type is copied out in both cases,
    // so a test can also check that a refused path left it unset.
    std::string Answer(const std::u16string& path, std::u16string* contentType = nullptr)
    {
        FakeRequest request(path);
        QuellarPtr<DataBufferInterface> data;
        utils_->HandleRequest(data, &request);
        if (contentType)
            *contentType = request.contentType;
        if (!data)
            return "<null>";
        return std::string(reinterpret_cast<const char*>(data->GetData()), data->GetDataSize());
    }

    // Copies the service's path array into strings, in the array's own order. The list is empty if
    // GetRequestPaths yields nothing.
    std::vector<std::u16string> Paths()
    {
        QuellarPtr<QuellarSmartArray> paths;
        std::vector<std::u16string> out;
        if (!utils_->GetRequestPaths(paths))
            return out;
        for (int32_t i = 0; i < paths->Count(); ++i) {
            // Declared inside the loop so that a new pointer receives each item and holds it while
            // its text is copied.
            QuellarPtr<> item;
            out.push_back(TextOf(QueryAs<QuellarUString>(paths->GetAt(item, i)).get()));
        }
        return out;
    }

    QuellarPtr<SystemReportsInterface> utils_;
};

class SystemInfoUtilsArmTest : public SystemInfoUtilsTest {
protected:
    // The services object reads the features when it is made, before SetUp.
    SystemInfoUtilsArmTest() { os::testing::SetCpuFeatures(os::CpuFeatureDsp | os::CpuFeatureArmV6); }
};

// The second argument picks the layout: 1 gives lines with tabs that end in CR LF, 0 gives one
// line whose items end in a full stop and a space. Both must name the two features set in the
// constructor.
TEST_F(SystemInfoUtilsArmTest, ProcessorFeaturesAreNamed)
{
    UStringPtr text;
    const std::u16string lines = TextOf(utils_->GetSystemText(text, 1).get());
    EXPECT_NE(lines.find(u"CPUInfo:\t1x 400 MHz ( DSP V6 )\r\n"), std::u16string::npos) << Narrow(lines);
    const std::u16string line = TextOf(utils_->GetSystemText(text, 0).get());
    EXPECT_NE(line.find(u"CPUInfo: 1x 400 MHz ( DSP V6 ). "), std::u16string::npos) << Narrow(line);
}

// Pins the positions of virtual methods in their interfaces. The first method of an interface has
// number 2, so the seven methods of MemoryStatusInterface take 2 to 8 and GetTotalVirtual comes
// last. Adding, removing or moving a method shifts those after it and makes this fail. No library
// is needed, hence the plain TEST.
TEST(SystemInfoUtilsSlots, OperationsKeepTheirNumbers)
{
    using S = SystemReportsInterface;
    using I = SystemInfoInterface;
    ExpectSlots({
        Slot("HandleRequest", &S::HandleRequest, 2),
        Slot("GetRequestPaths", &S::GetRequestPaths, 3),
        Slot("GetSystemText", &S::GetSystemText, 4),
        Slot("GetSystemDynamicText", &S::GetSystemDynamicText, 5),
        Slot("GetApplicationText", &S::GetApplicationText, 6),
        Slot("GetApplicationDynamicText", &S::GetApplicationDynamicText, 7),
        Slot("ParseReport", &S::ParseReport, 8),
        Slot("PlatformFromReport", &S::PlatformFromReport, 9),
        Slot("PlatformFromName", &S::PlatformFromName, 10),
        Slot("PlatformFromDeviceId", &S::PlatformFromDeviceId, 11),
        Slot("GetPlatformName", &S::GetPlatformName, 12),
        Slot("EstimateBattery", &S::EstimateBattery, 13),
        Slot("GetCpuSpeed", &I::GetCpuSpeed, 2),
        Slot("GetPowerStatus", &I::GetPowerStatus, 5),
        Slot("GetSystemColour", &I::GetSystemColour, 7),
        Slot("GetPlatformType", &I::GetPlatformType, 13),
        Slot("GetDeviceId", &I::GetDeviceId, 15),
        Slot("Reserved16", &I::Reserved16, 16),
        Slot("GetNetworkState", &I::GetNetworkState, 19),
        Slot("GetLoad", &CpuMeterInterface::GetLoad, 2),
        Slot("GetUsedClock", &CpuLoadInterface::GetUsedClock, 4),
        Slot("GetStatus", &SysMemMeterInterface::GetStatus, 2),
        Slot("GetTotalVirtual", &MemoryStatusInterface::GetTotalVirtual, 8),
        Slot("Clean", &MemoryCleanerInterface::Clean, 2),
    });
}

TEST_F(SystemInfoUtilsTest, MemoryCleanerClosesNothing)
{
    const auto cleaner = Create<MemoryCleanerInterface>();
    ASSERT_TRUE(cleaner);
    EXPECT_EQ(cleaner->Clean(1 << 30), 0);
}

// Units step by 1024 and the fraction is cut, not rounded: 5000 / 1024 is 4.88 and shows as 4.8,
// and 400000 / 1024 is 390.6 and shows as 390.
TEST_F(SystemInfoUtilsTest, NumberTexts)
{
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::FrequencyText(400'000).get()), u"390MHz");
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::FrequencyText(5'000).get()), u"4.8MHz");
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::ByteRateText(3'000'000).get()), u"2.8Mb/sec");
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::ByteRateText(2'000).get()), u"1.9Kb/sec");
    // The step to the next unit comes above 1024, not at it, so 1024 stays in bytes. The negative
    // rate stays in bytes too.
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::ByteRateText(1024).get()), u"1024byte/sec");
    EXPECT_EQ(TextOf(QuellarSystemInfoUtils::ByteRateText(-5).get()), u"-5byte/sec");
}

TEST_F(SystemInfoUtilsTest, ApplicationHeader)
{
    UStringPtr text;
    const std::u16string lines = TextOf(utils_->GetApplicationText(text, 1).get());
    const std::u16string head = u"Application: \tQuellarTVPPC\r\nVersion: \t3.1.380\r\nStarted: \t";
    // An ASSERT, because in a text shorter than six units size() - 6 would wrap round and substr
    // would throw. A matching head rules that out.
    ASSERT_EQ(lines.substr(0, head.size()), head);
    EXPECT_EQ(lines.substr(lines.size() - 6), u" GMT\r\n");
    const std::u16string line = TextOf(utils_->GetApplicationText(text, 0).get());
    const std::u16string lineHead = u"Application: QuellarTVPPC. Version: 3.1.380. Started: ";
    ASSERT_EQ(line.substr(0, lineHead.size()), lineHead);
    EXPECT_EQ(line.substr(line.size() - 6), u" GMT. ");
    const std::u16string dynamic = TextOf(utils_->GetApplicationDynamicText(text).get());
    // The flow is expected to be zero here. The figures after "n: " are not fixed by the test, so
    // those lines are matched by their labels.
    EXPECT_NE(dynamic.find(u"Memory Manager: flow: 0K/S, 0 O/S\r\n"), std::u16string::npos) << Narrow(dynamic);
    EXPECT_NE(dynamic.find(u"MM: n: "), std::u16string::npos);
    EXPECT_NE(dynamic.find(u"MP: n: "), std::u16string::npos);
}

TEST_F(SystemInfoUtilsTest, SystemTextWithoutOsNameShowsThePlatformAlone)
{
    UStringPtr text;
    const std::u16string lines = TextOf(utils_->GetSystemText(text, 1).get());
    EXPECT_NE(lines.find(u"System:\t\tLinux\r\n"), std::u16string::npos) << Narrow(lines);
    // No feature bits are set in this fixture, so the brackets hold a single space.
    EXPECT_NE(lines.find(u"CPUInfo:\t1x 400 MHz ( )\r\n"), std::u16string::npos) << Narrow(lines);
    EXPECT_NE(lines.find(u"BaseColor: \t0x29, 0x93, 0xcc\r\n"), std::u16string::npos) << Narrow(lines);
    // The fake gives empty device and locale names and a network state of -1. Items with nothing
    // to show must be left out together with their labels.
    for (const char16_t* absent : { u"Lang", u"Model", u"Ethernet", u"Screen" })
        EXPECT_EQ(lines.find(absent), std::u16string::npos) << Narrow(absent);
    const std::u16string line = TextOf(utils_->GetSystemText(text, 0).get());
    // Fifteen units are the whole first item with its full stop and space, so an extra name after
    // Linux would be noticed.
    EXPECT_EQ(line.substr(0, 15), u"System: Linux. ");
}

// Two facts switch off two items: the empty platform type removes System, and a colour whose top
// byte is 0 removes BaseColor although its lower three bytes are unchanged.
TEST_F(SystemInfoUtilsTest, SystemItemLeftOutWithoutAPlatformType)
{
    g_facts.platform.clear();
    g_facts.colour = 0x2993CC;
    UStringPtr text;
    const std::u16string lines = TextOf(utils_->GetSystemText(text, 1).get());
    EXPECT_EQ(lines.find(u"System"), std::u16string::npos);
    EXPECT_EQ(lines.find(u"BaseColor"), std::u16string::npos);
}

// Pairs the given keys with their values, so a failed comparison shows which key is wrong. A null
// value reads "<null>".
std::vector<std::pair<std::u16string, std::u16string>> BankOf(BankInterface* bank, const std::vector<std::u16string>& keys)
{
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (const auto& key : keys) {
        QuellarPtr<> value;
        bank->Get(value, Text(key).get());
        out.emplace_back(key, TextOf(QueryAs<QuellarUString>(value).get()));
    }
    return out;
}

// Covers three results of ParseReport: a bank of labelled items, a bank made from an unlabelled
// phone description, and an empty bank. The same pointer is reused throughout, so entries left
// over from an earlier call would show up in the counts.
TEST_F(SystemInfoUtilsTest, ReportsParseIntoBanks)
{
    QuellarPtr<BankInterface> bank;
    utils_->ParseReport(bank, Text(u"System: Windows CE 5.0. Lang: en-US. CPU App: 3%.").get());
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->Count(), 3);
    using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
    // Keys are found without regard to case: the report says System and the lookup says system.
    // The dot inside 5.0 belongs to the value and does not end the item.
    EXPECT_EQ(BankOf(bank.get(), { u"system", u"Lang", u"CPU App" }),
        (Pairs { { u"system", u"Windows CE 5.0" }, { u"Lang", u"en-US" }, { u"CPU App", u"3%" } }));

    utils_->ParseReport(bank, Text(u"CPU App: 3%").get());
    // The same item at the very start of a report is filed under App, not under CPU App as above.
    EXPECT_EQ(BankOf(bank.get(), { u"App" }), (Pairs { { u"App", u"3%" } }));

    utils_->ParseReport(bank, Text(u"Phone X1 en_US").get());
    // The text has no label but ends in a locale. It is kept whole under Other and gives the
    // platform Android, whose code is 13.
    EXPECT_EQ(BankOf(bank.get(), { u"System", u"Other" }),
        (Pairs { { u"System", u"Android" }, { u"Other", u"Phone X1 en_US" } }));
    EXPECT_EQ(utils_->PlatformFromReport(Text(u"Phone X1 en_US").get()), 13);

    // These three give a bank that exists but is empty, and so does the null report below. A
    // caller can therefore count the entries without a null check.
    for (const char16_t* empty : { u"Phone X1 2.2 en_US", u"abc: d", u"" }) {
        utils_->ParseReport(bank, Text(empty).get());
        ASSERT_TRUE(bank);
        EXPECT_EQ(bank->Count(), 0) << Narrow(empty);
    }
    utils_->ParseReport(bank, nullptr);
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->Count(), 0);
}

// Ids are told apart by prefix, or by length and form. A run of 15, 16 or 40 letters gives 11, 13
// or 12, but a length of 36 is not enough: the id with hyphens gives 5 and 36 plain letters give
// -1.
TEST_F(SystemInfoUtilsTest, PlatformCodes)
{
    const struct {
        std::u16string id;
        int32_t code;
    } ids[] = {
        { u"01234567-89ab-cdef-0123-456789abcdef", 5 }, { u"AND-1234", 13 }, { u"PPC-01020AFF-0010", 7 },
        { u"WinPC-1", 4 }, { std::u16string(40, u'a'), 12 }, { std::u16string(15, u'a'), 11 },
        { std::u16string(16, u'a'), 13 }, { u"x", -1 }, { std::u16string(36, u'a'), -1 },
    };
    for (const auto& c : ids)
        EXPECT_EQ(utils_->PlatformFromDeviceId(Text(c.id).get()), c.code) << Narrow(c.id);
    EXPECT_EQ(utils_->PlatformFromDeviceId(nullptr), -1);
    // Case does not matter and text may follow the name, so "LINUX x86" gives the same code as the
    // Linux report at the end of this test.
    EXPECT_EQ(utils_->PlatformFromName(Text(u"LINUX x86").get()), 6);
    EXPECT_EQ(utils_->PlatformFromName(Text(u"Pocket PC").get()), 7);
    EXPECT_EQ(utils_->PlatformFromName(Text(u"BeOS").get()), -1);
    UStringPtr name;
    EXPECT_EQ(TextOf(utils_->GetPlatformName(name, 13).get()), u"Android");
    // Code 3 has no name, and the answer is a null pointer, not an empty string.
    EXPECT_EQ(utils_->GetPlatformName(name, 3), nullptr);

    // Closes the circle: the text that GetSystemText builds from the fake platform must be
    // readable by PlatformFromReport.
    UStringPtr ownReport;
    utils_->GetSystemText(ownReport, 0);
    EXPECT_EQ(utils_->PlatformFromReport(ownReport.get()), 6);
}

// Follows one battery through time. EstimateBattery remembers earlier calls, so the order of the
// steps and the clock advances between them decide the expected speed.
TEST_F(SystemInfoUtilsTest, BatteryDischargeSpeed)
{
    g_facts.external = 0;
    g_facts.percent = 50;
    int32_t speed = 0;
    int32_t percent = 0;
    // Both flags start at 9, which is neither 0 nor 1, so finding 0 proves that the call wrote
    // them.
    uint8_t low = 9;
    uint8_t tooShort = 9;
    int32_t left = 0;
    utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 0);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(tooShort, 0);

    clock.Advance(10'000);
    g_facts.percent = 49; // the first drop only sets the start
    utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 0);
    EXPECT_EQ(speed, 0);

    // A second drop within the same second has no rate: nothing changes.
    clock.Advance(500);
    g_facts.percent = 48;
    utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 0);
    EXPECT_EQ(speed, 0);

    // The clock counts milliseconds: the 500 above and five times 19,900 make 100,000, which puts
    // the drop to 47 exactly 100 s after the drop to 49.
    for (int i = 0; i < 5; ++i) {
        clock.Advance(19'900);
        utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 0);
    }
    g_facts.percent = 47; // 100 s after the drop start
    utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 0);
    EXPECT_EQ(speed, 100);

    // Five percent sets the low flag. The last argument acts as a wanted time: the device reports
    // 100 seconds, fewer than the 200 asked for, so tooShort is set as well.
    g_facts.percent = 5;
    g_facts.secondsLeft = 100;
    clock.Advance(1'000);
    utils_->EstimateBattery(&speed, &percent, &low, &tooShort, &left, 200);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(tooShort, 1);
    EXPECT_EQ(left, 100);
}

// Three paths are listed when there are no meters. The list is not the limit of what is answered:
// /PrintAppInfoDynamic is absent from it and still gives a text.
TEST_F(SystemInfoUtilsTest, StatusPathsWithoutMeters)
{
    EXPECT_EQ(Paths(), (std::vector<std::u16string> { u"/PrintAppInfo", u"/PrintSystemInfo", u"/appinfo" }));
    std::u16string type;
    // Paths must match exactly. Another case, a query string, a bare slash and an empty path leave
    // neither data nor a content type.
    for (const char16_t* path : { u"/System", u"/system?x=1", u"/", u"" }) {
        EXPECT_EQ(Answer(path, &type), "<null>");
        EXPECT_EQ(type, u"<unset>");
    }
    const std::string app = Answer(u"/PrintAppInfo", &type);
    // Three bytes of UTF-8 mark and the 28 characters of the first line. The literal is split
    // because A is a hexadecimal digit and would otherwise become part of the \xBF escape.
    EXPECT_EQ(app.substr(0, 3 + 28), "\xEF\xBB\xBF" "Application: \tQuellarTVPPC\r\n");
    EXPECT_EQ(type, u"text/plain");
    EXPECT_EQ(Answer(u"/PrintAppInfoDynamic", &type).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(SystemInfoUtilsTest, StatusDocumentsAreWellFormed)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    TempFolder folder;
    for (const char16_t* path : { u"/system", u"/appinfo" }) {
        std::u16string type;
        const std::string document = Answer(path, &type);
        EXPECT_EQ(type, u"text/xml");
        const auto file = folder.path() / "answer.xml";
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before xmllint opens it.
        std::ofstream(file, std::ios::binary) << document;
        RunTool("xmllint --noout '" + file.string() + "'");
        // Wrapped in a string, because comparing two char16_t pointers would compare addresses.
        if (std::u16string(path) == u"/system") {
            EXPECT_NE(document.find("<os platform=\"Linux\""), std::string::npos) << document;
            EXPECT_EQ(document.find("<memory"), std::string::npos);
            EXPECT_EQ(document.find("<cpu"), std::string::npos);
        } else {
            EXPECT_NE(document.find("name=\"QuellarTVPPC\""), std::string::npos) << document;
        }
    }
}

} // namespace

namespace {

class SystemInfoUtilsMeterTest : public SystemInfoUtilsTest {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // The base has to run first: it sets both meter entries to null, which would wipe out the
        // fakes if they were registered before it.
        SystemInfoUtilsTest::BeforeInitialize(registry);
        registry.Register<FakeCpuMeter>(CpuMeterInterface::kId, 0);
        registry.Register<FakeMemoryMeter>(SysMemMeterInterface::kId, 0);
    }
};

// With both meters the list grows from three paths to six, in code unit order, so the capital P
// sorts before a and s. The prefix /Print goes with plain text, the other two paths with XML.
TEST_F(SystemInfoUtilsMeterTest, StatusPathsWithBothMeters)
{
    const std::vector<std::u16string> paths { u"/PrintAppInfo", u"/PrintAppInfoDynamic", u"/PrintSystemInfo",
        u"/PrintSystemInfoDynamic", u"/appinfo", u"/system" };
    EXPECT_EQ(Paths(), paths);
    for (const std::u16string& path : paths) {
        std::u16string type;
        const std::string answer = Answer(path, &type);
        EXPECT_NE(answer, "<null>") << Narrow(path);
        EXPECT_EQ(type, path.starts_with(u"/Print") ? u"text/plain" : u"text/xml") << Narrow(path);
    }
}

// Memory lines show the used share, then the used and the total amount. For virtual memory 300 /
// 4095 is 7.3 percent, which is cut to 7.
TEST_F(SystemInfoUtilsMeterTest, DynamicReportsShowTheMeters)
{
    g_facts.percent = 80;
    g_facts.external = 1;
    UStringPtr text;
    const std::u16string system = TextOf(utils_->GetSystemDynamicText(text).get());
    EXPECT_EQ(system,
        u"Battery: \t80% charging\r\n"
        u"Memory:\r\n"
        u" - physical: \t50% (1024Mb / 2048Mb)\r\n"
        u" - virtual: \t7% (300Mb / 4095Mb)\r\n"
        u" - page file: \t50% (256Mb / 512Mb)\r\n");
    const std::u16string application = TextOf(utils_->GetApplicationDynamicText(text).get());
    EXPECT_TRUE(application.starts_with(u"CPU App: \t12.05% (390MHz)\r\nMemory Manager: ")) << Narrow(application);
    // The answer to the request is the same text with a UTF-8 mark in front.
    EXPECT_EQ(Answer(u"/PrintSystemInfoDynamic"), "\xEF\xBB\xBF" + Narrow(system));
}

// Reads single values out of the documents with XPath. Memory appears in bytes here, not in
// megabytes as in the text report: 256 MiB is 268435456.
TEST_F(SystemInfoUtilsMeterTest, StatusDocumentsHoldTheMeterFigures)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    TempFolder folder;
    const auto file = (folder.path() / "answer.xml").string();
    // xmllint ends what it prints with a line feed.
    const auto xpath = [&](const std::string& path) { return RunTool("xmllint --xpath '" + path + "' '" + file + "'"); };

    std::ofstream(file, std::ios::binary) << Answer(u"/system");
    RunTool("xmllint --noout '" + file + "'");
    EXPECT_EQ(xpath("string(/system/os/@platform)"), "Linux\n");
    EXPECT_EQ(xpath("string(/system/memory/@percent)"), "50\n");
    EXPECT_EQ(xpath("string(/system/memory/@totalPhys)"), "2147483648\n");
    EXPECT_EQ(xpath("string(/system/memory/@availPageFile)"), "268435456\n");
    EXPECT_EQ(xpath("string(/system/memory/@totalVirtual)"), "4294967295\n");

    // Writes over the same file, so the xpath helper, which refers to it by name, now reads the
    // second document.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Answer(u"/appinfo");
    RunTool("xmllint --noout '" + file + "'");
    EXPECT_EQ(xpath("string(/appinfo/cpu/@percent)"), "12.05\n");
    EXPECT_EQ(xpath("string(/appinfo/cpu/@khz)"), "400000\n");
    // Counts the attribute instead of reading it, because string() gives an empty text both for a
    // missing attribute and for an empty one.
    EXPECT_EQ(xpath("count(/appinfo/cpu/@percentAvg)"), "0\n");
}

} // namespace
