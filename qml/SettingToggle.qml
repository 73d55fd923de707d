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

    // On: the accent track with a dark knob to the right; off: a muted
    // track with a grey knob to the left.
    Switch {
        id: toggle
        objectName: "switch"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        padding: 4
        // The switch is its indicator alone: no text beside it.
        implicitWidth: leftPadding + rightPadding + implicitIndicatorWidth
        implicitHeight: topPadding + bottomPadding + implicitIndicatorHeight
        focusPolicy: Qt.StrongFocus
        checked: row.checked
        Accessible.name: row.title
        Accessible.description: row.subtitle
        Accessible.checkable: true
        Accessible.checked: checked
        // A click, Space and assistive technology's Toggle all end here (the
        // last sets `checked` without `toggled`). The switch then follows the
        // setting again.
        onCheckedChanged: {
            if (checked === row.checked)
                return
            row.toggled(checked)
            checked = Qt.binding(() => row.checked)
        }

        indicator: Rectangle {
            objectName: "switchTrack"
            x: toggle.leftPadding
            y: (toggle.height - height) / 2
            implicitWidth: 46
            implicitHeight: 26
            radius: height / 2
            color: toggle.checked ? Theme.accent : Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: toggle.checked ? Theme.accent : Qt.rgba(1, 1, 1, 0.3)
            Behavior on color { ColorAnimation { duration: 120 } }

            Rectangle {
                objectName: "switchKnob"
                width: 20
                height: 20
                radius: 10
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? Theme.surface : Qt.rgba(1, 1, 1, 0.5)
                Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
            }
            Rectangle {
                objectName: "focusRing"
                anchors.fill: parent
                anchors.margins: -4
                radius: height / 2
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.8)
                visible: toggle.visualFocus
            }
        }
        contentItem: Item {}
    }
}
