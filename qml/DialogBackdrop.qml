import QtQuick
import QtQuick.Templates as T
import Tovra

// What lies behind an open dialog: the window's content, blurred, under a
// dark veil. The content is drawn once into a texture many times smaller
// than the backdrop (again only when it changes), and that texture is drawn
// four times, stretched back with smooth filtering, each copy half a texel
// apart from the others and all blended evenly, which hides the texel grid.
// No shader is needed, so the software scene graph draws it as the hardware
// one does. With a reduction of 1 it is a plain copy under the veil.
//
// While it shows, the content itself is hidden: an effect still draws a
// hidden source, and assistive technology then finds the dialog alone.
Item {
    id: backdrop
    readonly property Item windowContent: T.ApplicationWindow.window ? T.ApplicationWindow.window.contentItem : null
    // How many times smaller than the backdrop the texture is: larger blurs more.
    property int reduction: 12
    readonly property bool blurs: reduction > 1

    // Under the copy, where the content leaves anything uncovered.
    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    // The one rendering of the window's content (again only when it
    // changes). Unblurred, it is the copy; blurred, it stays drawn under a
    // cover, so that its texture is brought up to date before every frame
    // that needs it, and the shifted copies above draw that texture.
    ShaderEffectSource {
        id: small
        anchors.fill: parent
        visible: sourceItem !== null
        sourceItem: backdrop.windowContent
        textureSize.width: Math.max(1, Math.ceil(width / backdrop.reduction))
        textureSize.height: Math.max(1, Math.ceil(height / backdrop.reduction))
        // The texture upright, as the copies draw it. (The software scene
        // graph then draws this item itself upside down, so the plain copy
        // keeps the default.)
        textureMirroring: backdrop.blurs ? ShaderEffectSource.NoMirroring : ShaderEffectSource.MirrorVertically
        smooth: true
        live: true
        hideSource: false
    }
    // Where a shifted copy leaves a strip at the edge.
    Rectangle {
        anchors.fill: parent
        visible: backdrop.blurs
        color: Theme.surface
    }
    // The texture four times, a quarter texel towards each corner.
    TextureBlur {
        anchors.fill: parent
        visible: backdrop.blurs && small.visible
        source: small
        shift: backdrop.reduction / 4
    }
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
}
