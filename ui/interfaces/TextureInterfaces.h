#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

namespace quellar {

// Interface 1134: told when a texture's picture is replaced.
class PictureChangeListenerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1134;

    virtual void OnPictureChanged(InterfaceView* picture) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~PictureChangeListenerInterface() = default;
};

// Interface 1133: a texture's placement, for controls that draw its picture themselves.
class TexturePlacementInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1133;

    virtual void SetPictureListener(PictureChangeListenerInterface* listener) = 0;   // 2
    virtual QuellarPtr<>& GetImage(QuellarPtr<>& out) = 0;                           // 3
    virtual int32_t GetMode() = 0;                                                   // 4
    virtual void SetFlags(int32_t flags) = 0;                                        // 5
    // The size a picture takes in a box in the given mode and, when crop is given, the part of
    // the picture that shows; independent of the texture's own state.
    virtual Size* ComputePlacedSize(Size* out, const Size* box, const Size* picture, int32_t mode, Size* crop) = 0; // 6

protected:
    using InterfaceView::InterfaceView;
    ~TexturePlacementInterface() = default;
};

} // namespace quellar
