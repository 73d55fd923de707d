import QtQuick
import QtQuick.Controls.Basic

// A small round icon button (refresh, delete): the icon in its own colours,
// a ring while it has the keyboard focus, Return and Enter press it as Space
// does, and the tooltip is its accessible name.
AbstractButton {
    id: button
    property url iconSource
    property int iconSize: 20
    property string label

    implicitWidth: 40
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    icon.source: iconSource
    icon.color: "transparent"
    icon.width: iconSize
    icon.height: iconSize

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    ToolTip.visible: hovered && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 600

    background: Rectangle {
        radius: width / 2
        color: button.down ? Qt.rgba(1, 1, 1, 0.14) : button.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.7)
            border.width: 2
            visible: button.visualFocus
        }
    }
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            source: button.iconSource
            sourceSize.width: button.iconSize
            sourceSize.height: button.iconSize
            width: button.iconSize
            height: button.iconSize
        }
    }
}
