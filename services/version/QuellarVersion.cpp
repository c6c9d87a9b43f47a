/*
 * Turns the version constants into numbers, strings and a build time the first time one of them is
 * asked for. Every getter goes through Number, Text or GetBuildTime, which take the lock, let
 * ParseLocked fill the fields once and then read them. After that first call the fields no longer
 * change.
 */
#include "services/version/QuellarVersion.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextCore.h"
#include "services/VersionConstants.h"

namespace quellar {

namespace {

UStringPtr FromText(const char* text)
{
    UStringPtr out;
    UString::FromMultiByteText(out, 0, text);
    return out;
}

// A two-digit decimal field of the build date text; 0 when the text is too short.
int32_t DateField(const QuellarUString* text, int32_t start)
{
    // The field needs both its characters: a start of 17 takes a text of at least 19.
    if (!text || text->length() < start + 2)
        return 0;
    int32_t error = 0;
    const auto value = static_cast<int32_t>(ScanUnsigned(text->text() + start, 2, 10, &error, nullptr));
    return error == 0 ? value : 0;
}

} // namespace

QuellarVersion::QuellarVersion()
    : VersionInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarVersion::QueryInterface(InterfaceId id)
{
    if (id == VersionInterface::kId || id == kAnyInterfaceId)
        return static_cast<VersionInterface*>(this);
    return AnswerClassInfo(id);
}

void QuellarVersion::ParseLocked()
{
    if (parsed_)
        return;
    // Set before the work, so there is one attempt only: a string or calendar that could not be
    // made then is not asked for again, and its field keeps null or 0.
    parsed_ = true;
    const char* const numberTexts[] = { version::kMajorText, version::kMinorText, version::kPart3Text,
        version::kBuildText, version::kPart5Text };
    for (size_t i = 0; i < numbers_.size(); ++i) {
        const UStringPtr text = FromText(numberTexts[i]);
        numbers_[i] = text ? ScanInt32(text->text(), text->length(), nullptr, nullptr) : 0;
    }
    versionText_ = FromText(version::kVersionText);
    buildDateText_ = FromText(version::kBuildDateText);
    productText_ = FromText(version::kProductText);
    editionText_ = FromText(version::kEditionText);

    const QuellarUString* date = buildDateText_.get();
    DateTimeParts parts;
    parts.day = DateField(date, 0);
    parts.month = DateField(date, 3);
    // The year is read as two fields of two digits: "2024" at 6 gives 20 * 100 + 24. The other
    // starts skip one separator character, whatever it is, as in "31.12.2024 23:59:58".
    parts.year = DateField(date, 6) * 100 + DateField(date, 8);
    parts.hour = DateField(date, 11);
    parts.minute = DateField(date, 14);
    parts.second = DateField(date, 17);
    if (const auto calendar = Create<SystemDateTimeInterface>())
        buildTime_ = calendar->ToWallClock(&parts);
}

int32_t QuellarVersion::Number(size_t index)
{
    ObjectLock guard(lock());
    ParseLocked();
    // The index is not checked; the getters pass 0 to 4, in the order of numberTexts.
    return numbers_[index];
}

QuellarPtr<QuellarUString>& QuellarVersion::Text(QuellarPtr<QuellarUString>& out,
    const QuellarPtr<QuellarUString>& text)
{
    out = nullptr;
    ObjectLock guard(lock());
    ParseLocked();
    // The text parameter is a reference to the member, so it is read here, after parsing. Passed
    // by value it would have been copied while still null on the first call.
    out = text;
    return out;
}

QuellarPtr<QuellarUString>& QuellarVersion::GetVersionText(QuellarPtr<QuellarUString>& out)
{
    return Text(out, versionText_);
}

int64_t QuellarVersion::GetBuildTime()
{
    ObjectLock guard(lock());
    ParseLocked();
    return buildTime_;
}

QuellarPtr<QuellarUString>& QuellarVersion::GetBuildDateText(QuellarPtr<QuellarUString>& out)
{
    return Text(out, buildDateText_);
}

QuellarPtr<QuellarUString>& QuellarVersion::GetProductText(QuellarPtr<QuellarUString>& out)
{
    return Text(out, productText_);
}

QuellarPtr<QuellarUString>& QuellarVersion::GetEditionText(QuellarPtr<QuellarUString>& out)
{
    return Text(out, editionText_);
}

} // namespace quellar
