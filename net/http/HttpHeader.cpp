/*
 * Reads, stores, looks up and writes the fields of an HTTP head. Reading runs from ReadFieldsInto
 * through ReadLineWithin, one byte at a time, and lines with a colon go to Add. Set and AddNew
 * share SetLocked, which replaces a value or appends a field; FormatTo produces the text that
 * WriteTo sends as bytes. Index i in the names and index i in the values form one field, so an
 * insertion or removal must change both arrays under the object's lock.
 */
#include "net/http/HttpHeader.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "net/http/HttpText.h"

#include <new>
#include <string>

namespace quellar {

using namespace http;

namespace {

constexpr std::u16string_view kSetCookie = u"Set-Cookie";

} // namespace

HttpHeader::HttpHeader()
    : HttpHeaderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , names_(Create<QuellarSmartArray>())
    , values_(Create<QuellarSmartArray>())
{
}

InterfaceView* HttpHeader::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HttpHeaderInterface::kId:
    case kCloneableId:
    case kAnyInterfaceId:
        return static_cast<HttpHeaderInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Gives a borrowed pointer without a bounds check: the caller holds the lock, has checked the
// array and keeps the index below its count.
const QuellarUString* HttpHeader::NameAt(int32_t index)
{
    return static_cast<const QuellarUString*>(names_->GetBuffer()[index]);
}

const QuellarUString* HttpHeader::ValueAt(int32_t index)
{
    return static_cast<const QuellarUString*>(values_->GetBuffer()[index]);
}

QuellarPtr<HttpHeaderInterface>& HttpHeader::Clone(QuellarPtr<HttpHeaderInterface>& out)
{
    out = nullptr;
    HttpHeader* made = new (std::nothrow) HttpHeader;
    // Takes ownership before the checks, so an early return also releases the half-built copy.
    const QuellarPtr<HttpHeaderInterface> held(made);
    if (!made || !made->names_ || !made->values_)
        return out;
    ObjectLock guard(lock());
    if (!names_ || !values_)
        return out;
    QuellarPtr<> names;
    QuellarPtr<> values;
    // Shallow clones share the storage copy-on-write; the strings themselves are immutable.
    made->names_ = QueryAs<QuellarSmartArray>(names_->Clone(names, 0));
    made->values_ = QueryAs<QuellarSmartArray>(values_->Clone(values, 0));
    // The caller gets the copy only when both arrays were cloned; otherwise out stays null.
    if (made->names_ && made->values_)
        out = held;
    return out;
}

// Gathers one line without its ending. CR is dropped wherever it stands and LF ends the line, so
// both CR LF and a bare LF work.
ResultCode HttpHeader::ReadLineWithin(ReadStreamInterface* stream, QuellarPtr<QuellarUString>& line, int32_t* budget)
{
    line = nullptr;
    if (!stream)
        return Result::InvalidArgument;
    std::u16string text;
    for (;;) {
        uint8_t byte = 0;
        int32_t count = 0;
        const ResultCode result = stream->Read(&byte, 1, &count);
        if (result < 0)
            return result;
        // At the end of the stream the text gathered so far counts as a line, possibly an empty
        // one, and a last line without LF is not lost.
        if (count < 1) {
            line = Make(text);
            return result;
        }
        // The byte is charged before it is looked at. A budget of 10 admits ten bytes; the
        // eleventh takes it to -1 and fails.
        if (budget && --*budget < 0)
            return Result::Failed;
        // Header bytes are taken as signed: NUL and everything from 0x80 on read as '_'.
        const char16_t unit = byte == 0 || byte >= 0x80 ? u'_' : static_cast<char16_t>(byte);
        if (unit == u'\r')
            continue;
        if (unit == u'\n') {
            line = Make(text);
            return line ? Result::Ok : Result::Failed;
        }
        // Checked before appending, so a line of exactly kLongestLine units still passes if its LF
        // follows.
        if (text.size() >= static_cast<size_t>(kLongestLine))
            return Result::Failed;
        text.push_back(unit);
    }
}

ResultCode HttpHeader::ReadLine(ReadStreamInterface* stream, QuellarPtr<QuellarUString>& line)
{
    return ReadLineWithin(stream, line, nullptr);
}

ResultCode HttpHeader::ReadFields(ReadStreamInterface* stream)
{
    return ReadFieldsInto(*this, stream, nullptr);
}

// Adds to the fields already in the header without clearing them, so a caller wanting a fresh set
// clears first. On an error the fields read before it remain.
ResultCode HttpHeader::ReadFieldsInto(HttpHeaderInterface& header, ReadStreamInterface* stream, int32_t* budget)
{
    for (;;) {
        QuellarPtr<QuellarUString> line;
        const ResultCode result = ReadLineWithin(stream, line, budget);
        if (result < 0)
            return result;
        const std::u16string_view text = View(line.get());
        // An empty line ends the head. The end of the stream also gives one, so input without the
        // closing blank line still finishes with Ok.
        if (text.empty())
            return Result::Ok;
        // Splits at the first colon only, so "Host: a:80" gives the name "Host" and the value
        // "a:80". A line without a colon is skipped.
        const size_t colon = text.find(u':');
        if (colon == std::u16string_view::npos)
            continue;
        // Lines come from ReadLine and hold no CR, LF or NUL, so Add accepts them.
        header.Add(std::u16string(text.substr(0, colon)).c_str(), std::u16string(TrimSpaces(text.substr(colon + 1))).c_str());
    }
}

ResultCode HttpHeader::FormatTo(QuellarUStringBuilder* builder)
{
    if (!builder)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    const int32_t count = names_ ? names_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        builder->AppendUString(NameAt(i));
        builder->AppendChar(u':');
        builder->AppendChar(u' ');
        builder->AppendUString(ValueAt(i));
        builder->AppendChar(u'\r');
        builder->AppendChar(u'\n');
    }
    return Result::Ok;
}

