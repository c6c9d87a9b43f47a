/*
 * Checks the property manager, which keeps named values, tells subscribed listeners about them and
 * hands posted ones on to a host. SetProperty notifies at once, while PostProperty stores the
 * value and leaves delivery to FlushTo, which serves the local listeners when given null and the
 * host otherwise. A record made by subscribing alone counts as undeclared, which keeps it out of
 * local delivery and strict loading. The XML tests save and load such records, using xmllint and a
 * fixture document as outside references. Recording listeners and a recording host note what
 * reaches them and give back a chosen answer.
 */
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/value/BoxedValues.h"
#include "tests/services/XmlFixture.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/RecordingListeners.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

class PropertyManagerTest : public XmlFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        XmlFixture::BeforeInitialize(registry);
        // Added after the base registrations and before SetUp creates the manager.
        RegisterUiClasses(registry);
    }

    void SetUp() override
    {
        XmlFixture::SetUp();
        manager = Create<PropertyManagerInterface>();
        ASSERT_TRUE(manager);
    }

    void TearDown() override
    {
        // Released before the base fixture tears down.
        manager = nullptr;
        XmlFixture::TearDown();
    }

    // The tests often pass Number(n).get() straight into a call. The temporary lives until the end
    // of that full expression, so the pointer is valid throughout the call.
    static QuellarPtr<QuellarInt> Number(int32_t value)
    {
        auto number = Create<QuellarInt>();
        number->Set(value);
        return number;
    }

    int32_t NumberOf(const char16_t* name)
    {
        QuellarPtr<> value;
        manager->GetProperty(value, nullptr, StringOf(name).get());
        const auto number = QueryAs<QuellarInt>(value);
        // -999 marks a missing or non-integer value; no test stores that number.
        return number ? number->Get() : -999;
    }

    QuellarPtr<PropertyManagerInterface> manager;
};

TEST_F(PropertyManagerTest, SubscribingTwiceKeepsOneListener)
{
    const QuellarPtr<RecordingPropertyListener> listener(new RecordingPropertyListener);
    const auto name = StringOf(u"a.click");
    EXPECT_EQ(manager->Subscribe(listener.get(), name.get()), 0);
    // 1 reports that the listener was already there. No second entry is made, so the set below is
    // heard once and a single Unsubscribe removes it.
    EXPECT_EQ(manager->Subscribe(listener.get(), name.get()), 1);
    EXPECT_EQ(manager->SetProperty(nullptr, name.get(), Number(3).get()), 0);
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(listener->heard[0].number, 3);
    EXPECT_EQ(manager->Unsubscribe(listener.get(), name.get()), 0);
    // -1 covers both a listener already removed and, in the next line, a name it never subscribed
    // to.
    EXPECT_EQ(manager->Unsubscribe(listener.get(), name.get()), -1);
    EXPECT_EQ(manager->Unsubscribe(listener.get(), StringOf(u"other").get()), -1);
}

TEST_F(PropertyManagerTest, ANameMadeBySubscribingStaysUndeclared)
{
    const QuellarPtr<RecordingPropertyListener> listener(new RecordingPropertyListener);
    const auto name = StringOf(u"screen.state");
    manager->Subscribe(listener.get(), name.get());
    manager->SetProperty(nullptr, name.get(), Number(1).get());
    // Being undeclared does not silence SetProperty; only the deferred deliveries below pass the
    // record over.
    EXPECT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(manager->Has(name.get()), 1);
    // 1 means undeclared: the record exists, as Has confirms, but neither subscribing nor setting
    // a value has declared it.
    EXPECT_EQ(manager->IsNotLocal(nullptr, name.get()), 1);

    // The post stores 2 without declaring the name, so NotifyAll and FlushTo find nothing to
    // deliver and the listener stays at one call.
    manager->PostProperty(nullptr, name.get(), Number(2).get());
    EXPECT_EQ(manager->NotifyAll(), 0);
    EXPECT_EQ(manager->FlushTo(nullptr), 0);
    EXPECT_EQ(listener->heard.size(), 1u);

    auto document = Parse(R"(<properties><property name="screen.state" type="integer" value="9"/></properties>)");
    ASSERT_TRUE(document);
    // With 0, undeclared names in the document are refused, so the posted 2 remains. With 1 they
    // are accepted and the 9 is taken.
    manager->LoadXML(document.get(), 0);
    EXPECT_EQ(NumberOf(u"screen.state"), 2);
    manager->LoadXML(document.get(), 1);
    EXPECT_EQ(NumberOf(u"screen.state"), 9);
}

