/*
 * Keeps a network or stream URL as decoded parts and builds its text again from them on request.
 * Parsing cuts the text into scheme, user, password, host, port, path elements and query
 * parameters, decoding escapes in path and query; formatting encodes those two again. The
 * parameters live in two containers that must change together: a list for their order and a map
 * from name to value. Public operations on this state take the object's lock, and the private
 * helpers expect it to be held. Log lines get a separate text with stars in place of the password
 * and certain query values.
 */
#include "services/url/InetURL.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringNumberInterface.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

#include <array>
#include <new>

namespace quellar {

namespace {

constexpr int32_t kComparatorId = 680;

// The comparison is exact, so "http" is found and "HTTP" is not. The array size is spelled out and
// must grow with a new entry; were it larger than the list, the spare empty entries would match an
// empty scheme.
constexpr std::array<std::u16string_view, 44> kStreamSchemes = {
    u"http", u"httpu", u"httpudp", u"httpo", u"httpt", u"https", u"ftp", u"ftps", u"mms", u"mmsh", u"rtsp",
    u"rtsp2", u"rtmp", u"flv", u"dvbs", u"youtube", u"rutube", u"vkontakte", u"vcall", u"xmember", u"calloop",
    u"rtpcall", u"xttp", u"xttpu", u"xttpo", u"xttpt", u"ts", u"tsu", u"tuner", u"capturer", u"capsource",
    u"livecam", u"smartcamera", u"wavein", u"dc", u"iphone", u"iphoneo", u"iphonet", u"iphonevod", u"iphone2",
    u"iphonehttp", u"iphonelocal", u"udp", u"callcapture"};

bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

std::u16string_view TrimBlanks(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Tells which characters EncodeInto writes unchanged. '%', '+', '&' and '=' are not among them:
// left plain in a name or value, they would be taken for escapes or parameter borders when the
// text is parsed again.
bool IsFormSafe(char16_t unit)
{
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9'))
        return true;
    return std::u16string_view(u"-_.,!~*'()|").find(unit) != std::u16string_view::npos;
}

// The value of one character of an escape; characters that are no hexadecimal digit still give a
// value, so every escape decodes to some byte.
uint32_t EscapeValue(char16_t unit)
{
    // A character below '0' wraps around as an unsigned number, which is well defined; EscapeByte
    // later cuts the sum down to eight bits.
    if (unit <= u'9')
        return static_cast<uint32_t>(unit) - 48u;
    if (unit <= u'F')
        return static_cast<uint32_t>(unit) - 55u;
    if (unit <= u'f')
        return static_cast<uint32_t>(unit) - 87u;
    return unit;
}

// Joins two digits into a byte: for "C3", 'C' gives 67 - 55 = 12 and '3' gives 3, so the result is
// 16 * 12 + 3 = 195, or 0xC3. The mask keeps the result within a byte when a character was no
// hexadecimal digit.
uint8_t EscapeByte(char16_t high, char16_t low)
{
    return static_cast<uint8_t>((16u * EscapeValue(high) + EscapeValue(low)) & 0xFFu);
}

// Writes the high half first: '/' is 0x2F, so the digits at 2 and 15 give "%2F".
void AppendHexByte(std::u16string& text, uint8_t byte)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    text += u'%';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
}

// Folds only A to Z by adding 32 ('A' 65 becomes 'a' 97); other characters must match exactly,
// whatever the locale.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// How many units from `index` form one character: a surrogate pair counts as one.
size_t CharacterUnits(std::u16string_view text, size_t index)
{
    const char16_t unit = text[index];
    // The bounds test comes before the second unit is read, so a high surrogate at the very end,
    // or one without its low half, counts as a single unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.size() && text[index + 1] >= 0xDC00
        && text[index + 1] <= 0xDFFF)
        return 2;
    return 1;
}

// Writes "***" over the password of a "user:password@" that follows "://".
void BlankUserPassword(std::u16string& text)
{
    const size_t marker = text.find(u"://");
    if (marker == std::u16string::npos)
        return;
    const size_t start = marker + 3;
    // The user part can only stand before the first slash, backslash or question mark, so an '@'
    // further on belongs to the path or query and is left alone.
    size_t end = text.find_first_of(u"/\\?", start);
    if (end == std::u16string::npos)
        end = text.size();
    const size_t at = text.find(u'@', start);
    if (at == std::u16string::npos || at >= end)
        return;
    const size_t colon = text.find(u':', start);
    if (colon == std::u16string::npos || colon >= at)
        return;
    text.replace(colon + 1, at - colon - 1, u"***");
}

// Writes "***" over the values of the query parameters "pswd" and "sessionid".
void BlankSecretParameters(std::u16string& text)
{
    const size_t query = text.find(u'?');
    if (query == std::u16string::npos)
        return;
    size_t start = query + 1;
    // A start equal to the size still allows one pass over an empty last parameter; after that
    // pass the start lies beyond the size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(u'&', start);
        if (end == std::u16string::npos)
            end = text.size();
        const size_t equals = text.find(u'=', start);
        if (equals != std::u16string::npos && equals < end) {
            // This view points into the text itself, so it must not be read after the replacement
            // below, which may move the characters.
            const std::u16string_view name(text.data() + start, equals - start);
            if (EqualsIgnoringAsciiCase(name, u"pswd") || EqualsIgnoringAsciiCase(name, u"sessionid")) {
                text.replace(equals + 1, end - equals - 1, u"***");
                // The stars fill the three places after '=', so the parameter now ends at equals +
                // 4. In "?pswd=ab&x=1" the '=' is at 5 and the end was 8; after the change the '&'
                // is at 9, and the search goes on at 10.
                end = equals + 4;
            }
        }
        start = end + 1;
    }
}

