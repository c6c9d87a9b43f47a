/*
 * Each fake is one object whose interface views share a single reference block, and QueryInterface
 * casts it to the view that was asked for. TextServicesFixture registers the service fakes by
 * interface id, so the kernel makes and reaches them itself and a test never holds the instance.
 * Tests therefore steer and read those fakes through static members, which outlive a test and are
 * put back by the fixture's BeforeInitialize, except for the calendar's `now`. The data buffer and
 * the media object are made by the test directly and carry their values per instance. Operations
 * with no behaviour here return NotImplementedStub().
 */
#pragma once

// Stand-ins for the services the kernel's text functions call by interface id but that live in
// other libraries: the code-page converter and the calendar (platform), the translator and the
// logger (framework services), a data buffer, and the media objects the diagnostics read.

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/CodePage.h"
#include "kernel/text/InternationalizerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "tests/support/StringFixture.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quellar::testing {

// Code pages 0 and 65001 through the kernel's own codecs; ASCII case changes.
class FakeStringConverter final
    : public ObjectBase
    , public StringConverterInterface
    , public ClassInfoView<"QuellarStringConverter", StringConverterInterface::kId, 1> {
public:
    // Both views get the object's own reference block, so a reference taken through either one
    // counts for the whole object. ObjectBase stays first in the base list because bases are built
    // in that order and ownRefBlock() is called while the views are being built.
    FakeStringConverter()
        : StringConverterInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast matters: each base view can sit at a different address inside the object, so
        // the caller must get the pointer for the id it named. A request for any interface is met
        // with the converter view, and ids not known here go on to AnswerClassInfo.
        if (id == StringConverterInterface::kId || id == kAnyInterfaceId)
            return static_cast<StringConverterInterface*>(this);
        return AnswerClassInfo(id);
    }

    UStringPtr& ToUString(UStringPtr& out, uint32_t codePage, const QuellarString* string) override
    {
        // A null string gives a null result, not an empty one. Otherwise the string's own length
        // is passed on, so zero characters inside the text are kept.
        if (!string)
            return Null(out);
        return MultiByteToUString(out, codePage, string->text(), string->length());
    }
    UStringPtr& MultiByteToUString(UStringPtr& out, uint32_t codePage, const char* text, int32_t length) override
    {
        if (!text)
            return Null(out);
        // A negative length means the text ends at its first zero character. A length of 0 is
        // taken as it is and leads to the empty string.
        const std::string_view bytes(text, length < 0 ? std::char_traits<char>::length(text) : length);
        // Every code page other than kCodePageUtf8 is decoded as code page 0, so an unsupported
        // number is not reported as an error.
        const std::u16string units = codePage == kCodePageUtf8 ? DecodeUtf8(bytes) : DecodeCodePage0(bytes);
        return Wide(out, units);
    }
    StringPtr& ToString(StringPtr& out, uint32_t codePage, const QuellarUString* string) override
    {
        if (!string)
            return Null(out);
        return UStringToMultiByte(out, codePage, string->text(), string->length());
    }
    StringPtr& UStringToMultiByte(StringPtr& out, uint32_t codePage, const char16_t* text, int32_t length) override
    {
        if (!text)
            return Null(out);
        // Same length rule as in MultiByteToUString, counted here in UTF-16 units rather than
        // characters, so a surrogate pair counts as two.
        const std::u16string_view units(text, length < 0 ? std::char_traits<char16_t>::length(text) : length);
        const std::string bytes = codePage == kCodePageUtf8 ? EncodeUtf8(units) : EncodeCodePage0(units);
        const auto factory = Create<StringConstructorInterface>();
        // Empty text is asked for through Empty8, so the caller gets an empty string object and
        // can tell it from the null given for null input.
        if (bytes.empty())
            return factory->Empty8(out);
        return factory->FromText8(out, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t IsCharacterBoundaryByte(uint32_t, uint8_t) override { return 1; }
    // Of the case operations, only ToLowerText16 and ToUpperText16 do any work. The string-object
    // forms and the 8-bit forms set the result to null.
    StringPtr& ToLower(StringPtr& out, const QuellarString*) override { return Null(out); }
    StringPtr& ToUpper(StringPtr& out, const QuellarString*) override { return Null(out); }
    UStringPtr& ToLower16(UStringPtr& out, const QuellarUString*) override { return Null(out); }
    UStringPtr& ToUpper16(UStringPtr& out, const QuellarUString*) override { return Null(out); }
    StringPtr& ToLowerText(StringPtr& out, const char*, int32_t) override { return Null(out); }
    StringPtr& ToUpperText(StringPtr& out, const char*, int32_t) override { return Null(out); }
    UStringPtr& ToLowerText16(UStringPtr& out, const char16_t* text, int32_t length) override
    {
        return ChangeCase(out, text, length, u'A', u'a');
    }
    UStringPtr& ToUpperText16(UStringPtr& out, const char16_t* text, int32_t length) override
    {
        return ChangeCase(out, text, length, u'a', u'A');
    }

private:
    // A template so that it serves both StringPtr and UStringPtr. It hands back `out` because the
    // interface's operations return the reference they were given, which lets each caller use a
    // single return.
    template<class Ptr>
    static Ptr& Null(Ptr& out)
    {
        out = nullptr;
        return out;
    }

    // The 16-bit counterpart of the ending of UStringToMultiByte, shared by decoding and case
    // changes: no units gives the factory's empty string, never null.
    static UStringPtr& Wide(UStringPtr& out, const std::u16string& units)
    {
        const auto factory = Create<StringConstructorInterface>();
        if (units.empty())
            return factory->Empty16(out);
        return factory->FromText16(out, units.data(), static_cast<int32_t>(units.size()));
    }

    // Moves each letter from the alphabet starting at `from` to the one starting at `to`. One unit
    // always becomes one unit, so the length stays the same.
    static UStringPtr& ChangeCase(UStringPtr& out, const char16_t* text, int32_t length, char16_t from, char16_t to)
    {
        if (!text)
            return Null(out);
        std::u16string units(text, length < 0 ? std::char_traits<char16_t>::length(text) : length);
        for (char16_t& unit : units) {
            // Only the 26 units from `from` on are changed. With A to a, Q is 81 - 65 + 97 = 113,
            // which is q, while digits and Cyrillic letters stay as they are.
            if (unit >= from && unit < from + 26)
                unit = static_cast<char16_t>(unit - from + to);
        }
        return Wide(out, units);
    }
};

// Translates the keys of `table` and gives every other key back.
class FakeInternationalizer final
    : public ObjectBase
    , public InternationalizerInterface
    , public ClassInfoView<"Internationalizer", InternationalizerInterface::kId, 1> {
public:
    FakeInternationalizer()
        : InternationalizerInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == InternationalizerInterface::kId || id == kAnyInterfaceId)
            return static_cast<InternationalizerInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Load(int32_t, InterfaceView*, InterfaceView*) override { return NotImplementedStub(); }
    ResultCode Clear() override { return NotImplementedStub(); }
    // The number argument is ignored, so one table serves every caller. A null key gives null,
    // which differs from a key that is merely not in the table.
    UStringPtr& Translate(UStringPtr& out, int32_t, const char* key) override
    {
        if (!key) {
            out = nullptr;
            return out;
        }
        if (const auto entry = table.find(key); entry != table.end())
            return UString::FromLiteral(out, entry->second.c_str());
        // A key without an entry comes back widened to UTF-16, so tests that leave the table empty
        // see the plain English words, such as "KB".
        return UString::FromMultiByteText(out, kCodePageDefault, key);
    }

    // Filled by tests through the class name. An entry must be added after the fixture's
    // BeforeInitialize has cleared the table, or it is lost.
    static inline std::map<std::string, std::u16string> table;
};

