/*
 * Keeps a skin's images by name and makes them from picture files or from other images as the
 * skin's tags ask. LoadElement takes the lock and picks a handler by tag name. The handler finds
 * its source through Resolve, which tries the bank and then either a fallback bank or a file,
 * draws on the shared work canvas where pixels must change, and defines the result under its new
 * name. The canvas, URL parser and message holder carry state between steps, so this work runs
 * under the lock. The colour bank must be set before elements load, and the base URL before files
 * are read.
 */
#include "ui/skin/MobileSkinBitmapBank.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/container/Comparators.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quellar {

namespace {

bool Equals(const QuellarUString& text, const char16_t* literal)
{
    return UString::CompareText(text.text(), text.length(), literal, -1) == 0;
}

bool IsTrue(XMLTagInterface& element, const char16_t* attribute)
{
    const QuellarUString* text = element.GetAttribute(attribute, -1);
    return text && Equals(*text, u"true");
}

// A missing attribute gives 0, which ReadPicture treats like any value other than 1 and 2: the
// picture is scaled by scale_.
int32_t Scale2Of(XMLTagInterface& element)
{
    const QuellarUString* text = element.GetAttribute(u"scale2", -1);
    return text ? UString::ParseInt(text->text(), nullptr, nullptr) : 0;
}

// A file name that stays inside the folder or archive it is resolved in: no absolute path, no
// drive, scheme or archive separator, and no step up.
bool IsPlainFileName(const QuellarUString& name)
{
    const char16_t* text = name.text();
    const int32_t length = name.length();
    // The length test comes first, so an empty name is refused before text[0] is read.
    if (length == 0 || text[0] == u'/' || text[0] == u'\\')
        return false;
    int32_t elementStart = 0;
    // Runs one step past the last character so that the final element is tested too. In "a/.." the
    // last element starts at 2 and i reaches 4, so the two dots are found and the name is refused.
    // A name such as "..." is three characters long and passes.
    for (int32_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == u'/' || text[i] == u'\\') {
            if (i - elementStart == 2 && text[elementStart] == u'.' && text[elementStart + 1] == u'.')
                return false;
            elementStart = i + 1;
        } else if (text[i] == u':') {
            // Before the first separator a colon names a scheme or a drive; anywhere, "::" opens
            // an archive member.
            if (elementStart == 0 || (i + 1 < length && text[i + 1] == u':'))
                return false;
        }
    }
    return true;
}

// "x,y,width,height" as the rectangle it covers; nothing unless all four are decimal numbers.
std::optional<Rect> ReadCrop(const QuellarUString& text)
{
    int32_t values[4] = {};
    int32_t at = 0;
    const int32_t length = text.length();
    // Each round reads a comma (except the first), an optional sign and at least one digit. Spaces
    // are not skipped, so "10, 20,30,40" gives nothing.
    for (int32_t n = 0; n < 4; ++n) {
        if (n > 0 && (at >= length || text.text()[at++] != u','))
            return std::nullopt;
        bool negative = false;
        if (at < length && (text.text()[at] == u'-' || text.text()[at] == u'+'))
            negative = text.text()[at++] == u'-';
        const int32_t digitsStart = at;
        int64_t value = 0;
        // The value saturates at 0x7FFFFFFF after each digit, so a digit string of any length
        // neither overflows the 64-bit sum nor the later cast, negated or not.
        for (; at < length && text.text()[at] >= u'0' && text.text()[at] <= u'9'; ++at)
            value = std::min<int64_t>(value * 10 + (text.text()[at] - u'0'), 0x7FFFFFFF);
        if (at == digitsStart)
            return std::nullopt;
        values[n] = static_cast<int32_t>(negative ? -value : value);
    }
    // Anything left after the fourth number makes the whole text invalid.
    if (at != length)
        return std::nullopt;
    // Rect holds edges, not sizes, so width and height are added to the origin: "10,20,30,40"
    // becomes {10, 20, 40, 60}. The sum is made in 64 bits and clamped, so a huge width stops at
    // INT32_MAX instead of wrapping to a negative edge.
    const auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(std::clamp<int64_t>(int64_t {a} + b, INT32_MIN, INT32_MAX)); };
    return Rect {values[0], values[1], add(values[0], values[2]), add(values[1], values[3])};
}

