import QtQuick
import QtQuick.Controls.Basic
import Tovra

// A choice chip: the chosen one in orange (text, outline, faint fill).
AbstractButton {
    id: chip
    property bool chosen: false

    focusPolicy: Qt.StrongFocus
    implicitHeight: 36
    implicitWidth: contentItem.implicitWidth + 28
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: chosen
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: chip.text
        color: chip.chosen ? "#FF9800" : Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 18
        color: chip.chosen ? Qt.rgba(1, 0.6, 0, 0.12) : Qt.rgba(1, 1, 1, 0.05)
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.chosen ? "#FF9800" : (chip.visualFocus ? Qt.rgba(1, 1, 1, 0.8) : Qt.rgba(1, 1, 1, 0.25))
    }
}