// Builds the text from the object's getters instead of calling Format, so the password's own text
// is not put into the result. Each getter locks for itself, so a change by another thread between
// two calls can show up in the line.
UStringPtr& LogTextOfInetURL(UStringPtr& out, InetURLInterface& url)
{
    std::u16string text;
    UStringPtr part;
    if (url.GetScheme(part)) {
        text += TextOf(part.get());
        text += u"://";
    }
    UStringPtr host;
    // As in Format, user and port are written only when there is a host.
    if (url.GetHost(host)) {
        if (url.GetUser(part)) {
            text += TextOf(part.get());
            if (url.GetPassword(part))
                text += u":***";
            text += u'@';
        }
        text += TextOf(host.get());
        const int32_t port = url.GetPort();
        if (port > 0) {
            text += u':';
            for (char c : std::to_string(port))
                text += static_cast<char16_t>(c);
        }
    }
    url.GetPathAndQuery(part);
    std::u16string pathAndQuery(TextOf(part.get()));
    // Works on the encoded form, where a '?', '&' or '=' inside a name or value has been escaped,
    // so the plain ones found here are real borders.
    BlankSecretParameters(pathAndQuery);
    text += pathAndQuery;
    out = MakeUString(text);
    return out;
}

UStringPtr& LogTextOfOtherKind(UStringPtr& out, std::u16string_view own)
{
    std::u16string text(own);
    BlankUserPassword(text);
    out = MakeUString(text);
    return out;
}

} // namespace

// The interface bases share this object's reference block. Either creation can leave its pointer
// null; the conversion helpers use the converter without a test, so whoever creates an object must
// check IsComplete before use, as Clone does.
InetURL::InetURL()
    : InetURLInterface(ownRefBlock())
    , CloneableInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    CreateInstance(converter_);
    CreateInstance(comparator_, kComparatorId);
}

bool InetURL::IsStreamScheme(std::u16string_view scheme)
{
    for (std::u16string_view known : kStreamSchemes) {
        if (scheme == known)
            return true;
    }
    return false;
}

UStringPtr& InetURL::FormatForLog(UStringPtr& out, InterfaceView* url)
{
    out = nullptr;
    if (!url) {
        UString::Empty(out);
        return out;
    }
    // A manager speaks for the URL object it holds.
    QuellarPtr<URLInterface> held;
    // The manager test has to come first, so that the object inside it decides which form is used.
    // The pointer that holds this object is declared outside the condition because the plain
    // pointer still refers to it further down.
    if (auto manager = QueryAs<URLManagerInterface>(url); manager && manager->GetURLObject(held))
        url = held.get();
    if (auto inet = QueryAs<InetURLInterface>(url))
        return LogTextOfInetURL(out, *inet);
    UStringPtr own;
    if (auto other = QueryAs<URLInterface>(url))
        other->Format(own);
    return LogTextOfOtherKind(out, TextOf(own.get()));
}