TEST_F(PropertyManagerTest, NumbersAreCopiedIntoOneObjectOfTheRecord)
{
    const auto name = StringOf(u"volume");
    const auto five = Number(5);
    manager->SetProperty(nullptr, name.get(), five.get());
    QuellarPtr<> before;
    manager->GetProperty(before, nullptr, name.get());
    ASSERT_TRUE(before);
    // The manager keeps a number object of its own, not the caller's.
    EXPECT_NE(before.get(), static_cast<InterfaceView*>(five.get()));
    manager->SetProperty(nullptr, name.get(), Number(7).get());
    QuellarPtr<> after;
    manager->GetProperty(after, nullptr, name.get());
    // The second set writes into that same object, so a reader that fetched the value earlier sees
    // it change from 5 to 7. The caller's own number stays 5.
    EXPECT_EQ(before.get(), after.get());
    EXPECT_EQ(QueryAs<QuellarInt>(before)->Get(), 7);
    EXPECT_EQ(five->Get(), 5);
}

TEST_F(PropertyManagerTest, PostedValuesWaitForTheFlush)
{
    const QuellarPtr<RecordingPropertyListener> local(new RecordingPropertyListener);
    const QuellarPtr<RecordingPropertyListener> sender(new RecordingPropertyListener);
    const auto name = StringOf(u"list.position");
    // Declared first because local delivery skips records that exist only through a subscription.
    manager->Declare(name.get(), nullptr);
    manager->Subscribe(local.get(), name.get());
    manager->PostProperty(sender.get(), name.get(), Number(4).get());
    EXPECT_TRUE(local->heard.empty());
    EXPECT_EQ(manager->FlushTo(nullptr), 0);
    ASSERT_EQ(local->heard.size(), 1u);
    EXPECT_EQ(local->heard[0].number, 4);
    // A further delivery would now return -3, so the 0 below shows that the listener was not
    // called at all.
    local->answer = -3;
    EXPECT_EQ(manager->FlushTo(nullptr), 0) << "nothing was posted since";
    EXPECT_EQ(local->heard.size(), 1u);

    // A set after the post wins and drops the sender; the record stays pending.
    const auto host = Create<PropertyManagerInterface>();
    const QuellarPtr<RecordingPropertyListener> above(new RecordingPropertyListener);
    host->Subscribe(above.get(), name.get());
    manager->PostProperty(sender.get(), name.get(), Number(5).get());
    manager->SetProperty(nullptr, name.get(), Number(6).get());
    // Flushing to a host sets the property there, which is how a listener subscribed on the host
    // gets to hear it. It hears 6 alone; the posted 5 was overwritten before the flush.
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    ASSERT_EQ(above->heard.size(), 1u);
    EXPECT_EQ(above->heard[0].number, 6);
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    EXPECT_EQ(above->heard.size(), 1u) << "no longer pending";
}

// A host that records the properties flushed to it and answers each with `answer`.
class RecordingPropertyHost final
    : public ObjectBase
    , public PropertyHostInterface {
public:
    // Bases are constructed in declaration order, so ObjectBase has to stay first: its
    // ownRefBlock() is called while PropertyHostInterface is being built.
    RecordingPropertyHost()
        : PropertyHostInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == PropertyHostInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // SetProperty is the one operation that records anything. The others fail or return null, so a
    // flush that took another route would leave names empty.
    ResultCode Subscribe(PropertyListenerInterface*, QuellarUString*) override { return Result::Failed; }
    ResultCode Unsubscribe(PropertyListenerInterface*, QuellarUString*) override { return Result::Failed; }
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView*, QuellarUString*) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetProperty(InterfaceView*, QuellarUString* name, InterfaceView*) override
    {
        // Recorded before the answer is given, so a refused delivery appears in names as well. The
        // value itself is ignored.
        names.emplace_back(name->text(), static_cast<size_t>(name->length()));
        return answer;
    }
    ResultCode PostProperty(InterfaceView*, QuellarUString*, InterfaceView*) override { return Result::Failed; }

    std::vector<std::u16string> names;
    ResultCode answer = 0;
};

