/*
 * Builds status text by asking objects for optional views, one for the status and one for the
 * class name. One helper makes the status query, and the functions built on it differ in how they
 * treat a missing view or an empty text.
 */
#include "mediaproc/convert/StatusText.h"

#include "kernel/object/ClassInfo.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

namespace {

// Keeps two outcomes apart: hasView tells whether the object offers the view, while the returned
// pointer can still be null when the view supplied no text.
QuellarPtr<QuellarUString> StatusOf(InterfaceView* object, bool* hasView)
{
    QuellarPtr<QuellarUString> status;
    auto view = QueryAs<StatusTextInterface>(object);
    *hasView = static_cast<bool>(view);
    if (view)
        view->GetStatusText(status);
    return status;
}

} // namespace

bool AppendStatusText(QuellarUStringBuilder& text, InterfaceView* object)
{
    bool hasView = false;
    QuellarPtr<QuellarUString> status = StatusOf(object, &hasView);
    if (status)
        text.AppendUString(status.get());
    // True even when the view gave no text and nothing was appended.
    return hasView;
}

bool AppendNonEmptyStatusText(QuellarUStringBuilder& text, InterfaceView* object)
{
    bool hasView = false;
    QuellarPtr<QuellarUString> status = StatusOf(object, &hasView);
    if (!status || status->length() < 1)
        return false;
    text.AppendUString(status.get());
    return true;
}

void AppendClassName(QuellarUStringBuilder& text, InterfaceView* object, const char* fallback)
{
    auto info = QueryAs<ClassInfoInterface>(object);
    text.AppendMultiByte(info ? info->GetClassName() : fallback, -1);
}

void AppendWrappedStage(QuellarUStringBuilder& text, InterfaceView* stage)
{
    AppendClassName(text, stage, "Unknown Converter");
    bool hasView = false;
    QuellarPtr<QuellarUString> status = StatusOf(stage, &hasView);
    if (!status || status->length() < 1)
        return;
    text.AppendChar(u'[');
    text.AppendUString(status.get());
    text.AppendChar(u']');
}

} // namespace quellar