UStringPtr& InetURL::FormatForLog(UStringPtr& out, const QuellarUString* text)
{
    out = nullptr;
    if (!text || text->length() == 0) {
        UString::Empty(out);
        return out;
    }
    // The manager picks the kind of URL. A text that it refuses, or that turns out to be of
    // another kind, is logged as it was given apart from a "user:password@".
    auto manager = Create<URLManagerInterface>();
    QuellarPtr<URLInterface> parsed;
    if (manager && manager->Parse(text) >= 0)
        manager->GetURLObject(parsed);
    if (auto inet = QueryAs<InetURLInterface>(parsed))
        return LogTextOfInetURL(out, *inet);
    return LogTextOfOtherKind(out, TextOf(text));
}

InterfaceView* InetURL::QueryInterface(InterfaceId id)
{
    // The three ids lead to the same InetURLInterface pointer, so asking for any interface gives a
    // stable address. The casts matter because each base sits at its own place in the object.
    switch (id) {
    case InetURLInterface::kId:
    case URLInterface::kId:
    case kAnyInterfaceId:
        return static_cast<InetURLInterface*>(this);
    case CloneableInterface::kId:
        return static_cast<CloneableInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode InetURL::Parse(const QuellarUString* text)
{
    ObjectLock guard(lock());
    return ParseLocked(text);
}

// Needs the lock. A null or empty text returns before anything changes, but a text refused later
// has already replaced the former URL: its parts are cleared and those read up to the refusal
// stay. The code page is not reset, so it must be set before parsing to affect the decoding.
ResultCode InetURL::ParseLocked(const QuellarUString* text)
{
    if (!text || text->length() == 0)
        return Result::InvalidArgument;
    // The parts are kept in a copy: `text` may be one of this object's own strings.
    const std::u16string whole(TrimBlanks(TextOf(text)));
    scheme_ = nullptr;
    user_ = nullptr;
    password_ = nullptr;
    host_ = nullptr;
    port_ = -1;
    segments_ = nullptr;
    names_ = nullptr;
    values_ = nullptr;
    rawQuery_ = nullptr;
    directory_ = true;

    const std::u16string_view t(whole);
    const size_t marker = t.find(u"://");
    if (marker == std::u16string_view::npos || marker < 1)
        return Result::NotOfThisKind;
    const std::u16string_view scheme = t.substr(0, marker);
    std::u16string_view rest = t.substr(marker + 3);
    if (!IsStreamScheme(scheme) || rest.empty())
        return Result::NotOfThisKind;
    scheme_ = MakeUString(scheme);

    const size_t authorityEnd = rest.find_first_of(u"\\/?");
    const std::u16string_view authority = rest.substr(0, authorityEnd);
    if (authority.empty())
        return Result::NotOfThisKind;
    std::u16string_view hostPart = authority;
    const size_t at = authority.find(u'@');
    if (at != std::u16string_view::npos) {
        const std::u16string_view userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(u':');
        // Without a colon the position is npos and the whole user part is the user name; the
        // password then stays null, which Format tells apart from one that was given.
        const std::u16string_view user = userInfo.substr(0, colon);
        if (user.empty())
            return Result::NotOfThisKind;
        user_ = MakeUString(user);
        if (colon != std::u16string_view::npos)
            password_ = MakeUString(userInfo.substr(colon + 1));
        hostPart = authority.substr(at + 1);
    }
    if (!hostPart.empty()) {
        const size_t colon = hostPart.find(u':');
        host_ = MakeUString(hostPart.substr(0, colon));
        if (colon != std::u16string_view::npos) {
            const auto numbers = Create<StringNumberInterface>();
            const UStringPtr portText = MakeUString(hostPart.substr(colon + 1));
            int32_t port = -1;
            if (!numbers || !portText || numbers->TryParseInt(portText.get(), &port, nullptr) != 0)
                return Result::NotOfThisKind;
            // The text's port is kept as written; only SetPort checks the range.
            port_ = port;
        }
    }

    rest = authorityEnd == std::u16string_view::npos ? std::u16string_view() : rest.substr(authorityEnd);
    if (!rest.empty() && IsPathSeparator(rest.front()))
        rest.remove_prefix(1);
    if (rest.empty())
        return Result::Ok;
    const size_t question = rest.find(u'?');
    const std::u16string_view path = rest.substr(0, question);
    if (!path.empty()) {
        // Decoding comes before splitting, so an escaped separator divides elements just like a
        // plain one.
        const UStringPtr decoded = DecodeText(path, nullptr);
        const ResultCode appended = AppendPath(TextOf(decoded.get()));
        if (appended < 0)
            return appended;
    }
    if (question == std::u16string_view::npos || question + 1 >= rest.size())
        return Result::Ok;
    const std::u16string_view query = rest.substr(question + 1);
    rawQuery_ = MakeUString(query);
    ResultCode result = Result::Ok;
    size_t start = 0;
    // For "a=1&b=2" the passes cover "a=1" and "b=2". An empty piece, as after a trailing '&', has
    // an empty name; AddParamLocked answers it with 1, which is not negative, so parsing goes on.
    // The result returned is that of the last piece handled.
    while (start <= query.size()) {
        size_t end = query.find(u'&', start);
        if (end == std::u16string_view::npos)
            end = query.size();
        const std::u16string_view parameter = query.substr(start, end - start);
        const size_t equals = parameter.find(u'=');
        const UStringPtr name = DecodeText(parameter.substr(0, equals), nullptr);
        const UStringPtr value = DecodeText(
            equals == std::u16string_view::npos ? std::u16string_view() : parameter.substr(equals + 1), nullptr);
        result = AddParamLocked(name.get(), value.get(), false);
        if (result < 0)
            break;
        start = end + 1;
    }
    return result;
}

// Splits the text at separators and adds the pieces after the existing elements; the lock must be
// held. The last character decides whether the whole URL is now a directory. If adding fails
// midway, the pieces already added and the new directory state remain.
ResultCode InetURL::AppendPath(std::u16string_view path)
{
    if (path.empty())
        return Result::InvalidArgument;
    if (!segments_ && !CreateInstance(segments_))
        return Result::Failed;
    directory_ = IsPathSeparator(path.back());
    size_t start = 0;
    // Runs one step past the end so that the last piece is added too. "a/b" adds "a" at 1 and "b"
    // at 3; "a/" adds "a" at 1 and stops at 2, so no empty element follows.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsPathSeparator(path[i]))
            continue;
        // The text ends as if a separator followed it; a trailing separator adds nothing more.
        if (i == path.size() && directory_)
            break;
        const UStringPtr element = MakeUString(path.substr(start, i - start));
        const ResultCode added = element ? segments_->Add(element.get()) : Result::Failed;
        if (added < 0)
            return added;
        start = i + 1;
    }
    return Result::Ok;
}

UStringPtr& InetURL::Format(UStringPtr& out)
{
    ObjectLock guard(lock());
    std::u16string text;
    if (scheme_) {
        text += TextOf(scheme_.get());
        text += u"://";
    }
    if (host_) {
        if (user_) {
            text += TextOf(user_.get());
            if (password_) {
                text += u':';
                text += TextOf(password_.get());
            }
            text += u'@';
        }
        text += TextOf(host_.get());
        // Both -1 (no port) and 0 are left out of the text.
        if (port_ > 0) {
            text += u':';
            for (char c : std::to_string(port_))
                text += static_cast<char16_t>(c);
        }
    }
    AppendPathText(text);
    AppendQueryText(text);
    out = MakeUString(text);
    return out;
}

// With a host, the elements "a" and "b" give "/a/b"; without one, "a/b". A directory gets a
// closing slash, so an empty path becomes "/". Each element is encoded on its own, which keeps the
// slashes between them plain.
void InetURL::AppendPathText(std::u16string& text)
{
    const int32_t count = segments_ ? segments_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> element;
        segments_->GetAt(element, i);
        if (host_ || i > 0)
            text += u'/';
        EncodeInto(text, TextOf(QueryAs<QuellarUString>(element).get()));
    }
    if (directory_)
        text += u'/';
}

