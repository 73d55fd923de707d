import QtQuick
import Tovra

// The floating notice near the top of the window, dark text on a light card.
Item {
    id: notice
    objectName: "notice"
    property real topInset: 0
    x: 20
    y: topInset + 12
    width: parent ? parent.width - 40 : 0
    height: 70
    visible: opacity > 0
    opacity: NoticeCenter.visible ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "#F2F2F2"
        Text {
            objectName: "noticeText"
            anchors.fill: parent
            anchors.margins: 12
            text: NoticeCenter.text
            color: "#1C1C1C"
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: NoticeCenter.text
}
