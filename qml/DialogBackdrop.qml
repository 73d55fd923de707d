import QtQuick
import QtQuick.Templates as T

// What lies behind an open dialog: the window's content, blurred by drawing a
// tenth-size copy of it stretched back to full size, under a dark veil.
Item {
    id: backdrop
    readonly property Item windowContent: T.ApplicationWindow.window ? T.ApplicationWindow.window.contentItem : null

    ShaderEffectSource {
        width: Math.max(1, Math.round(parent.width / 10))
        height: Math.max(1, Math.round(parent.height / 10))
        scale: 10
        transformOrigin: Item.TopLeft
        visible: backdrop.windowContent !== null
        sourceItem: backdrop.windowContent
        smooth: true
        live: true
        hideSource: false
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
    }
}