// The name list sets the order and the map supplies the values. The equals sign is written even
// for an empty value, so a parsed "?a" comes back as "?a=".
void InetURL::AppendQueryText(std::u16string& text)
{
    const int32_t count = names_ ? names_->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> name;
        names_->GetAt(name, i);
        QuellarPtr<> value;
        if (values_)
            values_->Get(value, name.get());
        text += i == 0 ? u'?' : u'&';
        EncodeInto(text, TextOf(QueryAs<QuellarUString>(name).get()));
        text += u'=';
        EncodeInto(text, TextOf(QueryAs<QuellarUString>(value).get()));
    }
}

UStringPtr& InetURL::GetScheme(UStringPtr& out)
{
    ObjectLock guard(lock());
    out = scheme_;
    return out;
}

UStringPtr& InetURL::GetFileName(UStringPtr& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (segments_) {
        QuellarPtr<> last;
        segments_->GetLast(last);
        out = QueryAs<QuellarUString>(last);
    }
    return out;
}

UStringPtr& InetURL::GetPath(UStringPtr& out)
{
    ObjectLock guard(lock());
    std::u16string text;
    AppendPathText(text);
    out = MakeUString(text);
    return out;
}

// Hands out the object's own array, not a clone, or null when no path element was ever added since
// the last parse. The lock covers only the handing over, not later use of the array.
QuellarPtr<QuellarSmartArray>& InetURL::GetSegments(QuellarPtr<QuellarSmartArray>& out)
{
    ObjectLock guard(lock());
    out = segments_;
    return out;
}

