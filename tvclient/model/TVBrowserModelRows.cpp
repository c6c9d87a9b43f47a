/*
 * Turns one location into what its browser row shows: texts, flags, progress and picture. FillRow
 * stores the location, then sets either the cast (grouped catalogue) or the guide lines, and ends
 * with FillPicture. That asks GetLogo for a source picture and has DecorateLogo draw it onto a new
 * surface, so the location's own picture is not altered. The guide lines are worked out for the
 * time the caller passes in and stay as they are until the row is filled again.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "tvclient/model/TVBrowserModel.h"
#include "tvclient/model/TVBrowserModelParts.h"

namespace quellar {

namespace {

constexpr uint32_t kRunning = 0xFFFFFFFF;
constexpr uint32_t kNeighbour = 0xFFD0D0D0;
// Progress is counted in 65536ths of the programme, so this is its middle.
constexpr int32_t kHalf = 32768;
// The decoration's margin around the logo, on every side.
constexpr int32_t kMargin = 8;
constexpr uint32_t kShadowColour = 0xA0000000;
constexpr int32_t kShadowAlpha = 0x80;
constexpr int32_t kShadowOffset = 2;
constexpr int32_t kHaloShift = 1;

// Null covers both a failed object and a failed allocation of its pixels. Nothing is cleared here;
// DecorateLogo fills the surface before it draws.
QuellarPtr<ImageSurfaceInterface> TransparentPicture(int32_t width, int32_t height)
{
    auto picture = Create<ImageSurfaceInterface>();
    if (!picture || picture->Create(width, height, 0, nullptr, 0) < 0)
        return nullptr;
    return picture;
}

} // namespace

void TVBrowserModel::FillRow(BrowserItemInterface* row, ContentLocationInterface* location, WallClockMs now,
    bool twelveHour)
{
    row->SetLocation(location);
    // A null location is still stored in the row, but the texts, flags and picture are left as
    // they were.
    if (!location)
        return;
    UStringPtr text;
    row->SetMainText(location->GetName(text).get());
    if (grouped_)
        row->SetText1(location->GetCast(text).get());
    else
        FillProgrammeLines(row, location, now, twelveHour);
    // The flags are built from nothing on each fill, so Info and Play are passed on only if the
    // location offers them now.
    int32_t flags = BrowserItemInterface::kFocusable;
    if (location->GetCapabilities() & ContentLocationInterface::kHasInfo)
        flags |= BrowserItemInterface::kInfoEnabled;
    if (location->GetPlayUrl(text))
        flags |= BrowserItemInterface::kPlayEnabled;
    row->SetFlags(flags);
    FillPicture(row, location);
}

// The running programme and one neighbour: in its first half the previous one (grey) above it,
// in its second half the next one (grey) below it.
void TVBrowserModel::FillProgrammeLines(BrowserItemInterface* row, ContentLocationInterface* location,
    WallClockMs now, bool twelveHour)
{
    int32_t progress = BrowserItemInterface::kNoProgress;
    QuellarPtr<> dayObject;
    const auto day = QueryAs<TVProgramDayInterface>(location->GetGuideDay(dayObject));
    const int32_t count = day ? day->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t start = 0;
        int64_t finish = 0;
        // The end is exclusive: at 20:00 sharp a programme ending then no longer matches and the
        // one starting then does. Entries that can't be read are skipped.
        if (day->GetEntry(i, &start, &finish, nullptr) < 0 || start > now || now >= finish)
            continue;
        const int64_t duration = (finish - start) / 1000;
        const int64_t elapsed = (now - start) / 1000;
        // A programme shorter than one second would divide by zero below, so it counts as no
        // running programme.
        if (duration <= 0)
            break;
        // After 45 of 60 minutes this is 2700 * 65536 / 3600 = 49152, above kHalf, so the next
        // programme is the neighbour. At exactly half it is still the previous one.
        progress = static_cast<int32_t>(elapsed * 65536 / duration);
        const int32_t neighbour = progress > kHalf ? i + 1 : i - 1;
        int32_t first = i;
        uint32_t firstColour = kRunning;
        uint32_t secondColour = BrowserItemInterface::kUnsetColor;
        // The earlier programme goes on the first line. With A, B, C and B running, the first half
        // gives A grey over B white, the second half B white over C grey. At either end of the day
        // the neighbour can be missing, and then the running one is set alone on the first line.
        if (neighbour >= 0 && neighbour < count) {
            int32_t second = neighbour;
            if (neighbour < i) {
                first = neighbour;
                second = i;
                firstColour = kNeighbour;
                secondColour = kRunning;
            } else {
                secondColour = kNeighbour;
            }
            row->SetText2(ProgrammeLine(day.get(), second, twelveHour).get());
        }
        row->SetText1(ProgrammeLine(day.get(), first, twelveHour).get());
        const uint32_t mainColour = BrowserItemInterface::kUnsetColor;
        row->SetColors(&mainColour, &firstColour, &secondColour);
        break;
    }
    // Also reached when nothing is running or there is no guide day; kNoProgress then replaces an
    // older value.
    row->SetProgress(&progress);
}

// "hh:mm title", the time in local time.
UStringPtr TVBrowserModel::ProgrammeLine(TVProgramDayInterface* day, int32_t index, bool twelveHour)
{
    int64_t start = 0;
    UStringPtr title;
    day->GetEntry(index, &start, nullptr, &title);
    DateTimeParts parts;
    UStringPtr time;
    if (clock_ && timeText_) {
        clock_->FromWallClock(start, &parts);
        clock_->ConvertZone(&parts, 1);
        timeText_->TimeOfDayText(time, &parts, 0, twelveHour ? 1 : 0);
    }
    return MakeUString(std::u16string(TextOf(time.get())) + u" " + std::u16string(TextOf(title.get())));
}

QuellarPtr<ImageSurfaceInterface> TVBrowserModel::GetLogo(ContentLocationInterface* location)
{
    QuellarPtr<ImageSurfaceInterface> logo;
    // Links and channels return their icon even when it is null, without falling back to the
    // default logo.
    const int32_t kind = location->GetKind();
    if (kind == kCatalogueLink || kind == kChannel)
        return location->GetIcon(logo, hostView());
    if (location->GetPreviewImage(logo, hostView()))
        return logo;
    // The returned reference is copied before the guard is released, so the logo can't be replaced
    // halfway through the copy.
    ObjectLock guard(lock());
    return defaultLogo_;
}

void TVBrowserModel::FillPicture(BrowserItemInterface* row, ContentLocationInterface* location)
{
    const auto logo = GetLogo(location);
    QuellarPtr<ImageSurfaceInterface> plain;
    // The model never sets the plain picture, so this holds only while there is no logo.
    if (row->GetThumbnail3(plain).get() == logo.get())
        return;
    // Podcasts keep their logo plain.
    const auto decorated
        = logo ? DecorateLogo(logo.get(), kMargin, kShadowOffset, location->GetKind() == kPodcast) : nullptr;
    row->SetGroup(-1);
    row->SetThumbnail(decorated.get());
    row->SetThumbnail2(nullptr);
}

QuellarPtr<ImageSurfaceInterface> TVBrowserModel::DecorateLogo(ImageSurfaceInterface* logo, int32_t margin,
    int32_t shadowOffset, bool plain)
{
    // A 100 x 60 logo with a margin of 8 gives a 116 x 76 picture.
    const int32_t width = logo->GetWidth() + 2 * margin;
    const int32_t height = logo->GetHeight() + 2 * margin;
    const auto shape = TransparentPicture(width, height);
    auto decorated = TransparentPicture(width, height);
    const auto canvas = Create<CanvasInterface>();
    if (!shape || !decorated || !canvas)
        return nullptr;
    const Rect whole { 0, 0, width, height };
    const uint32_t transparent = 0;
    canvas->AttachSurface(shape.get());
    canvas->FillRect(whole, &transparent);
    canvas->DrawImage(margin, margin, logo);
    canvas->AttachSurface(decorated.get());
    canvas->FillRect(whole, &transparent);
    if (plain) {
        canvas->DrawImage(margin, margin, logo);
    } else {
        // The halo is made from `shape`, where the logo already sits at its final place. Halo and
        // shadow must come before the logo, which is drawn over them. The shadow offset of 2 stays
        // within the margin of 8.
        canvas->MakeGlow(kHaloShift, 0, shape.get());
        canvas->DropShadow(whole, shadowOffset, shadowOffset, &kShadowColour, kShadowAlpha);
        canvas->DrawImageAlpha(margin, margin, logo);
    }
    return decorated;
}

} // namespace quellar
