import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// One device of the subscription: its identifier and its status line (a click
// copies the identifier) and a remove button.
Rectangle {
    id: row
    required property string deviceId
    required property bool isThisDevice
    required property string statusText
    signal removeClicked()

    implicitHeight: 56
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.06)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 4
        spacing: 4

        AbstractButton {
            id: copyArea
            objectName: "copyDeviceId"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: row.deviceId + ", " + row.statusText
            Accessible.description: qsTr("Copy ID")
            onClicked: Profile.copyDeviceId(row.deviceId)
            Accessible.onPressAction: clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            background: Rectangle {
                color: "transparent"
                radius: 8
                border.color: Qt.rgba(1, 1, 1, 0.6)
                border.width: copyArea.visualFocus ? 1 : 0
            }
            contentItem: Column {
                spacing: 3
                topPadding: 9
                Text {
                    width: copyArea.width
                    text: row.deviceId
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "deviceStatus"
                    width: copyArea.width
                    text: row.statusText
                    color: row.isThisDevice ? "#66D17A" : Qt.rgba(1, 1, 1, 0.5)
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
        }

        IconButton {
            objectName: "removeDeviceButton"
            iconSource: "qrc:/Tovra/assets/icons/delete.svg"
            label: qsTr("Remove")
            Accessible.name: qsTr("Remove") + " " + row.deviceId
            onClicked: row.removeClicked()
        }
    }
}
