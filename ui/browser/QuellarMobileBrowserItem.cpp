/*
 * Holds the data of one browser entry: texts, images, colours, times, progress and attached
 * objects. Setters put values straight into fields through Store, and getters for objects share
 * them through Hand, so an object read from the item is the one that was set, not a copy. Clone
 * builds a second item that shares most of those objects. Nothing here takes a lock or notifies a
 * view of a change.
 */
#include "ui/browser/QuellarMobileBrowserItem.h"

#include <new>

namespace quellar {

namespace {

// Chosen when the field is a QuellarPtr: the assignment takes a reference to the new object and
// gives up the one to the old. A null value empties the field.
template<class T>
ResultCode Store(QuellarPtr<T>& field, T* value)
{
    field = QuellarPtr<T>(value);
    return Result::Ok;
}

// Chosen for plain values. Field and value must deduce to the same T, so passing an int64_t for an
// int32_t field fails to compile instead of being narrowed.
template<class T>
ResultCode Store(T& field, T value)
{
    field = value;
    return Result::Ok;
}

// Replaces whatever `out` held with a shared reference to the field's object, or empties it when
// the field is empty. Returning `out` lets the caller use the result in the same expression.
template<class T>
QuellarPtr<T>& Hand(QuellarPtr<T>& out, const QuellarPtr<T>& field)
{
    out = field;
    return out;
}

} // namespace

QuellarMobileBrowserItem::QuellarMobileBrowserItem()
    : BrowserItemInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarMobileBrowserItem::QueryInterface(InterfaceId id)
{
    if (id == BrowserItemInterface::kId || id == kAnyInterfaceId)
        return static_cast<BrowserItemInterface*>(this);
    // Ids other than the item's own and the general one are left to the class-info view.
    return AnswerClassInfo(id);
}

// The one-line setters check nothing and answer Ok whatever they are given; a null object or text
// is accepted and clears its field.
ResultCode QuellarMobileBrowserItem::SetKind(int32_t kind) { return Store(kind_, kind); }
ResultCode QuellarMobileBrowserItem::SetAttachment(InterfaceView* object) { return Store(attachment_, object); }
ResultCode QuellarMobileBrowserItem::SetThumbnail(ImageSurfaceInterface* image) { return Store(thumbnail_, image); }
ResultCode QuellarMobileBrowserItem::SetThumbnail2(ImageSurfaceInterface* image) { return Store(thumbnail2_, image); }
ResultCode QuellarMobileBrowserItem::SetThumbnail3(ImageSurfaceInterface* image) { return Store(thumbnail3_, image); }
ResultCode QuellarMobileBrowserItem::SetMainText(QuellarUString* text) { return Store(mainText_, text); }
ResultCode QuellarMobileBrowserItem::SetText1(QuellarUString* text) { return Store(text1_, text); }
ResultCode QuellarMobileBrowserItem::SetText2(QuellarUString* text) { return Store(text2_, text); }
ResultCode QuellarMobileBrowserItem::SetThumbnailMode(QuellarUString* mode) { return Store(thumbnailMode_, mode); }
ResultCode QuellarMobileBrowserItem::SetFlags(int32_t flags) { return Store(flags_, flags); }
ResultCode QuellarMobileBrowserItem::SetGroup(int32_t group) { return Store(group_, group); }
ResultCode QuellarMobileBrowserItem::SetOwnView(ControlInterface* view) { return Store(ownView_, view); }
ResultCode QuellarMobileBrowserItem::SetTime1(int64_t value) { return Store(time1_, value); }
ResultCode QuellarMobileBrowserItem::SetTime2(int64_t value) { return Store(time2_, value); }
ResultCode QuellarMobileBrowserItem::SetTime3(int64_t value) { return Store(time3_, value); }
ResultCode QuellarMobileBrowserItem::SetData(InterfaceView* object) { return Store(data_, object); }
ResultCode QuellarMobileBrowserItem::SetLocation(ContentLocationInterface* location) { return Store(location_, location); }

ResultCode QuellarMobileBrowserItem::SetProgress(const int32_t* progress)
{
    // The value arrives by pointer, so null can be told from a progress of 0: null is refused and
    // the stored progress stays as it was.
    return progress ? Store(progress_, *progress) : Result::InvalidArgument;
}

ResultCode QuellarMobileBrowserItem::GetProgress(int32_t* out)
{
    if (!out)
        return Result::InvalidArgument;
    *out = progress_;
    return Result::Ok;
}

ResultCode QuellarMobileBrowserItem::SetColors(const uint32_t* main, const uint32_t* text1, const uint32_t* text2)
{
    // Each colour is optional. Passing only `text1` changes that colour and leaves the other two
    // alone, and passing three nulls changes nothing but still answers Ok.
    if (main)
        mainColor_ = *main;
    if (text1)
        text1Color_ = *text1;
    if (text2)
        text2Color_ = *text2;
    return Result::Ok;
}

ResultCode QuellarMobileBrowserItem::GetColors(uint32_t* main, uint32_t* text1, uint32_t* text2)
{
    // Null outs are skipped, so a caller can ask for just the colours it needs.
    if (main)
        *main = mainColor_;
    if (text1)
        *text1 = text1Color_;
    if (text2)
        *text2 = text2Color_;
    return Result::Ok;
}

QuellarPtr<ContentLocationInterface>& QuellarMobileBrowserItem::GetLocation(QuellarPtr<ContentLocationInterface>& out)
{
    return Hand(out, location_);
}

QuellarPtr<>& QuellarMobileBrowserItem::GetAttachment(QuellarPtr<>& out) { return Hand(out, attachment_); }

QuellarPtr<ImageSurfaceInterface>& QuellarMobileBrowserItem::GetThumbnail(QuellarPtr<ImageSurfaceInterface>& out)
{
    return Hand(out, thumbnail_);
}

QuellarPtr<ImageSurfaceInterface>& QuellarMobileBrowserItem::GetThumbnail2(QuellarPtr<ImageSurfaceInterface>& out)
{
    return Hand(out, thumbnail2_);
}

QuellarPtr<ImageSurfaceInterface>& QuellarMobileBrowserItem::GetThumbnail3(QuellarPtr<ImageSurfaceInterface>& out)
{
    return Hand(out, thumbnail3_);
}

QuellarPtr<QuellarUString>& QuellarMobileBrowserItem::GetMainText(QuellarPtr<QuellarUString>& out) { return Hand(out, mainText_); }
QuellarPtr<QuellarUString>& QuellarMobileBrowserItem::GetText1(QuellarPtr<QuellarUString>& out) { return Hand(out, text1_); }
QuellarPtr<QuellarUString>& QuellarMobileBrowserItem::GetText2(QuellarPtr<QuellarUString>& out) { return Hand(out, text2_); }

QuellarPtr<QuellarUString>& QuellarMobileBrowserItem::GetThumbnailMode(QuellarPtr<QuellarUString>& out)
{
    return Hand(out, thumbnailMode_);
}

QuellarPtr<>& QuellarMobileBrowserItem::GetData(QuellarPtr<>& out) { return Hand(out, data_); }
QuellarPtr<ControlInterface>& QuellarMobileBrowserItem::GetOwnView(QuellarPtr<ControlInterface>& out) { return Hand(out, ownView_); }

QuellarPtr<BrowserItemInterface>& QuellarMobileBrowserItem::Clone(QuellarPtr<BrowserItemInterface>& out)
{
    // The non-throwing `new` gives null when memory runs out, so `out` is then left empty and
    // callers have to check it before using the clone.
    auto* copy = new (std::nothrow) QuellarMobileBrowserItem;
    out = QuellarPtr<BrowserItemInterface>(copy);
    if (!copy)
        return out;
    copy->kind_ = kind_;
    // Copying a pointer field adds a reference and does not duplicate the object. A later
    // SetThumbnail on either item leaves the other's image alone, but drawing into the shared
    // image shows in both.
    copy->thumbnail_ = thumbnail_;
    copy->mainText_ = mainText_;
    copy->flags_ = flags_;
    copy->progress_ = progress_;
    copy->text1_ = text1_;
    copy->text2_ = text2_;
    copy->thumbnailMode_ = thumbnailMode_;
    copy->group_ = group_;
    copy->attachment_ = attachment_;
    copy->data_ = data_;
    copy->time1_ = time1_;
    copy->time2_ = time2_;
    copy->time3_ = time3_;
    copy->mainColor_ = mainColor_;
    copy->text1Color_ = text1Color_;
    copy->text2Color_ = text2Color_;
    // The clone's second and third thumbnails, own view and location keep their initial values, as
    // they are not among the fields copied above. A field added to the class needs its own line
    // here if clones are to carry it.
    return out;
}

} // namespace quellar