int32_t InetURL::IsDirectory()
{
    ObjectLock guard(lock());
    return directory_ ? 1 : 0;
}

ResultCode InetURL::AppendDirectory(const QuellarUString* name)
{
    ObjectLock guard(lock());
    return AppendPath(TextOf(name));
}

ResultCode InetURL::AppendFile(const QuellarUString* name)
{
    ObjectLock guard(lock());
    return AppendPath(TextOf(name));
}

// Drops the file name and keeps its directory: "a/b.html" becomes "a/". Fails on a URL that is a
// directory already, so a second call removes nothing more.
ResultCode InetURL::ToDirectory()
{
    QuellarPtr<> removed; // released after the lock
    ObjectLock guard(lock());
    if (directory_)
        return Result::Failed;
    if (segments_)
        segments_->PopLast(removed);
    directory_ = true;
    return Result::Ok;
}

// Works only on a directory, where it removes the last element: "a/b/" becomes "a/". For a file
// URL, ToDirectory must come first.
ResultCode InetURL::GoUp()
{
    QuellarPtr<> removed;
    ObjectLock guard(lock());
    if (!directory_)
        return Result::Failed;
    if (segments_)
        segments_->PopLast(removed);
    return Result::Ok;
}

UStringPtr& InetURL::GetHost(UStringPtr& out)
{
    ObjectLock guard(lock());
    out = host_;
    return out;
}

int32_t InetURL::GetPort()
{
    ObjectLock guard(lock());
    return port_;
}

UStringPtr& InetURL::GetUser(UStringPtr& out)
{
    ObjectLock guard(lock());
    out = user_;
    return out;
}

UStringPtr& InetURL::GetPassword(UStringPtr& out)
{
    ObjectLock guard(lock());
    out = password_;
    return out;
}

// Returns the decoded value. The name must be given decoded as well, since the map's keys were
// decoded during parsing.
UStringPtr& InetURL::GetQueryParam(UStringPtr& out, const QuellarUString* name)
{
    out = nullptr;
    if (!name || name->length() == 0)
        return out;
    ObjectLock guard(lock());
    if (!values_)
        return out;
    QuellarPtr<> value;
    values_->Get(value, const_cast<QuellarUString*>(name));
    out = QueryAs<QuellarUString>(value);
    return out;
}