// Scale is in 256ths, and adding 128 before the division rounds to the nearest pixel: 5 at scale
// 384 is (1920 + 128) / 256 = 8. The product is 64-bit so that large sizes don't overflow.
int32_t ScaledSize(int32_t size, int32_t scale)
{
    return static_cast<int32_t>((int64_t {size} * scale + 128) / 256);
}

} // namespace

MobileSkinBitmapBank::MobileSkinBitmapBank()
    : SkinBitmapBankInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , images_(Create<QuellarSmartSimpleBank>())
    , fileSystem_(Create<FileSystemInterface>())
    , pictureDecoders_(Create<PictureDecoderManagerInterface>())
    , workCanvas_(Create<CanvasInterface>())
    , urlParser_(Create<URLManagerInterface>())
{
    // The comparator is set while the bank is still empty, so every name is stored and looked up
    // under the same comparison. If images_ could not be created, the methods that use it test for
    // null and fail.
    if (const auto comparator = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId); images_ && comparator)
        images_->SetKeyComparator(comparator.get());
}

MobileSkinBitmapBank::~MobileSkinBitmapBank() = default;

InterfaceView* MobileSkinBitmapBank::QueryInterface(InterfaceId id)
{
    // The cast selects the bank's own base among several, so the pointer returned is the right
    // view for both ids.
    if (id == SkinBitmapBankInterface::kId || id == kAnyInterfaceId)
        return static_cast<SkinBitmapBankInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode MobileSkinBitmapBank::SetColorBank(SkinColorBankInterface* colours)
{
    ScopedLock hold(lock_);
    colorBank_ = QuellarPtr<SkinColorBankInterface>(colours);
    return Result::Ok;
}

// A null file system keeps the one already in use, but a null base or fallback replaces the old
// value. Without a base no file can be read; without a fallback, unknown names are looked for as
// files.
ResultCode MobileSkinBitmapBank::SetBase(QuellarUString* baseURL, FileSystemInterface* fileSystem, BankInterface* fallback)
{
    baseURL_ = QuellarPtr<QuellarUString>(baseURL);
    if (fileSystem)
        fileSystem_ = QuellarPtr<FileSystemInterface>(fileSystem);
    fallbackImages_ = QuellarPtr<BankInterface>(fallback);
    return Result::Ok;
}

// Affects only pictures and crops loaded afterwards; images already in the bank keep their size. A
// null pointer leaves the scale as it was.
ResultCode MobileSkinBitmapBank::SetScale(const int32_t* scale)
{
    ScopedLock hold(lock_);
    if (scale)
        scale_ = *scale;
    return Result::Ok;
}

ResultCode MobileSkinBitmapBank::Define(QuellarUString* name, ImageSurfaceInterface* image)
{
    ScopedLock hold(lock_);
    return DefineLocked(name, image);
}

// For callers that already hold lock_. The first definition of a name wins: a second one is
// reported and fails, and the stored image stays. Use Replace to change it.
ResultCode MobileSkinBitmapBank::DefineLocked(QuellarUString* name, ImageSurfaceInterface* image)
{
    if (!images_ || !name)
        return Result::Failed;
    QuellarPtr<> existing;
    if (images_->Get(existing, name)) {
        message_.Report("BitmapAlreadyDefined", u"Bitmap is already defined", u"< ", name, u">");
        return Result::Failed;
    }
    return images_->Set(name, image);
}

ResultCode MobileSkinBitmapBank::Remove(QuellarUString* name)
{
    ScopedLock hold(lock_);
    return images_ ? images_->Remove(name) : Result::Failed;
}

ResultCode MobileSkinBitmapBank::Replace(QuellarUString* name, ImageSurfaceInterface* image)
{
    ScopedLock hold(lock_);
    if (!images_ || !name)
        return Result::Failed;
    // Removing first avoids the duplicate rule of DefineLocked. The result is ignored because the
    // name need not exist yet.
    images_->Remove(name);
    return images_->Set(name, image);
}

ResultCode MobileSkinBitmapBank::Clear()
{
    ScopedLock hold(lock_);
    return images_ ? images_->Clear() : Result::Failed;
}

// The number returned is a checkpoint of images_, meant to be handed to PopScope, which truncates
// the bank back to it.
int32_t MobileSkinBitmapBank::PushScope()
{
    return images_ ? images_->GetCheckpoint() : Result::Failed;
}

ResultCode MobileSkinBitmapBank::PopScope(int32_t scope)
{
    return images_ ? images_->TruncateTo(scope) : Result::Failed;
}

QuellarPtr<EnumeratorInterface>& MobileSkinBitmapBank::GetNames(QuellarPtr<EnumeratorInterface>& out)
{
    ScopedLock hold(lock_);
    if (!images_) {
        out = nullptr;
        return out;
    }
    return images_->EnumerateKeys(out, 1);
}

QuellarPtr<ImageSurfaceInterface>& MobileSkinBitmapBank::GetImage(QuellarPtr<ImageSurfaceInterface>& out,
    QuellarUString* reference, QuellarPtr<QuellarUString>* message, int32_t scale2)
{
    ScopedLock hold(lock_);
    return Resolve(out, reference, message, scale2);
}

// Needs lock_ held. A name in the own bank is returned as it is, so scale2 counts only when a file
// is first read; later requests get that same surface. The result is null, with a message
// reported, when nothing is found or the entry is not an image.
QuellarPtr<ImageSurfaceInterface>& MobileSkinBitmapBank::Resolve(QuellarPtr<ImageSurfaceInterface>& out,
    QuellarUString* reference, QuellarPtr<QuellarUString>* message, int32_t scale2)
{
    out = nullptr;
    QuellarPtr<> entry;
    if (reference && images_ && images_->Get(entry, reference)) {
        out = QueryAs<ImageSurfaceInterface>(entry);
    } else if (reference && fallbackImages_) {
        // When a fallback bank is set, files are not tried at all. A name it lacks is entered
        // there with a null image, and the request still fails.
        if (fallbackImages_->Get(entry, reference))
            out = QueryAs<ImageSurfaceInterface>(entry);
        else
            fallbackImages_->Set(reference, nullptr);
    } else if (reference) {
        out = ReadPicture(reference, scale2);
        // Defining the picture under its own file name means the next request finds it in images_
        // and doesn't decode it again.
        if (out)
            DefineLocked(reference, out.get());
    }
    if (!out)
        message_.Report("BitmapNotDefined", u"Bitmap isn't defined", u"< ", reference, u">");
    message_.HandOver(message);
    return out;
}

QuellarPtr<ImageSurfaceInterface> MobileSkinBitmapBank::NewImage(int32_t width, int32_t height)
{
    auto image = Create<ImageSurfaceInterface>();
    if (!image || image->Create(width, height, 0, nullptr, 0) < 0)
        return nullptr;
    return image;
}

// Returns null on any failure and leaves the reporting to Resolve. The parser keeps the URL
// between calls, so the order is fixed: parse the base, drop its file part, append the name,
// format. With the base "skins/a/skin.xml", "b.png" is looked for beside the document.
QuellarPtr<ImageSurfaceInterface> MobileSkinBitmapBank::ReadPicture(QuellarUString* reference, int32_t scale2)
{
    if (!IsPlainFileName(*reference) || !baseURL_ || !urlParser_ || !fileSystem_ || !pictureDecoders_ || !workCanvas_)
        return nullptr;
    UStringPtr url;
    if (urlParser_->Parse(baseURL_.get()) < 0)
        return nullptr;
    // A base that names a folder already has no file part to drop.
    urlParser_->ToDirectory();
    if (urlParser_->AppendFile(reference) < 0 || !urlParser_->Format(url))
        return nullptr;
    QuellarPtr<ReadStreamInterface> stream;
    QuellarPtr<PictureJob> job;
    QuellarPtr<ImageSurfaceInterface> decoded;
    if (!fileSystem_->Open(stream, url.get(), 0) || !pictureDecoders_->OpenPicture(job, stream.get())
        || !job->Decode(decoded))
        return nullptr;
    // A scale2 of 1 keeps the picture at its own size, 2 scales it by PickPow2Size(scale_), and
    // other values use scale_ itself. At 256 the decoded surface is returned without a copy.
    const int32_t scale = scale2 == 1 ? 256 : scale2 == 2 ? PickPow2Size(scale_) : scale_;
    if (scale == 256)
        return decoded;
    auto scaled = NewImage(ScaledSize(decoded->GetWidth(), scale), ScaledSize(decoded->GetHeight(), scale));
    if (!scaled || workCanvas_->AttachSurface(scaled.get()) < 0)
        return nullptr;
    workCanvas_->StretchImage(Rect {0, 0, scaled->GetWidth(), scaled->GetHeight()}, decoded.get(), 0, nullptr);
    // Detaching ends the canvas's use of the surface before it is handed out, so later drawing
    // can't land on it.
    workCanvas_->AttachSurface(nullptr);
    return scaled;
}

// Leaves the copy attached to workCanvas_. The caller attaches its target again, draws on it and
// detaches.
QuellarPtr<ImageSurfaceInterface> MobileSkinBitmapBank::Copy(ImageSurfaceInterface& source)
{
    auto copy = NewImage(source.GetWidth(), source.GetHeight());
    if (!copy || workCanvas_->AttachSurface(copy.get()) < 0)
        return nullptr;
    workCanvas_->DrawImagePart(0, 0, Rect {0, 0, source.GetWidth(), source.GetHeight()}, &source, 0);
    return copy;
}

ResultCode MobileSkinBitmapBank::LoadImageElement(XMLTagInterface& element, QuellarPtr<QuellarUString>* message,
    SkinBitmapBankInterface* stored, bool store)
{
    QuellarUString* name = element.GetAttribute(u"name", -1);
    QuellarUString* reference = element.GetAttribute(u"image", -1);
    if (!name)
        message_.Report("UndefinedParameter", u"Undefined parameter:", u"name", nullptr, u"");
    if (!reference)
        message_.Report("UndefinedParameter", u"Undefined parameter:", u"image", nullptr, u"");
    // Tested only after both attributes were looked at, so each missing one is reported.
    if (!name || !reference)
        return Result::Failed;
    QuellarPtr<ImageSurfaceInterface> source;
    if (!Resolve(source, reference, message, Scale2Of(element)))
        return Result::Failed;
    // Without a crop, the new name and the reference share one surface, and a change made in place
    // to one shows under both.
    QuellarPtr<ImageSurfaceInterface> image = source;
    if (const QuellarUString* cropText = element.GetAttribute(u"crop", -1)) {
        if (const auto crop = ReadCrop(*cropText)) {
            Rect scaled;
            // The crop is written in unscaled units, while the source is already scaled. At scale
            // 512, "10,20,30,40" covers {20, 40, 80, 120} and gives an image of 60 by 80. Negative
            // sizes become 0.
            Rect::Scale256(&scaled, &*crop, scale_);
            image = NewImage(std::max(scaled.right - scaled.left, 0), std::max(scaled.bottom - scaled.top, 0));
            if (!image || workCanvas_->AttachSurface(image.get()) < 0)
                return Result::Failed;
            workCanvas_->DrawImagePart(0, 0, scaled, source.get(), 0);
            // A crop that can't be read does not stop the load: the whole source is defined under
            // the name.
            workCanvas_->AttachSurface(nullptr);
        } else if (message) {
            QuellarUStringBuilder builder;
            builder.Insert(0, u"Unknown TL: ", -1);
            builder.AppendUString(cropText);
            builder.ToUString(*message);
        }
    }
    const ResultCode result = DefineLocked(name, image.get());
    // The result returned is that of the own bank; the outcome of storing in the second bank is
    // not looked at.
    if (store && stored)
        stored->Define(name, image.get());
    return result;
}

// Colours, percentages and the clone flag are read once from the outer element and apply to it and
// to its child tags. Each of these supplies its own name, base and scale2, so one element can
// recolour a whole group. The result fails only for a missing required attribute; an image that
// can't be derived is skipped.
ResultCode MobileSkinBitmapBank::LoadDerivedElements(XMLTagInterface& element, const QuellarUString& kind,
    SkinBitmapBankInterface* stored, bool store)
{
    const bool alphaMask = Equals(kind, u"alphamask");
    ResultCode result = Result::Ok;
    SkinColor colourA {};
    SkinColor colourB {};
    uint32_t packedA = 0;
    uint32_t packedB = 0;
    int32_t from = 0;
    int32_t to = 0;
    // Called only once the attribute is known to exist.
    const auto colour = [&](const char16_t* attribute) {
        SkinColor c {};
        QuellarPtr<QuellarUString> error;
        colorBank_->ParseColor(&c, element.GetAttribute(attribute, -1), &error);
        message_.Adopt(error);
        return c;
    };
    // The default is returned as it stands, without passing through ParsePercent.
    const auto percent = [&](const char16_t* attribute, int32_t absent) {
        QuellarUString* text = element.GetAttribute(attribute, -1);
        if (!text)
            return absent;
        QuellarPtr<QuellarUString> error;
        const int32_t value = colorBank_->ParsePercent(text, &error);
        message_.Adopt(error);
        return value;
    };
    const auto required = [&](const char16_t* attribute) {
        if (element.GetAttribute(attribute, -1))
            return true;
        message_.Report("UndefinedParameter", u"Undefined parameter:", attribute, nullptr, u"");
        result = Result::Failed;
        return false;
    };
    if (alphaMask) {
        packedA = element.GetAttribute(u"mask", -1) ? PackSkinColor(colour(u"mask")) : 0xFF000000;
    } else if (Equals(kind, u"alphabrightness")) {
        from = percent(u"transparent", 0);
        to = percent(u"visible", 255);
    } else if (Equals(kind, u"replacecolor")) {
        if (required(u"old"))
            colourA = colour(u"old");
        // Without "new" the old colour is replaced by itself, so the result is a plain copy of the
        // base.
        colourB = element.GetAttribute(u"new", -1) ? colour(u"new") : colourA;
        packedA = PackSkinColor(colourA);
        packedB = PackSkinColor(colourB);
    } else {
        if (required(u"color"))
            colourA = colour(u"color");
        colourB = element.GetAttribute(u"colorWhite", -1) ? colour(u"colorWhite") : colourA;
        from = percent(u"min", 128);
        to = percent(u"max", 255);
    }
    const bool clone = IsTrue(element, u"clone");

    const auto derive = [&](XMLTagInterface& source) {
        QuellarUString* name = source.GetAttribute(u"name", -1);
        QuellarUString* base = source.GetAttribute(u"base", -1);
        // An outer element without a name or base is no error: it then only carries the settings
        // for its children.
        if (!name || !base)
            return;
        QuellarPtr<ImageSurfaceInterface> image;
        if (!Resolve(image, base, nullptr, Scale2Of(source)))
            return;
        const Rect whole {0, 0, image->GetWidth(), image->GetHeight()};
        QuellarPtr<ImageSurfaceInterface> derived;
        if (alphaMask) {
            derived = NewImage(whole.right, whole.bottom);
            if (!derived || workCanvas_->AttachSurface(derived.get()) < 0)
                return;
            workCanvas_->DrawImage(0, 0, image.get());
            workCanvas_->AlphaFromColorKey(whole, &packedA);
        } else {
            // Only changehue without clone draws on the base itself. The base's name then shows
            // the new colours too, and a later child with the same base starts from the recoloured
            // pixels. The other kinds leave the base untouched.
            const bool inPlace = !clone && Equals(kind, u"changehue");
            derived = inPlace ? image : Copy(*image);
            if (!derived || workCanvas_->AttachSurface(derived.get()) < 0)
                return;
            if (Equals(kind, u"alphabrightness"))
                workCanvas_->AlphaFromLuma(whole, from, to);
            else if (Equals(kind, u"replacecolor"))
                workCanvas_->ReplaceColor(whole, &packedA, &packedB);
            else
                workCanvas_->Colorize(whole, &colourA, &colourB, from, to);
        }
        workCanvas_->AttachSurface(nullptr);
        DefineLocked(name, derived.get());
        if (stored && (store || (!alphaMask && IsTrue(source, u"store"))))
            stored->Define(name, derived.get());
    };
    // The outer element goes first and children follow in order, so a child may use as its base a
    // name defined by the outer element or by an earlier child.
    derive(element);
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (element.EnumerateChildTags(children)) {
        while (children->MoveNext() == 1) {
            InterfaceView* child = nullptr;
            children->Current(child);
            if (const auto tag = QueryAs<XMLTagInterface>(child))
                derive(*tag);
        }
    }
    return result;
}

// Holds the lock for the whole element, which is why the handlers call Resolve and DefineLocked
// and not GetImage and Define. A colour bank is required even for a plain image tag, and a tag of
// any other name ends as Failed.
ResultCode MobileSkinBitmapBank::LoadElement(XMLTagInterface* element, QuellarPtr<QuellarUString>* message,
    SkinBitmapBankInterface* stored, uint8_t store)
{
    ScopedLock hold(lock_);
    if (!element || !colorBank_)
        return Result::Failed;
    ResultCode result = Result::Failed;
    QuellarPtr<QuellarUString> kind;
    element->GetName(kind);
    if (kind && Equals(*kind, u"image"))
        result = LoadImageElement(*element, message, stored, store != 0);
    else if (kind
        && (Equals(*kind, u"alphamask") || Equals(*kind, u"alphabrightness") || Equals(*kind, u"replacecolor")
            || Equals(*kind, u"changehue")))
        result = LoadDerivedElements(*element, *kind, stored, store != 0);
    return message_.FinishElement(result, message);
}

} // namespace quellar
