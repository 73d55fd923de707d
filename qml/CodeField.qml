import QtQuick
import QtQuick.Controls.Basic
import Tovra

// A text field of the account dialogs: wide letter spacing, dark fill,
// an orange frame while it has the focus.
TextField {
    id: field
    implicitHeight: 48
    color: Theme.text
    placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
    selectionColor: "#FF9800"
    selectedTextColor: "#000000"
    font.family: Theme.fontFamily
    font.pixelSize: 18
    font.letterSpacing: 3
    horizontalAlignment: TextInput.AlignHCenter
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
    background: Rectangle {
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? "#FF9800" : Qt.rgba(1, 1, 1, 0.25)
    }
}