TEST_F(PropertyManagerTest, AHostFlushDeliversEveryPostOnceAndKeepsTheRefusedOnesPending)
{
    const QuellarPtr<RecordingPropertyHost> host(new RecordingPropertyHost);
    for (const char16_t* name : {u"a", u"b", u"c"})
        manager->PostProperty(nullptr, StringOf(name).get(), Number(1).get());
    host->answer = -1;
    // The refusal of "a" ends the flush and becomes its result; "b" and "c" are not tried and stay
    // pending.
    EXPECT_EQ(manager->FlushTo(host.get()), -1);
    EXPECT_EQ(host->names, (std::vector<std::u16string> {u"a"}));
    host->answer = 0;
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    // The list adds up over both flushes: "a" from the first, then "b" and "c" from this one. The
    // refused "a" is not offered a second time.
    EXPECT_EQ(host->names, (std::vector<std::u16string> {u"a", u"b", u"c"})) << "the rest waited for this flush";
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    EXPECT_EQ(host->names.size(), 3u) << "nothing was posted since";

    manager->PostProperty(nullptr, StringOf(u"b").get(), Number(2).get());
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    EXPECT_EQ(host->names.back(), u"b");
    manager->PostProperty(nullptr, StringOf(u"c").get(), Number(2).get());
    // A local flush uses up the post even though nobody subscribed to "c", so the host flush after
    // it finds nothing and the count stays at four.
    EXPECT_EQ(manager->FlushTo(nullptr), 0);
    EXPECT_EQ(manager->FlushTo(host.get()), 0);
    EXPECT_EQ(host->names.size(), 4u) << "the local delivery took the post";
}

TEST_F(PropertyManagerTest, LocalDeliveryReportsTheFirstNegativeListenerResult)
{
    const QuellarPtr<RecordingPropertyListener> first(new RecordingPropertyListener);
    const QuellarPtr<RecordingPropertyListener> second(new RecordingPropertyListener);
    const auto a = StringOf(u"a");
    const auto b = StringOf(u"b");
    manager->Declare(a.get(), Number(1).get());
    manager->Declare(b.get(), Number(2).get());
    manager->Subscribe(first.get(), a.get());
    manager->Subscribe(second.get(), b.get());
    // The negative answer must be the one reported; the positive 3 from the other listener is no
    // failure and does not replace it.
    first->answer = -5;
    second->answer = 3;
    // NotifyAll delivers the declared values although nothing was posted.
    EXPECT_EQ(manager->NotifyAll(), -5);
    EXPECT_EQ(second->heard.size(), 1u) << "delivery goes on after a failure";
}

