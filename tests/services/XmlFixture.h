/*
 * Gives XML tests a common way to make, load, save and read elements. Parse and NewTag produce an
 * element, and the test works on it through its interfaces. SaveBytes then shows it as an encoded
 * file, and Written shows the characters passed to a sink that records them. The fixture also puts
 * a recording logger into the services before they start, so a test can look at the lines logged.
 * The small readers return marker texts in angle brackets where something is missing, which keeps
 * absent and empty apart.
 */
#pragma once

#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/services/FakeStreams.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/Utf8Text.h"

#include <string>
#include <string_view>

namespace quellar::testing {

// Null gives a marker, so a missing attribute never compares equal to an empty one.
inline std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : std::u16string(u"<null>");
}

inline std::u16string TextOf(const UStringPtr& text)
{
    return TextOf(text.get());
}

// Takes the length from the view, so the characters need no closing zero.
inline UStringPtr StringOf(std::u16string_view text)
{
    UStringPtr string;
    UString::Create(string, text.data(), static_cast<int32_t>(text.size()));
    return string;
}

// Collects what the writer hands on, piece by piece.
class RecordingSink final
    : public ObjectBase
    , public TextSinkInterface {
public:
    RecordingSink()
        : TextSinkInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answers the general id alone; a query for any other id gets null.
        return id == kAnyInterfaceId ? static_cast<TextSinkInterface*>(this) : nullptr;
    }

    ResultCode WriteText(const char16_t* units, int32_t length) override
    {
        // Counted before the failure check, so refused calls are included, whereas text and pieces
        // hold accepted data alone.
        ++calls;
        if (failWith < 0)
            return failWith;
        text.append(units, static_cast<size_t>(length));
        pieces.push_back(length);
        return Result::Ok;
    }

    std::u16string text;
    // The length of each accepted piece, in order; together they add up to the length of text.
    std::vector<int32_t> pieces;
    int32_t calls = 0;
    // A negative code makes every write fail with it and record no text; 0 or above leaves the
    // sink working.
    ResultCode failWith = Result::Ok;
};

// Services with this library's classes and a logger that records its lines.
class XmlFixture : public ServicesLibraryFixture {
protected:
    // The base enters its classes first; the recording logger then takes the place of class 0, so
    // it must come second.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }

    // With no name given, the element stays unnamed, ready for Load.
    static QuellarPtr<XMLTagInterface> NewTag(std::u16string_view name = {})
    {
        auto tag = Create<XMLTagInterface>();
        if (tag && !name.empty())
            tag->SetName(StringOf(name).get());
        return tag;
    }

    static ResultCode LoadBytes(XMLTagInterface& tag, std::string_view bytes, std::u16string* error = nullptr)
    {
        const auto source = MakeBuffer(BytesOf(bytes));
        UStringPtr text;
        const ResultCode result = tag.Load(source.get(), &text);
        // Reports a marker when Load left no error text, which differs from an empty message.
        if (error)
            *error = text ? TextOf(text) : u"<none>";
        return result;
    }

    // A new element loaded from the bytes; null when the load failed.
    static QuellarPtr<XMLTagInterface> Parse(std::string_view bytes)
    {
        auto tag = NewTag();
        // Success means exactly 0 here: a positive answer from Load gives null as well.
        return tag && LoadBytes(*tag, bytes) == 0 ? tag : nullptr;
    }

    // Code page 65001 is UTF-8. The bytes are returned whatever the result, so a test can see what
    // a failed save had written.
    static std::string SaveBytes(XMLTagInterface& tag, int32_t codePage = 65001, int32_t mode = 0,
        ResultCode* result = nullptr)
    {
        const auto buffer = MakeBuffer();
        const ResultCode saved = tag.Save(buffer.get(), codePage, mode);
        if (result)
            *result = saved;
        const Bytes bytes = ContentsOf(*buffer);
        return std::string(bytes.begin(), bytes.end());
    }

    // What Write gives at level 0.
    static std::u16string Written(XMLTagInterface& tag, int32_t mode = 0, int32_t level = 0)
    {
        QuellarPtr<TextSinkInterface> sink(new RecordingSink);
        tag.Write(sink.get(), level, mode);
        // The cast is sound because the sink was made just above; the text is copied out before
        // the sink is released.
        return static_cast<RecordingSink*>(sink.get())->text;
    }

    static std::u16string NameOf(XMLTagInterface& tag)
    {
        UStringPtr name;
        return TextOf(tag.GetName(name));
    }

    static std::u16string AttributeOf(XMLTagInterface& tag, const char16_t* name)
    {
        return TextOf(tag.GetAttribute(name, -1));
    }

    // The children's views in order.
    static std::vector<QuellarPtr<>> ChildrenOf(XMLTagInterface& tag)
    {
        // Each entry holds its own reference, so the list stays usable after the element loses
        // those children.
        std::vector<QuellarPtr<>> children;
        QuellarPtr<EnumeratorInterface> walker;
        if (tag.GetEnumerator(walker, 0)) {
            while (walker->MoveNext()) {
                InterfaceView* child = nullptr;
                children.emplace_back(walker->Current(child));
            }
        }
        return children;
    }

    static std::u16string TextOfChild(const QuellarPtr<>& child)
    {
        const auto text = QueryAs<XMLTextInterface>(child);
        UStringPtr string;
        return text ? TextOf(text->GetText(string)) : u"<not a text>";
    }

    // Returns a raw pointer while the local reference ends here, so it is good as long as the
    // services keep the logger. The cast relies on BeforeInitialize having registered the
    // recording class.
    CapturingLogger* logger()
    {
        const auto made = Create<LoggerInterface>();
        return static_cast<CapturingLogger*>(made.get());
    }
};

} // namespace quellar::testing