// Records the lines it is given while enabled.
class FakeLogger final
    : public ObjectBase
    , public LoggerInterface
    , public ClassInfoView<"MPLogger", LoggerInterface::kId, 1> {
public:
    FakeLogger()
        : LoggerInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == LoggerInterface::kId || id == kAnyInterfaceId)
            return static_cast<LoggerInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Write(const void*, int32_t) override { return NotImplementedStub(); }
    ResultCode StartCapture(uint32_t) override { return NotImplementedStub(); }
    ResultCode Open(InterfaceView*, intptr_t, intptr_t, uint8_t, int64_t) override { return NotImplementedStub(); }
    // A line that is dropped, because logging is off or the text is null, still reports Ok, so a
    // test has to look at `lines` to learn whether anything was recorded.
    ResultCode Log(const QuellarUString* text) override
    {
        if (!enabled || !text)
            return Result::Ok;
        // Copies the characters by length, so the record stays valid after the caller releases its
        // string and keeps any zero characters.
        lines.emplace_back(text->text(), text->length());
        return Result::Ok;
    }
    ResultCode WriteRaw(const char16_t*, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode AddSummaryLine(const QuellarUString*) override { return NotImplementedStub(); }
    ResultCode SetLastErrorText(const QuellarUString*) override { return NotImplementedStub(); }
    UStringPtr& GetLastErrorText(UStringPtr& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SetBackupURL(const QuellarUString*) override { return NotImplementedStub(); }
    int64_t GetTime() override { return 0; }
    // Reports the same flag that Log tests, inverted, so code that asks first and code that just
    // logs see one consistent state.
    int32_t IsDisabled() override { return enabled ? 0 : 1; }
    ResultCode AttachWriter(InterfaceView*) override { return NotImplementedStub(); }

    static inline bool enabled = true;
    static inline std::vector<std::u16string> lines;
};

// A calendar whose time text is "HH:MM" and whose clock always reads `now`.
class FakeCalendar final
    : public ObjectBase
    , public SystemDateTimeInterface
    , public ClassInfoView<"SystemDateTime", SystemDateTimeInterface::kId, 1> {
public:
    FakeCalendar()
        : SystemDateTimeInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SystemDateTimeInterface::kId || id == kAnyInterfaceId)
            return static_cast<SystemDateTimeInterface*>(this);
        return AnswerClassInfo(id);
    }

    WallClockMs ToWallClock(const DateTimeParts*) override { return NotImplementedStub(); }
    ResultCode FromWallClock(WallClockMs ms, DateTimeParts* out) override
    {
        // The given time is only recorded. The parts filled in are the same on each call:
        // 2001-09-09 01:46:40, which is 1,000,000,000,000 ms after the start of 1970 in UTC. A
        // test checks `converted` to see which time was really asked for.
        converted.push_back(ms);
        *out = DateTimeParts { 2001, 9, 9, 0, 1, 46, 40, 0 };
        return Result::Ok;
    }
    ResultCode Now(DateTimeParts* out, int32_t) override
    {
        *out = now;
        return Result::Ok;
    }
    ResultCode SetClock(const DateTimeParts*, int32_t) override { return NotImplementedStub(); }
    UStringPtr& TimeText(UStringPtr& out, const DateTimeParts* parts, const char16_t*) override
    {
        // The format argument is ignored. Hour 1 and minute 46 give "01:46".
        return UString::Format(out, u"%02d:%02d", parts->hour, parts->minute);
    }
    UStringPtr& HttpDateText(UStringPtr& out, const DateTimeParts*, int32_t) override
    {
        out = nullptr;
        return out;
    }
    ResultCode ParseHttpDate(const QuellarUString*, DateTimeParts*) override { return NotImplementedStub(); }
    ResultCode ConvertZone(DateTimeParts*, int32_t) override { return NotImplementedStub(); }

    // Not put back between tests by the fixture, so a test that changes it must restore it or
    // later tests in the same process read the changed time.
    static inline DateTimeParts now { 1999, 1, 2, 6, 3, 4, 5, 6 };
    static inline std::vector<WallClockMs> converted;
};

