/*
 * Turns a tag and its subtree into XML text and passes it to a text sink. Save sets up the stream
 * writer and writes the declaration, then has the tag write itself at level 0; Write starts the
 * recursive WriteElement. WriteElement gathers text in a buffer per element, but parent and child
 * share one sink, so a parent must hand off what it holds before a child writes. The first
 * negative result from the sink stops further output and travels up as the return value. Elements
 * and attributes with unwritable names are left out.
 */
#include "services/xml/XMLWriter.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/QuellarXMLTag.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace quellar {

namespace {

// The writer hands its text on in pieces of at least this many units.
constexpr size_t kHandOff = 513;
// Attribute lists break before an attribute that would pass this column.
constexpr int64_t kLastColumn = 77;
constexpr int64_t kTabWidth = 4;

// The entity text written after an ampersand for a character, or empty.
std::u16string_view EntityOf(char16_t unit)
{
    // CR, LF and TAB get numeric references because an XML reader turns them into spaces when they
    // stand literally in an attribute value.
    switch (unit) {
    case u'<': return u"lt;";
    case u'>': return u"gt;";
    case u'"': return u"quot;";
    case u'\'': return u"apos;";
    case u'&': return u"amp;";
    case u'\r': return u"#13;";
    case u'\n': return u"#10;";
    case u'\t': return u"#9;";
    default: return {};
    }
}

bool IsWhite(char16_t unit)
{
    return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit == 0x20 || unit == 0x85 || unit == 0x2028
        || unit == 0x2029;
}

// Names are written unescaped, and may come from outside text: one that is empty or holds a
// character the reader ends names at would give a broken document or inject markup.
bool IsWritableName(const QuellarUString& name)
{
    if (name.length() == 0)
        return false;
    for (int32_t i = 0; i < name.length(); ++i) {
        const char16_t unit = name.text()[i];
        if (IsWhite(unit) || std::u16string_view(u"\"'<>&=/?").find(unit) != std::u16string_view::npos)
            return false;
    }
    return true;
}

void LogSkippedName(const QuellarUString& element, const QuellarUString* attribute)
{
    std::u16string line = attribute ? u"XML writer: skipped an attribute of \"" : u"XML writer: skipped the element \"";
    line.append(element.text(), static_cast<size_t>(element.length()));
    if (attribute) {
        line += u"\" named \"";
        line.append(attribute->text(), static_cast<size_t>(attribute->length()));
    }
    line += u"\": the name cannot be written";
    LogLine(line.c_str());
}

// The text of one element on its way to the sink.
class XMLWriteBuffer {
public:
    explicit XMLWriteBuffer(TextSinkInterface& sink)
        : sink_(sink)
    {
    }

    // The text goes in whole before the size is checked, so a long string leaves as one piece and
    // is not cut inside a surrogate pair.
    void Append(std::u16string_view text)
    {
        units_.append(text);
        if (units_.size() >= kHandOff)
            HandOff();
    }
    void Append(const QuellarUString& string) { Append(std::u16string_view(string.text(), static_cast<size_t>(string.length()))); }
    void Tabs(int32_t count)
    {
        // A negative level counts as none; cast to size_t it would ask for a huge run.
        units_.append(static_cast<size_t>(count < 0 ? 0 : count), u'\t');
        if (units_.size() >= kHandOff)
            HandOff();
    }
    // The escaped length.
    int64_t AppendEscaped(const QuellarUString& string)
    {
        const size_t before = units_.size();
        // Starting as true makes a leading space a reference. Two spaces between a and b give a
        // plain space, then the reference; a string of one space gives just the reference.
        bool plainSpaceBefore = true;
        for (int32_t i = 0; i < string.length(); ++i) {
            const char16_t unit = string.text()[i];
            if (unit == u' ') {
                // Runs alternate with non-breaking spaces, which the reader's folding keeps.
                if (plainSpaceBefore) {
                    units_.append(u"&#160;");
                    plainSpaceBefore = false;
                } else {
                    units_.push_back(u' ');
                    plainSpaceBefore = true;
                }
                continue;
            }
            plainSpaceBefore = false;
            const std::u16string_view entity = EntityOf(unit);
            if (entity.empty()) {
                units_.push_back(unit);
            } else {
                units_.push_back(u'&');
                units_.append(entity);
            }
        }
        const int64_t length = static_cast<int64_t>(units_.size() - before);
        if (units_.size() >= kHandOff)
            HandOff();
        return length;
    }

    // Also runs before a child element and at the end, so pieces can be shorter than kHandOff.
    // After a failure the text is dropped without calling the sink again, and clearing keeps the
    // buffer from growing.
    void HandOff()
    {
        if (!units_.empty() && result_ >= 0)
            result_ = sink_.WriteText(units_.data(), static_cast<int32_t>(units_.size()));
        units_.clear();
    }
    ResultCode Finish()
    {
        HandOff();
        return result_ < 0 ? result_ : Result::Ok;
    }
    bool failed() const { return result_ < 0; }

private:
    TextSinkInterface& sink_;
    std::u16string units_;
    ResultCode result_ = Result::Ok;
};

} // namespace