TEST_F(PropertyManagerTest, CloneKeepsNamesFlagsAndCloneableValues)
{
    const QuellarPtr<RecordingPropertyListener> listener(new RecordingPropertyListener);
    const auto declared = StringOf(u"declared");
    const auto subscribed = StringOf(u"subscribed");
    const auto plain = StringOf(u"plain");
    // Posting to a new name declares it, and subscribing afterwards does not undo that. The name
    // "subscribed" below is made by Subscribe alone and so stays undeclared.
    manager->PostProperty(nullptr, declared.get(), Number(8).get());
    manager->Subscribe(listener.get(), declared.get());
    manager->Subscribe(listener.get(), subscribed.get());
    // A listener object serves as a value that cannot be cloned.
    const QuellarPtr<RecordingPropertyListener> notCloneable(new RecordingPropertyListener);
    manager->SetProperty(nullptr, plain.get(), notCloneable.get());

    QuellarPtr<PropertyManagerInterface> copy;
    ASSERT_TRUE(manager->Clone(copy));
    EXPECT_EQ(copy->IsNotLocal(nullptr, declared.get()), 0);
    EXPECT_EQ(copy->IsNotLocal(nullptr, subscribed.get()), 1);
    EXPECT_EQ(copy->Has(subscribed.get()), 1);
    QuellarPtr<> value;
    copy->GetProperty(value, nullptr, plain.get());
    // The value that could not be cloned comes out null in the copy, and Clone as a whole still
    // succeeds.
    EXPECT_FALSE(value);
    copy->GetProperty(value, nullptr, declared.get());
    ASSERT_TRUE(value);
    EXPECT_EQ(QueryAs<QuellarInt>(value)->Get(), 8);
    copy->SetProperty(nullptr, declared.get(), Number(9).get());
    EXPECT_EQ(NumberOf(u"declared"), 8) << "the copy has its own number";
    // Setting 9 on the copy did not reach the listener, so subscriptions belong to the original
    // and are not carried over.
    EXPECT_TRUE(listener->heard.empty());
    EXPECT_EQ(copy->FlushTo(nullptr), 0);
}

TEST_F(PropertyManagerTest, SavedDocumentReadsBackThroughXmllint)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    manager->SetProperty(nullptr, StringOf(u"window.top").get(), Number(50).get());
    // An empty string has to be written as value="" rather than left out; the byte search below
    // checks this, and loading takes only properties that have a value.
    manager->SetProperty(nullptr, StringOf(u"sessionid").get(), StringOf(u"").get());
    auto bank = Create<BankInterface>();
    bank->SetKeyComparator(Create<ComparatorInterface>(680).get());
    bank->Set(StringOf(u"x").get(), Number(-3).get());
    bank->Set(StringOf(u"y").get(), StringOf(u"text").get());
    manager->SetProperty(nullptr, StringOf(u"set-bank").get(), bank.get());
    // An object with no XML form: it is saved with its name as the sole attribute, which the count
    // of 1 below confirms.
    const QuellarPtr<RecordingPropertyListener> other(new RecordingPropertyListener);
    manager->SetProperty(nullptr, StringOf(u"object").get(), other.get());

    QuellarPtr<XMLTagInterface> saved;
    ASSERT_TRUE(manager->SaveXML(saved));
    const std::string bytes = SaveBytes(*saved);
    // The process id keeps test processes running at the same time from sharing one file.
    const auto path = std::filesystem::temp_directory_path() / ("properties-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(path, std::ios::binary) << bytes;
    // The expression is wrapped in single quotes for the shell, so the queries use double quotes
    // inside. Trailing newlines are cut to allow an exact comparison.
    const auto query = [&](const std::string& xpath) {
        std::string answer = RunTool("xmllint --xpath '" + xpath + "' '" + path.string() + "'");
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    };
    EXPECT_EQ(query(R"(string(/properties/property[@name="window.top"]/@value))"), "50");
    EXPECT_EQ(query(R"(count(/properties/property[@name="set-bank"][@type="bank"]/record))"), "2");
    EXPECT_EQ(query(R"(string(/properties/property[@name="set-bank"]/record[@name="x"]/@value))"), "-3");
    EXPECT_EQ(query(R"(count(/properties/property[@name="object"]/@*))"), "1");
    EXPECT_NE(bytes.find(R"(name="sessionid" type="string" value="")"), std::string::npos) << bytes;
    std::filesystem::remove(path);

    const auto reread = Create<PropertyManagerInterface>();
    EXPECT_EQ(reread->LoadXML(saved.get(), 1), 0);
    // Without type and value the saved "object" entry is skipped on loading, and LoadXML still
    // returns 0.
    EXPECT_EQ(reread->Has(StringOf(u"object").get()), 0);
    QuellarPtr<> value;
    reread->GetProperty(value, nullptr, StringOf(u"set-bank").get());
    const auto readBank = QueryAs<BankInterface>(value);
    ASSERT_TRUE(readBank);
    EXPECT_EQ(readBank->Count(), 2);
}