// A string fixture with the text services the kernel cannot link, all enabled and empty.
class TextServicesFixture : public StringFixture {
protected:
    // An override in a derived fixture calls this one first and fills the table afterwards,
    // because the clearing below would remove entries made earlier.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<FakeStringConverter>(StringConverterInterface::kId, 0);
        registry.Register<FakeLogger>(LoggerInterface::kId, 0);
        registry.Register<FakeCalendar>(SystemDateTimeInterface::kId, 0);
        // Read only here, so a fixture that wants to run without a translator has to clear the
        // flag before this call. Clearing it in a test body is too late.
        if (withTranslator)
            registry.Register<FakeInternationalizer>(InternationalizerInterface::kId, 0);
        // These members belong to the classes and not to the registered objects, so without this
        // reset a test would see the table entries, log lines and recorded times of the one before
        // it.
        FakeInternationalizer::table.clear();
        FakeLogger::enabled = true;
        FakeLogger::lines.clear();
        FakeCalendar::converted.clear();
    }

    bool withTranslator = true;
};

// A data buffer holding `bytes`; only its size and data operations answer.
class FakeDataBuffer final
    : public ObjectBase
    , public DataBufferInterface {
public:
    // Takes the bytes by value and moves them in, so the buffer owns its own copy and does not
    // depend on the caller's string.
    explicit FakeDataBuffer(std::string bytes)
        : DataBufferInterface(ownRefBlock())
        , bytes_(std::move(bytes))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // There is one interface base here, so `this` converts to InterfaceView without naming a
        // view. Ids other than these two, the class information included, get null.
        return id == DataBufferInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode Read(void*, int32_t, int32_t*) override { return NotImplementedStub(); }
    int32_t GetPosition() override { return NotImplementedStub(); }
    int32_t GetRewindLimit() override { return NotImplementedStub(); }
    ResultCode SeekBack(int32_t) override { return NotImplementedStub(); }
    ResultCode SavePosition() override { return NotImplementedStub(); }
    int32_t BytesSinceSaved() override { return NotImplementedStub(); }
    ResultCode ReadAt(void*, int32_t, int64_t) override { return NotImplementedStub(); }
    ResultCode SetSize(int32_t) override { return NotImplementedStub(); }
    ResultCode CopyIn(const void*, int32_t) override { return NotImplementedStub(); }
    ResultCode SetSourceObject(InterfaceView*) override { return NotImplementedStub(); }
    ResultCode ReadAll(InterfaceView*) override { return NotImplementedStub(); }
    int32_t GetDataSize() override { return static_cast<int32_t>(bytes_.size()); }
    // Points into `bytes_`, so it is valid only while the buffer object lives. Its length is
    // GetDataSize(), and zero bytes may occur within it.
    uint8_t* GetData() override { return reinterpret_cast<uint8_t*>(bytes_.data()); }
    void SetGrowthFlags(uint32_t) override { }

private:
    std::string bytes_;
};

