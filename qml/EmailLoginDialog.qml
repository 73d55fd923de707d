import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// E-mail sign-in in two steps: the address, then the code from the letter.
AccountDialog {
    id: dialog
    objectName: "emailLoginDialog"
    readonly property EmailLoginDialogModel model: Profile.emailLoginDialog

    title: qsTr("Login by email")
    instruction: qsTr("Enter Email")
    onOpened: emailField.forceActiveFocus()
    onClosed: model.dismissed()

    Connections {
        target: dialog.model
        function onOpened() { dialog.open() }
        function onCloseRequested() { dialog.close() }
        function onCodeFieldFocusRequested() { codeField.forceActiveFocus() }
    }

    CodeField {
        id: emailField
        objectName: "emailField"
        Layout.fillWidth: true
        placeholderText: qsTr("Email")
        font.pixelSize: 16
        font.letterSpacing: 1.5
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        text: dialog.model.email
        onTextEdited: dialog.model.email = text
        onAccepted: dialog.model.send()
    }
    Text {
        Layout.fillWidth: true
        Layout.topMargin: 4
        visible: dialog.model.codeSent
        text: qsTr("Enter the code from email")
        color: Theme.dimText
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
    CodeField {
        id: codeField
        objectName: "emailCodeField"
        Layout.fillWidth: true
        visible: dialog.model.codeSent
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
