import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// Shows the code another device enters to join this subscription.
AccountDialog {
    id: dialog
    objectName: "addDeviceDialog"
    readonly property AddDeviceDialogModel model: Profile.addDeviceDialog

    title: qsTr("Add device")
    instruction: qsTr("Enter this code on the new device to add it to your subscription")
    instructionAlignment: Text.AlignHCenter
    onOpened: okButton.forceActiveFocus()
    onClosed: model.dismissed()

    Connections {
        target: dialog.model
        function onOpened() { dialog.open() }
        function onCloseRequested() { dialog.close() }
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: 72

        BusyIndicator {
            objectName: "addDeviceProgress"
            anchors.centerIn: parent
            running: visible
            visible: dialog.model.progress === AddDeviceDialogModel.Loading
            Accessible.name: qsTr("Loading")
        }
        Rectangle {
            anchors.centerIn: parent
            visible: dialog.model.progress === AddDeviceDialogModel.ShowingCode
            width: Math.min(parent.width, codeText.implicitWidth + 40)
            height: 64
            radius: 14
            color: Qt.rgba(1, 1, 1, 0.05)
            border.color: Qt.rgba(1, 1, 1, 0.3)
            TextEdit {
                id: codeText
                objectName: "addDeviceCode"
                anchors.centerIn: parent
                text: dialog.model.code
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                activeFocusOnPress: true
                color: Theme.text
                selectionColor: "#FF9800"
                font.family: Theme.fontFamily
                font.pixelSize: 32
                font.bold: true
                font.letterSpacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Text {
            objectName: "addDeviceFailed"
            anchors.fill: parent
            visible: dialog.model.progress === AddDeviceDialogModel.Failed
            text: qsTr("Failed to get code")
            color: "#FF5A52"
            font.family: Theme.fontFamily
            font.pixelSize: 15
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    buttons: [
        Item { Layout.fillWidth: true },
        DialogButton {
            id: okButton
            objectName: "okButton"
            kind: "outlined"
            Layout.preferredWidth: 120
            text: qsTr("OK")
            onClicked: dialog.model.confirm()
        },
        Item { Layout.fillWidth: true }
    ]
}