// A media-like object answering the chosen ones of the position, progress and status interfaces
// (206, 208, 320, 323, 314) with the values given, and 19 with the class name "FakeMediaObject".
class FakeMediaObject final
    : public ObjectBase
    , public SeekableStreamInterface
    , public MediaPositionInterface
    , public SamplePositionInterface
    , public ProgressCounterInterface
    , public StatusTextInterface
    , public ClassInfoView<"FakeMediaObject", 208> {
public:
    // The position and the total are served through several interfaces at once. A null status
    // means the object has no status text, which is different from an empty one.
    struct Values {
        int64_t position = 0;
        int64_t total = 0;
        const char16_t* status = nullptr;
    };

    FakeMediaObject(std::set<InterfaceId> answered, Values values)
        : SeekableStreamInterface(ownRefBlock())
        , MediaPositionInterface(ownRefBlock())
        , SamplePositionInterface(ownRefBlock())
        , ProgressCounterInterface(ownRefBlock())
        , StatusTextInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
        , answered_(std::move(answered))
        , values_(values)
    {
    }

    // Held through its class-information view, which every such object has.
    static QuellarPtr<> Make(std::set<InterfaceId> answered, Values values)
    {
        // The cast chooses one of the object's several views for the untyped pointer. Other
        // interfaces are then reached from it through QueryInterface.
        return QuellarPtr<>(static_cast<ClassInfoInterface*>(new FakeMediaObject(std::move(answered), values)));
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Comes before the test of `answered_`, so the class name can be asked for even when a
        // test lists no interface at all.
        if (id == ClassInfoInterface::kId)
            return static_cast<ClassInfoInterface*>(this);
        // Being listed is needed but not enough: an id with no case in the switch still gets null.
        // kAnyInterfaceId has no case, so unlike the service fakes this object does not answer it.
        if (!answered_.contains(id))
            return nullptr;
        switch (id) {
        case SeekableStreamInterface::kId:
            return static_cast<SeekableStreamInterface*>(this);
        case MediaPositionInterface::kId:
            return static_cast<MediaPositionInterface*>(this);
        case SamplePositionInterface::kId:
            return static_cast<SamplePositionInterface*>(this);
        case ProgressCounterInterface::kId:
            return static_cast<ProgressCounterInterface*>(this);
        case StatusTextInterface::kId:
            return static_cast<StatusTextInterface*>(this);
        default:
            return nullptr;
        }
    }

    // GetSize, GetDuration, GetSampleCount and GetTotal all give the same total, and the position
    // getters the same position. A test that wants to know which interface is read has to limit
    // the answered ids.
    int64_t GetSize() override { return values_.total; }
    ResultCode Seek(int64_t) override { return NotImplementedStub(); }
    int64_t GetPosition() override { return values_.position; }
    Ticks GetDuration() override { return values_.total; }
    ResultCode SetPosition(Ticks, int32_t) override { return NotImplementedStub(); }
    int64_t GetSampleCount() override { return values_.total; }
    ResultCode SetSamplePosition(int64_t) override { return NotImplementedStub(); }
    int64_t GetSamplePosition() override { return values_.position; }
    int64_t GetTotal() override { return values_.total; }
    ResultCode SetDone(int64_t) override { return NotImplementedStub(); }
    int64_t GetDone() override { return values_.position; }
    UStringPtr& GetStatusText(UStringPtr& out) override
    {
        // Gives a null text so that a test can cover an object which answers the status interface
        // but has nothing to say.
        if (!values_.status) {
            out = nullptr;
            return out;
        }
        return UString::FromLiteral(out, values_.status);
    }

private:
    std::set<InterfaceId> answered_;
    Values values_;
};

} // namespace quellar::testing
