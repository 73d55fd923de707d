import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// Asks before a device is removed; stays open until the removal succeeds.
AccountDialog {
    id: dialog
    objectName: "removeDeviceDialog"
    property string deviceId

    title: qsTr("Remove Device")
    instruction: qsTr("Removing the device will reset its subscription.\n\nAre you sure you want to remove this device?")
    onOpened: cancelButton.forceActiveFocus()

    Connections {
        target: Profile
        function onRemovalConfirmationRequested(id) {
            dialog.deviceId = id
            dialog.open()
        }
        function onRemovalSucceeded(removedId) {
            if (removedId === dialog.deviceId)
                dialog.close()
        }
    }

    buttons: [
        Item { Layout.fillWidth: true },
        DialogButton {
            id: cancelButton
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.close()
        },
        DialogButton {
            objectName: "confirmRemoveButton"
            kind: "danger"
            text: qsTr("Remove")
            onClicked: Profile.removeDevice(dialog.deviceId)
        }
    ]
}
