import QtQuick
import QtQuick.Templates as T
import Tovra

// What lies behind an open dialog: the window's content, blurred, under a
// dark veil. The content is drawn into textures many times smaller than the
// backdrop and stretched back with smooth filtering; four such copies, each
// half a texel apart and blended evenly, hide the texel grid. No shader
// is needed, so the software scene graph draws it as the hardware one does.
// With a reduction of 1 it is a plain copy under the veil.
//
// While it shows, the content itself is hidden: an effect still draws a
// hidden source, and assistive technology then finds the dialog alone.
Item {
    id: backdrop
    readonly property Item windowContent: T.ApplicationWindow.window ? T.ApplicationWindow.window.contentItem : null
    // How many times smaller than the backdrop each texture is: larger blurs more.
    property int reduction: 12

    // Under the copies, where a shifted copy leaves the edge uncovered.
    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    // Blended in turn at 1, 1/2, 1/3 and 1/4, each copy counts a quarter.
    BlurCopy { shiftX: -1; shiftY: -1; opacity: 1; content: backdrop.windowContent; reduction: backdrop.reduction }
    BlurCopy { shiftX: 1; shiftY: -1; opacity: 1 / 2; content: backdrop.windowContent; reduction: backdrop.reduction }
    BlurCopy { shiftX: -1; shiftY: 1; opacity: 1 / 3; content: backdrop.windowContent; reduction: backdrop.reduction }
    BlurCopy { shiftX: 1; shiftY: 1; opacity: 1 / 4; content: backdrop.windowContent; reduction: backdrop.reduction }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
    }
    // Shown again when the dialog closes, and also when the dialog goes away
    // while open (its page left the stack). The hidden item is kept: by then
    // the backdrop may no longer be in the window (a Binding would not
    // restore anything when it is destroyed).
    property Item hiddenContent: null
    readonly property bool hidesContent: visible && windowContent !== null
    function showContent() {
        if (hiddenContent)
            hiddenContent.visible = true
        hiddenContent = null
    }
    onHidesContentChanged: {
        if (!hidesContent) {
            showContent()
        } else if (!hiddenContent) {
            hiddenContent = windowContent
            hiddenContent.visible = false
        }
    }
    Component.onDestruction: showContent()

    // One small copy of the content, stretched over the backdrop and shifted
    // by a quarter texel in each direction given.
    component BlurCopy: ShaderEffectSource {
        property Item content
        property int reduction: 1
        property int shiftX
        property int shiftY
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        // A plain copy needs one layer, not four.
        readonly property bool blurs: reduction > 1
        x: blurs ? shiftX * reduction / 4 : 0
        y: blurs ? shiftY * reduction / 4 : 0
        visible: content !== null && (blurs || (shiftX < 0 && shiftY < 0))
        sourceItem: content
        textureSize.width: Math.max(1, Math.ceil(width / reduction))
        textureSize.height: Math.max(1, Math.ceil(height / reduction))
        smooth: true
        live: true
        hideSource: false
    }
}
