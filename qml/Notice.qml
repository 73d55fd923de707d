import QtQuick
import Tovra

// The floating notice near the top of the window, dark text on a light card.
// It sits 12 px below the top inset and grows downwards to the lines its
// message needs, so a long message is read whole.
Item {
    id: notice
    objectName: "notice"
    property real topInset: 0
    readonly property real padding: 12
    x: 20
    y: topInset + 12
    width: parent ? parent.width - 40 : 0
    height: Math.max(70, message.implicitHeight + 2 * padding)
    visible: opacity > 0
    opacity: NoticeCenter.visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "#F2F2F2"
        Text {
            id: message
            objectName: "noticeText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: notice.padding
            anchors.verticalCenter: parent.verticalCenter
            text: NoticeCenter.text
            color: "#1C1C1C"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: 15
            Accessible.ignored: true
        }
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: NoticeCenter.text
}
