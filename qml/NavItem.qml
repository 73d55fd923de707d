import QtQuick
import QtQuick.Controls.Basic

// One round button of the navigation bar. The button of the current screen is
// highlighted with the glass look and a larger white icon, and is told to
// assistive technology as the selected tab.
AbstractButton {
    id: item
    required property int screen
    required property bool current
    required property url iconSource
    required property string label

    implicitWidth: 52
    implicitHeight: 52
    // Reached by Tab; a click leaves the keyboard focus where it was, so
    // Enter keeps working on the home screen.
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selectable: true
    Accessible.selected: current
    Accessible.onPressAction: item.clicked()
    Keys.onReturnPressed: item.clicked()
    Keys.onEnterPressed: item.clicked()

    ToolTip.text: label
    ToolTip.visible: hovered
    ToolTip.delay: 700

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: width / 2
        color: item.current ? Qt.rgba(1, 1, 1, 0.16) : item.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        border.color: item.current ? GlassFrame.borderColor : "transparent"
        border.width: GlassFrame.borderWidth
        Behavior on color { ColorAnimation { duration: 120 } }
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
            opacity: item.current ? 1.0 : item.hovered ? 0.8 : 0.55
        }
    }
}