namespace XMLWriter {

ResultCode Save(QuellarXMLTag& tag, InterfaceView* stream, int32_t codePage, int32_t mode)
{
    const auto writer = Create<StringToStreamInterface>();
    const auto target = QueryAs<StreamTargetInterface>(writer);
    if (!writer || !target)
        return Result::Failed;
    ResultCode result = target->SetTarget(stream);
    if (result < 0)
        return result;
    // kNone falls back to UTF-16LE here and again where the name is looked up; the two must stay
    // alike, or the declaration would name another encoding than the one set.
    result = writer->SetCodePage(codePage == CodePage::kNone ? CodePage::kUtf16LE : codePage);
    if (result < 0)
        return result;
    const auto codePages = Create<CodePageInfoInterface>();
    UStringPtr name;
    if (!codePages || !codePages->NameOfCodePage(name, codePage == CodePage::kNone ? CodePage::kUtf16LE : codePage))
        return Result::Failed;
    std::u16string declaration = u"<?xml version=\"1.0\" encoding=\"";
    declaration.append(name->text(), static_cast<size_t>(name->length()));
    declaration += u"\"?>\r\n";
    result = writer->WriteText(declaration.data(), static_cast<int32_t>(declaration.size()));
    if (result < 0)
        return result;
    return tag.tagView()->Write(writer.get(), 0, mode);
}

namespace {

enum class Layout {
    // TAB-indented lines.
    Lines,
    // Everything on the line it starts on: the content of an element that holds text.
    InLine,
};

// Returns Ok for a tag that is skipped, along with its subtree, so that the parent carries on with
// the next child. InLine passes down to nested QuellarXMLTag elements, as indented is then false.
ResultCode WriteElement(QuellarXMLTag& tag, TextSinkInterface& sink, int32_t level, int32_t mode, Layout layout)
{
    const QuellarUString* name = tag.name();
    if (!name)
        return Result::Ok;
    if (!IsWritableName(*name)) {
        LogSkippedName(*name, nullptr);
        return Result::Ok;
    }
    XMLWriteBuffer out(sink);
    const bool inLine = layout == Layout::InLine;
    const std::u16string_view lineEnd = inLine ? u"" : u"\r\n";
    // Counts the opening bracket along with the indentation: at level 1, a tag named item has its
    // attributes start from column 4 + 1 + 4 = 9.
    int64_t column = kTabWidth * level + 1;
    if (!inLine)
        out.Tabs(level);
    out.Append(u"<");
    out.Append(*name);
    column += name->length();

    const ViewSpan names = tag.attributeNames();
    const ViewSpan values = tag.attributeValues();
    const int32_t attributes = std::min(names.count, values.count);
    bool loggedAttribute = false;
    for (int32_t i = 0; i < attributes; ++i) {
        const auto* attribute = static_cast<const QuellarUString*>(names.slots[i]);
        const auto* value = static_cast<const QuellarUString*>(values.slots[i]);
        if (!value)
            continue;
        if (!attribute || !IsWritableName(*attribute)) {
            if (!loggedAttribute && attribute)
                LogSkippedName(*name, attribute);
            loggedAttribute = true;
            continue;
        }
        // The 4 covers the space, the equals sign and two quotes. The test takes the value's
        // unescaped length, while column later grows by the escaped one. From column 9, a two-unit
        // name with a value of 62 units makes 77 and stays; one of 63 breaks.
        if (i != 0 && mode != XmlWriteMode::kOneLine
            && column + attribute->length() + value->length() + 4 > kLastColumn) {
            out.Append(u"\r\n");
            out.Tabs(level + 1);
            column = kTabWidth * (level + 1);
        }
        out.Append(u" ");
        out.Append(*attribute);
        out.Append(u"=\"");
        const int64_t escaped = out.AppendEscaped(*value);
        out.Append(u"\"");
        column += attribute->length() + escaped + 4;
    }

    const ViewSpan children = tag.childSpan();
    if (children.count == 0) {
        out.Append(u"/>");
        out.Append(lineEnd);
        return out.Finish();
    }
    // The children are looked at before the start tag is closed, since a line break right after it
    // already commits to the layout. Empty text children do not count as text.
    bool hasElement = false;
    bool hasText = false;
    for (InterfaceView* child : children) {
        if (!child)
            continue;
        hasElement = hasElement || child->QueryInterface(XMLTagInterface::kId);
        if (const auto text = QueryAs<XMLTextInterface>(child)) {
            UStringPtr string;
            hasText = hasText || (text->GetText(string) && string->length() > 0);
        }
    }
    // Line breaks and TABs beside text of the element's own would read back as part of it:
    // an element with text keeps its whole content on its line.
    const bool indented = hasElement && !inLine && !hasText;
    out.Append(u">");
    if (indented)
        out.Append(u"\r\n");
    for (InterfaceView* child : children) {
        if (out.failed())
            break;
        if (const auto text = QueryAs<XMLTextInterface>(child)) {
            UStringPtr string;
            if (text->GetText(string)) {
                // kRawText drops the escaping for text content only; attribute values are escaped
                // in every mode.
                if (mode == XmlWriteMode::kRawText)
                    out.Append(*string);
                else
                    out.AppendEscaped(*string);
            }
        } else if (const auto element = QueryAs<XMLTagInterface>(child)) {
            // The child writes to the sink itself; without this its text would overtake the start
            // tag still held here.
            out.HandOff();
            if (out.failed())
                break;
            // An element of another class lays itself out.
            auto* own = dynamic_cast<QuellarXMLTag*>(element.get());
            const ResultCode result = own ? WriteElement(*own, sink, level + 1, mode, indented ? Layout::Lines : Layout::InLine)
                                          : element->Write(&sink, level + 1, mode);
            if (result < 0)
                return result;
        }
    }
    if (indented)
        out.Tabs(level);
    out.Append(u"</");
    out.Append(*name);
    out.Append(u">");
    out.Append(lineEnd);
    return out.Finish();
}

} // namespace

// The outermost element, when written, starts with its TABs and ends with CR LF. A tag a holding
// an empty b gives three lines; with text in a as well, both stand on one.
ResultCode Write(QuellarXMLTag& tag, TextSinkInterface& sink, int32_t level, int32_t mode)
{
    return WriteElement(tag, sink, level, mode, Layout::Lines);
}

} // namespace XMLWriter

} // namespace quellar