QuellarPtr<EnumeratorInterface>& InetURL::GetQueryParamNames(QuellarPtr<EnumeratorInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (names_)
        names_->GetEnumerator(out, 0);
    return out;
}

// Gives the query as Parse read it, still encoded. Adding or removing parameters does not touch
// it; FormatQuery shows the current ones.
UStringPtr& InetURL::GetRawQuery(UStringPtr& out)
{
    ObjectLock guard(lock());
    out = rawQuery_;
    return out;
}

int32_t InetURL::GetEncodingCodePage()
{
    ObjectLock guard(lock());
    return codePage_;
}

UStringPtr& InetURL::GetPathAndQuery(UStringPtr& out)
{
    ObjectLock guard(lock());
    std::u16string text;
    AppendPathText(text);
    AppendQueryText(text);
    out = MakeUString(text);
    return out;
}

UStringPtr& InetURL::FormatQuery(UStringPtr& out)
{
    ObjectLock guard(lock());
    std::u16string text;
    AppendQueryText(text);
    out = MakeUString(text);
    return out;
}

// Null removes the scheme. Another text must be non-empty and free of colons, but it is not
// checked against the known schemes as in Parse.
ResultCode InetURL::SetScheme(const QuellarUString* scheme)
{
    const std::u16string_view text = TextOf(scheme);
    if (scheme && (text.empty() || text.find(u':') != std::u16string_view::npos))
        return Result::InvalidArgument;
    // Declared before the guard and therefore destroyed after it, so the old string is released
    // once the lock is free. The other setters keep the same order.
    UStringPtr previous;
    ObjectLock guard(lock());
    previous = std::move(scheme_);
    scheme_ = UStringPtr(const_cast<QuellarUString*>(scheme));
    return Result::Ok;
}

// Null removes the host, and Format then leaves out user, password and port too, though they stay
// stored.
ResultCode InetURL::SetHost(const QuellarUString* host)
{
    UStringPtr previous;
    ObjectLock guard(lock());
    previous = std::move(host_);
    host_ = UStringPtr(const_cast<QuellarUString*>(host));
    return Result::Ok;
}

ResultCode InetURL::SetPort(int32_t port)
{
    if (port > 65535)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // Any value below -1 is stored as -1, meaning no port; 65536 and above were refused before the
    // lock was taken.
    port_ = port < -1 ? -1 : port;
    return Result::Ok;
}

ResultCode InetURL::SetUser(const QuellarUString* user)
{
    // Parse splits at ':' and '@', so a user "a:b" would be read back as user "a" with password
    // "b". Null removes the user.
    const std::u16string_view text = TextOf(user);
    if (user && (text.empty() || text.find_first_of(u":@") != std::u16string_view::npos))
        return Result::InvalidArgument;
    UStringPtr previous;
    ObjectLock guard(lock());
    previous = std::move(user_);
    user_ = UStringPtr(const_cast<QuellarUString*>(user));
    return Result::Ok;
}

ResultCode InetURL::SetPassword(const QuellarUString* password)
{
    if (TextOf(password).find_first_of(u":@") != std::u16string_view::npos)
        return Result::InvalidArgument;
    UStringPtr previous;
    ObjectLock guard(lock());
    previous = std::move(password_);
    password_ = UStringPtr(const_cast<QuellarUString*>(password));
    return Result::Ok;
}

ResultCode InetURL::AddQueryParam(const QuellarUString* name, const QuellarUString* value)
{
    ObjectLock guard(lock());
    return AddParamLocked(name, value, false);
}

ResultCode InetURL::PrependQueryParam(const QuellarUString* name, const QuellarUString* value)
{
    if (!name || !value)
        return Result::Failed;
    ObjectLock guard(lock());
    return AddParamLocked(name, value, true);
}

// Creates whichever container is missing. The map gets the same comparator that RemoveParamLocked
// uses on the list, so both agree on which names are equal; it is set while the map is still
// empty.
bool InetURL::EnsureParams()
{
    if (!names_)
        CreateInstance(names_);
    if (!values_ && CreateInstance(values_))
        values_->SetKeyComparator(comparator_.get());
    return names_ && values_;
}