TEST_F(PropertyManagerTest, OnlyPropertiesOrRecordRootsLoad)
{
    // loaded is the expected answer of Has for "n". The refused documents differ by root name, a
    // missing value, the type float, and finally a property with no name beside an element that is
    // not a property.
    struct Case {
        const char* document;
        int32_t loaded;
    } cases[] = {
        {R"(<properties><property name="n" type="integer" value="12"/></properties>)", 1},
        {R"(<record><property name="n" type="integer" value="12"/></record>)", 1},
        {R"(<settings><property name="n" type="integer" value="12"/></settings>)", 0},
        {R"(<properties><property name="n" type="integer"/></properties>)", 0},
        {R"(<properties><property name="n" type="float" value="1"/></properties>)", 0},
        {R"(<properties><property type="integer" value="1"/><item name="n" type="integer" value="1"/></properties>)", 0},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so an "n" loaded earlier cannot satisfy a later check.
        const auto target = Create<PropertyManagerInterface>();
        auto document = Parse(c.document);
        ASSERT_TRUE(document) << c.document;
        // 0 comes back for refused documents too, so the result code does not tell whether
        // anything was taken; only Has does. The flag 1 rules out refusal for being undeclared.
        EXPECT_EQ(target->LoadXML(document.get(), 1), 0) << c.document;
        EXPECT_EQ(target->Has(StringOf(u"n").get()), c.loaded) << c.document;
    }
}

TEST_F(PropertyManagerTest, ReadsTheDocumentPythonWrote)
{
    std::ifstream file(std::string(QUELLAR_UI_FIXTURES) + "/properties.xml", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto document = Parse(bytes);
    ASSERT_TRUE(document);
    EXPECT_EQ(manager->LoadXML(document.get(), 1), 0);

    QuellarPtr<> value;
    manager->GetProperty(value, nullptr, StringOf(u"skin.title").get());
    // XML cannot hold a bare & or < in such text, so this also checks that the value arrives
    // unescaped.
    EXPECT_EQ(TextOf(QueryAs<QuellarUString>(value).get()), u"Quellar & TV <1>");
    manager->GetProperty(value, nullptr, StringOf(u"sessionid").get());
    EXPECT_EQ(TextOf(QueryAs<QuellarUString>(value).get()), u"");
    EXPECT_EQ(NumberOf(u"window.left"), -12);
    EXPECT_EQ(NumberOf(u"window.top"), 50);
    EXPECT_EQ(manager->Has(StringOf(u"ignored").get()), 0);

    manager->GetProperty(value, nullptr, StringOf(u"player").get());
    const auto player = QueryAs<BankInterface>(value);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->Count(), 3);
    QuellarPtr<> entry;
    player->Get(entry, StringOf(u"equalizer").get());
    // equalizer takes its own hold on the nested bank, which lets entry be reused for the lookup
    // inside it.
    const auto equalizer = QueryAs<BankInterface>(entry);
    ASSERT_TRUE(equalizer);
    equalizer->Get(entry, StringOf(u"bass").get());
    ASSERT_TRUE(QueryAs<QuellarInt>(entry));
    EXPECT_EQ(QueryAs<QuellarInt>(entry)->Get(), 3);

    // Read with nothing declared and undeclared names refused: nothing is taken.
    const auto strict = Create<PropertyManagerInterface>();
    // Declared with no value, so with flag 0 this name is filled from the document while
    // skin.title is refused.
    strict->Declare(StringOf(u"window.top").get(), nullptr);
    strict->LoadXML(document.get(), 0);
    EXPECT_EQ(strict->Has(StringOf(u"skin.title").get()), 0);
    strict->GetProperty(value, nullptr, StringOf(u"window.top").get());
    ASSERT_TRUE(QueryAs<QuellarInt>(value));
    EXPECT_EQ(QueryAs<QuellarInt>(value)->Get(), 50);
}

} // namespace
