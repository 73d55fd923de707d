import QtQuick
import QtQuick.Controls.Basic

// One round button of the navigation bar. The button of the current screen is
// highlighted with the glass look and a larger white icon.
AbstractButton {
    id: item
    required property int screen
    required property bool current
    required property url iconSource

    implicitWidth: 52
    implicitHeight: 52
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    background: Rectangle {
        radius: width / 2
        color: item.current ? Qt.rgba(1, 1, 1, 0.16) : "transparent"
        border.color: item.current ? GlassFrame.borderColor : "transparent"
        border.width: GlassFrame.borderWidth
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.5)
            border.width: 2
            visible: item.visualFocus
        }
    }
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            source: item.iconSource
            sourceSize.width: width
            sourceSize.height: height
            width: item.current ? 26 : 22
            height: width
            opacity: item.current ? 1.0 : 0.55
        }
    }
}
