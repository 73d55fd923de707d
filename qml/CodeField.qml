import QtQuick
import QtQuick.Templates as T
import Tovra

// A text field of the account dialogs: centred text with wide letter
// spacing, dark fill, an orange frame while it has the focus. The placeholder
// shows whenever the field is empty, focused too (the Basic style hides it in
// a focused centred field); while empty the cursor stands at its start.
T.TextField {
    id: field
    readonly property bool empty: length === 0 && preeditText.length === 0
    readonly property real sidePadding: 10

    implicitWidth: 200
    implicitHeight: 48
    topPadding: 6
    bottomPadding: 6
    leftPadding: empty ? Math.max(sidePadding, (width - placeholder.implicitWidth) / 2) : sidePadding
    rightPadding: sidePadding
    color: Theme.text
    placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
    selectionColor: "#FF9800"
    selectedTextColor: "#000000"
    font.family: Theme.fontFamily
    font.pixelSize: 18
    font.letterSpacing: 3
    horizontalAlignment: empty ? TextInput.AlignLeft : TextInput.AlignHCenter
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Text {
        id: placeholder
        objectName: "placeholder"
        x: field.sidePadding
        y: field.topPadding
        width: field.width - 2 * field.sidePadding
        height: field.height - field.topPadding - field.bottomPadding
        visible: field.empty
        text: field.placeholderText
        font: field.font
        color: field.placeholderTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    background: Rectangle {
        implicitHeight: 48
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? "#FF9800" : Qt.rgba(1, 1, 1, 0.25)
    }
}