// Adds a parameter at the end or the front, with the lock held. A null value is stored as an empty
// text.
ResultCode InetURL::AddParamLocked(const QuellarUString* name, const QuellarUString* value, bool front)
{
    if (!name)
        return Result::InvalidArgument;
    // A positive answer means nothing was added and is no failure, which lets Parse pass over the
    // gap in "a=1&&b=2".
    if (!front && name->length() == 0)
        return 1;
    if (!EnsureParams())
        return Result::Failed;
    UStringPtr stored(const_cast<QuellarUString*>(value));
    if (!stored && !UString::Empty(stored))
        return Result::Failed;
    // Removing the name first keeps it unique in the list, so the latest value wins and takes the
    // new place: "a=1&b=2&a=3" ends up as "b=2&a=3".
    RemoveParamLocked(name);
    auto* key = const_cast<QuellarUString*>(name);
    const ResultCode added = front ? names_->InsertAfter(key, -1) : names_->Add(key);
    if (added < 0)
        return added;
    const ResultCode set = values_->Set(key, stored.get());
    return set < 0 ? set : Result::Ok;
}

// Both containers must exist, which the callers ensure. One removal from the list is enough
// because AddParamLocked lets a name in only once.
void InetURL::RemoveParamLocked(const QuellarUString* name)
{
    auto* key = const_cast<QuellarUString*>(name);
    values_->Remove(key);
    const int32_t index = names_->IndexOf(key, comparator_.get());
    if (index >= 0)
        names_->RemoveAt(index);
}

// Affects later encoding and decoding only; parts already decoded are not converted again.
ResultCode InetURL::SetEncodingCodePage(int32_t codePage)
{
    ObjectLock guard(lock());
    codePage_ = codePage;
    return Result::Ok;
}

// Fails without a name or without containers; a name that is not present still gives Ok.
ResultCode InetURL::RemoveQueryParam(const QuellarUString* name)
{
    ObjectLock guard(lock());
    if (!name || !names_ || !values_)
        return Result::Failed;
    RemoveParamLocked(name);
    return Result::Ok;
}

UStringPtr& InetURL::Encode(UStringPtr& out, const QuellarUString* text)
{
    ObjectLock guard(lock());
    out = EncodeText(text);
    return out;
}

UStringPtr& InetURL::Decode(UStringPtr& out, const QuellarUString* text)
{
    ObjectLock guard(lock());
    out = DecodeText(TextOf(text), text);
    return out;
}

// A non-empty text with nothing to escape is returned as the same string object, which saves
// building a new one.
UStringPtr InetURL::EncodeText(const QuellarUString* plain)
{
    const std::u16string_view text = TextOf(plain);
    bool safe = true;
    for (char16_t unit : text)
        safe = safe && IsFormSafe(unit);
    if (!text.empty() && safe)
        return UStringPtr(const_cast<QuellarUString*>(plain));
    std::u16string encoded;
    EncodeInto(encoded, text);
    return MakeUString(encoded);
}

// Appends the form encoding: a space becomes '+', safe characters stay, and the rest become one
// escape per byte of the code page. In UTF-8 (65001), U+00E9 has the bytes C3 A9 and is written as
// "%C3%A9".
void InetURL::EncodeInto(std::u16string& text, std::u16string_view plain)
{
    for (size_t i = 0; i < plain.size();) {
        const char16_t unit = plain[i];
        if (unit == u' ') {
            text += u'+';
            ++i;
        } else if (IsFormSafe(unit)) {
            text += unit;
            ++i;
        } else if (unit < 128 && (codePage_ == 65001 || codePage_ == 0)) {
            AppendHexByte(text, static_cast<uint8_t>(unit));
            ++i;
        } else {
            // A surrogate pair has to be converted in one call, since neither half is a character
            // by itself.
            const size_t units = CharacterUnits(plain, i);
            std::string bytes;
            AppendCodePageBytes(bytes, plain.substr(i, units));
            for (char byte : bytes)
                AppendHexByte(text, static_cast<uint8_t>(byte));
            i += units;
        }
    }
}