// Sends the fields only, without the blank line that ends a head; the caller adds that. FormatTo
// takes the lock itself, so the write to the stream runs without it.
ResultCode HttpHeader::WriteTo(WriteStreamInterface* stream)
{
    if (!stream)
        return Result::Failed;
    QuellarUStringBuilder builder;
    FormatTo(&builder);
    const std::string bytes = ToWire(std::u16string_view(builder.GetText() ? builder.GetText() : u"", static_cast<size_t>(builder.length())));
    if (bytes.empty())
        return Result::Ok;
    return stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t HttpHeader::FindLocked(std::u16string_view name)
{
    const int32_t count = names_ ? names_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (View(NameAt(i)) == name)
            return i;
    }
    // Reached only when no exact match exists anywhere. With "set-cookie" at 0 and "Set-Cookie" at
    // 1, "Set-Cookie" finds 1 but "SET-COOKIE" finds 0.
    for (int32_t i = 0; i < count; ++i) {
        if (EqualsNoCase(View(NameAt(i)), name))
            return i;
    }
    return -1;
}

QuellarPtr<QuellarUString>& HttpHeader::GetValue(QuellarPtr<QuellarUString>& out, const char16_t* name)
{
    out = nullptr;
    if (!name)
        return out;
    ObjectLock guard(lock());
    const int32_t index = FindLocked(name);
    // Hands out the stored string itself, not a copy; the const_cast only fits it to the pointer
    // type. If several fields match, the caller gets the first.
    if (index >= 0)
        out = QuellarPtr<QuellarUString>(const_cast<QuellarUString*>(ValueAt(index)));
    return out;
}

// Finds the key with its "=" in the field's value. For form-data; name="a" and the parameter name,
// the key is at 11, the quote at 16, and the result is the unit at 17. A missing closing quote
// lets the value run to the end.
QuellarPtr<QuellarUString>& HttpHeader::GetParameter(QuellarPtr<QuellarUString>& out, const char16_t* name,
    const char16_t* parameter)
{
    out = nullptr;
    if (!parameter)
        return out;
    QuellarPtr<QuellarUString> value;
    GetValue(value, name);
    const std::u16string_view text = View(value.get());
    const std::u16string key = std::u16string(parameter) + u"=";
    const size_t at = text.find(key);
    if (value == nullptr || at == std::u16string_view::npos)
        return out;
    size_t start = at + key.size();
    size_t end;
    if (start < text.size() && text[start] == u'"') {
        ++start;
        end = text.find(u'"', start);
    } else {
        end = text.find(u' ', start);
    }
    if (end == std::u16string_view::npos)
        end = text.size();
    // The units carry bytes of a UTF-8 parameter (RFC 5987 style file names, say).
    std::string bytes;
    for (size_t i = start; i < end; ++i)
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
    out = Make(DecodeUtf8(bytes));
    return out;
}

// Gives the live array, not a copy; its indexes pair with those of GetValues.
QuellarPtr<QuellarSmartArray>& HttpHeader::GetNames(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = names_;
    return out;
}

QuellarPtr<QuellarSmartArray>& HttpHeader::GetValues(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = values_;
    return out;
}

// Same as Set: a name already present has its value replaced, apart from Set-Cookie.
ResultCode HttpHeader::Add(const char16_t* name, const char16_t* value)
{
    return Set(name, value);
}

ResultCode HttpHeader::AddNew(const char16_t* name, const char16_t* value)
{
    if (!name || BreaksLine(View(name)) || BreaksLine(View(value)))
        return Result::InvalidArgument;
    // The lookup and the insertion share one lock, so no other thread can add the name between
    // them.
    ObjectLock guard(lock());
    if (FindLocked(name) >= 0)
        return HttpResult::FieldExists;
    return SetLocked(name, View(value));
}

ResultCode HttpHeader::Set(const char16_t* name, const char16_t* value)
{
    if (!name || BreaksLine(View(name)) || BreaksLine(View(value)))
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    return SetLocked(name, View(value));
}

ResultCode HttpHeader::SetLocked(std::u16string_view name, std::u16string_view value)
{
    if (!names_ || !values_)
        return Result::Failed;
    const UStringPtr text = Make(value);
    if (!text)
        return Result::Failed;
    // Every Set-Cookie line is a cookie of its own.
    const int32_t index = name == kSetCookie ? -1 : FindLocked(name);
    // Only the value changes: the field keeps its position and the spelling of its name from the
    // first insertion.
    if (index >= 0)
        return values_->SetAt(index, text.get());
    const UStringPtr key = Make(name);
    if (!key)
        return Result::Failed;
    const ResultCode added = names_->Add(key.get());
    if (added < 0)
        return added;
    // If the value cannot be added, the name just appended is taken off again; otherwise the
    // arrays would differ in length and lookups could read past the values.
    if (const ResultCode result = values_->Add(text.get()); result < 0) {
        names_->RemoveAt(names_->Count() - 1);
        return result;
    }
    return Result::Ok;
}

// Removes at most one field, the first whose name matches ignoring case, and reports Ok even when
// there was none.
ResultCode HttpHeader::Remove(const char16_t* name)
{
    ObjectLock guard(lock());
    const int32_t count = names_ ? names_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (EqualsNoCase(View(NameAt(i)), View(name))) {
            names_->RemoveAt(i);
            values_->RemoveAt(i);
            break;
        }
    }
    return Result::Ok;
}

ResultCode HttpHeader::Clear()
{
    ObjectLock guard(lock());
    if (names_)
        names_->Clear();
    if (values_)
        values_->Clear();
    return Result::Ok;
}

} // namespace quellar
