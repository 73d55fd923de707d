import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// Joins the subscription of another device with the code it shows.
AccountDialog {
    id: dialog
    objectName: "codeLoginDialog"
    readonly property CodeLoginDialogModel model: Profile.codeLoginDialog

    title: qsTr("Login by code")
    instruction: qsTr("Enter the code from another device")
    onOpened: codeField.forceActiveFocus()
    onClosed: model.dismissed()

    Connections {
        target: dialog.model
        function onOpened() { dialog.open() }
        function onCloseRequested() { dialog.close() }
    }

    CodeField {
        id: codeField
        objectName: "codeField"
        Layout.fillWidth: true
        placeholderText: qsTr("Code")
        inputMethodHints: Qt.ImhDigitsOnly
        text: dialog.model.code
        onTextEdited: dialog.model.code = text
        onAccepted: dialog.model.send()
    }

    buttons: [
        Item { Layout.fillWidth: true },
        DialogButton {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.close()
        },
        DialogButton {
            objectName: "sendButton"
            kind: "outlined"
            text: qsTr("Send")
            onClicked: dialog.model.send()
        }
    ]
}