void InetURL::AppendCodePageBytes(std::string& bytes, std::u16string_view units)
{
    StringPtr converted;
    converter_->UStringToMultiByte(converted, static_cast<uint32_t>(codePage_), units.data(),
        static_cast<int32_t>(units.size()));
    // A character that the converter gives no text for adds no bytes and so is missing from the
    // result.
    if (converted)
        bytes.append(converted->text(), static_cast<size_t>(converted->length()));
}

// Gathers bytes first and converts them together at the end, because one character may be spread
// over several escapes: "%C3" and "%A9" only make sense as a pair. Without '%' or '+' the original
// string is returned when the caller has one; Parse passes null because it works on slices.
UStringPtr InetURL::DecodeText(std::u16string_view encoded, const QuellarUString* original)
{
    if (encoded.empty()) {
        UStringPtr empty;
        UString::Empty(empty);
        return empty;
    }
    if (encoded.find_first_of(u"%+") == std::u16string_view::npos)
        return original ? UStringPtr(const_cast<QuellarUString*>(original)) : MakeUString(encoded);
    std::string bytes;
    const size_t n = encoded.size();
    for (size_t i = 0; i < n;) {
        const char16_t unit = encoded[i];
        if (unit == u'+') {
            bytes += ' ';
            ++i;
        } else if (unit == u'%') {
            const size_t after = n - i - 1;
            // The "%uXXXX" form needs five units after the '%'. "%u0041" gives the bytes 0x00 and
            // 0x41, together U+0041, which goes through the code page like the other characters so
            // that the buffer holds a single encoding.
            if (after >= 5 && encoded[i + 1] == u'u') {
                const char16_t decoded = static_cast<char16_t>(
                    (EscapeByte(encoded[i + 2], encoded[i + 3]) << 8) | EscapeByte(encoded[i + 4], encoded[i + 5]));
                AppendCodePageBytes(bytes, std::u16string_view(&decoded, 1));
                i += 6;
            } else if (after < 2) {
                // Fewer than two characters follow, so this '%' cannot be an escape and is kept as
                // it stands.
                bytes += '%';
                ++i;
            } else {
                bytes += static_cast<char>(EscapeByte(encoded[i + 1], encoded[i + 2]));
                i += 3;
            }
        } else if (unit < 128) {
            bytes += static_cast<char>(unit);
            ++i;
        } else {
            const size_t units = CharacterUnits(encoded, i);
            AppendCodePageBytes(bytes, encoded.substr(i, units));
            i += units;
        }
    }
    UStringPtr out;
    if (bytes.empty())
        UString::Empty(out);
    else
        converter_->MultiByteToUString(out, static_cast<uint32_t>(codePage_), bytes.data(),
            static_cast<int32_t>(bytes.size()));
    return out;
}

QuellarPtr<>& InetURL::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    auto* copy = new (std::nothrow) InetURL;
    if (!copy)
        return out;
    // Owns the copy from here on, so the early return below frees it. The cast picks one of the
    // several interface bases.
    QuellarPtr<InetURLInterface> made(static_cast<InetURLInterface*>(copy));
    if (!copy->IsComplete())
        return out;
    // Only the source needs its lock, as no other thread can know the copy yet. Strings are passed
    // on by pointer, which works because the setters replace a string instead of editing it; the
    // containers are cloned so that later additions stay separate.
    ObjectLock guard(lock());
    copy->scheme_ = scheme_;
    copy->user_ = user_;
    copy->password_ = password_;
    copy->host_ = host_;
    copy->port_ = port_;
    copy->rawQuery_ = rawQuery_;
    copy->directory_ = directory_;
    copy->codePage_ = codePage_;
    QuellarPtr<> cloned;
    if (segments_)
        copy->segments_ = QueryAs<QuellarSmartArray>(segments_->Clone(cloned, deep));
    if (names_)
        copy->names_ = QueryAs<QuellarSmartArray>(names_->Clone(cloned, deep));
    if (values_)
        copy->values_ = QueryAs<BankInterface>(values_->Clone(cloned, deep));
    out = made;
    return out;
}

} // namespace quellar
