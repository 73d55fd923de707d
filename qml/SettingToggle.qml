import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// A switch row of the settings card: the title, an optional subtitle in small
// type below it, and the switch.
Item {
    id: row
    property string title
    property string subtitle
    property bool checked
    signal toggled(bool on)

    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight) + 20

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            Layout.fillWidth: true
            text: row.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            visible: row.subtitle.length > 0
            text: row.subtitle
            color: Theme.dimText
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    Switch {
        id: toggle
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        Accessible.name: row.title
        onToggled: row.toggled(checked)
    }
}
