import QtQuick
import QtQuick.Templates as T
import Tovra

// What lies behind an open dialog: the window's content, blurred, under a
// dark veil. The content is drawn into textures many times smaller than the
// backdrop and stretched back with smooth filtering; four such copies, each
// shifted by half a texel and blended evenly, hide the texel grid. No shader
// is needed, so the software scene graph draws it as the hardware one does.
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
    Repeater {
        model: backdrop.windowContent ? 4 : 0
        ShaderEffectSource {
            required property int index
            width: backdrop.width
            height: backdrop.height
            x: ((index % 2) - 0.5) * backdrop.reduction / 2
            y: (Math.floor(index / 2) - 0.5) * backdrop.reduction / 2
            // Blended in turn at 1, 1/2, 1/3 and 1/4, each copy counts a quarter.
            opacity: 1 / (index + 1)
            sourceItem: backdrop.windowContent
            textureSize: Qt.size(Math.max(1, Math.ceil(width / backdrop.reduction)),
                                 Math.max(1, Math.ceil(height / backdrop.reduction)))
            smooth: true
            live: true
            hideSource: false
        }
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
    }
}
