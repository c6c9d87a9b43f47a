/*
 * Fills the class registry with the skin's controls, pairing the control interface's id and an
 * index from 0 to 24 with a class. The function builds no control itself and keeps no state; it
 * hands types and numbers to the registry it is given.
 */
#include "controls/ControlsClasses.h"

#include "controls/Control3D.h"
#include "controls/ControlAnimator.h"
#include "controls/ControlBitmap.h"
#include "controls/ControlBody.h"
#include "controls/ControlBrowser.h"
#include "controls/ControlBrowserPages.h"
#include "controls/ControlButton.h"
#include "controls/ControlCubeAnimation.h"
#include "controls/ControlDialog.h"
#include "controls/ControlFocus.h"
#include "controls/ControlFrame.h"
#include "controls/ControlGlider.h"
#include "controls/ControlGradient.h"
#include "controls/ControlMenu.h"
#include "controls/ControlOSDPanel.h"
#include "controls/ControlPages.h"
#include "controls/ControlSealButton.h"
#include "controls/ControlSlideShow.h"
#include "controls/ControlSlider.h"
#include "controls/ControlState.h"
#include "controls/ControlSwitcher.h"
#include "controls/ControlText.h"
#include "controls/ControlTexture.h"
#include "controls/ControlTranslator.h"
#include "controls/ControlVideo.h"
#include "kernel/module/ClassRegistry.h"

namespace quellar {

// The pairing comes from the number written in the call, not from the position of the line.
// Changing a number gives the class another key, so whatever names a control by its index has to
// change with it.
void RegisterControlsClasses(ClassRegistry& registry)
{
    registry.Register<ControlBitmap>(ControlInterface::kId, 0);
    registry.Register<ControlBody>(ControlInterface::kId, 1);
    registry.Register<ControlGradient>(ControlInterface::kId, 2);
    registry.Register<ControlTexture>(ControlInterface::kId, 3);
    registry.Register<ControlText>(ControlInterface::kId, 4);
    registry.Register<ControlButton>(ControlInterface::kId, 5);
    registry.Register<ControlSlider>(ControlInterface::kId, 6);
    registry.Register<ControlState>(ControlInterface::kId, 7);
    registry.Register<ControlSwitcher>(ControlInterface::kId, 8);
    registry.Register<ControlSlideShow>(ControlInterface::kId, 9);
    registry.Register<ControlSealButton>(ControlInterface::kId, 10);
    registry.Register<ControlTranslator>(ControlInterface::kId, 11);
    registry.Register<ControlOSDPanel>(ControlInterface::kId, 12);
    registry.Register<ControlFrame>(ControlInterface::kId, 13);
    registry.Register<ControlMenu>(ControlInterface::kId, 14);
    registry.Register<ControlBrowser>(ControlInterface::kId, 15);
    registry.Register<ControlBrowserPages>(ControlInterface::kId, 16);
    registry.Register<ControlPages>(ControlInterface::kId, 17);
    registry.Register<ControlGlider>(ControlInterface::kId, 18);
    registry.Register<ControlFocus>(ControlInterface::kId, 19);
    registry.Register<ControlAnimator>(ControlInterface::kId, 20);
    registry.Register<Control3D>(ControlInterface::kId, 21);
    registry.Register<ControlCubeAnimation>(ControlInterface::kId, 22);
    registry.Register<ControlDialog>(ControlInterface::kId, 23);
    // The indices run without a gap, so the next free one is 25; a number already taken would put
    // two classes under the same interface and index. A new class also needs its header included
    // above, because it is passed as a template argument.
    registry.Register<ControlVideo>(ControlInterface::kId, 24);
}

} // namespace quellar
