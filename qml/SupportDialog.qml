import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tovra

// The support contacts: one row per entry, its name in bold and the link's
// short form below; a tap opens the link.
Dialog {
    id: dialog
    objectName: "supportDialog"
    title: qsTr("Support")
    modal: true
    // The usual dimmed page, drawn as a copy, so that the page itself is
    // hidden from assistive technology while the dialog shows.
    T.Overlay.modal: DialogBackdrop { reduction: 1 }
    // The keyboard moves into the dialog (Tab, Escape), the page being hidden.
    focus: true
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: Math.min(360, (parent ? parent.width : 360) - 48)
    padding: 16

    background: Rectangle {
        radius: 20
        color: "#26262B"
        border.color: GlassFrame.borderColor
    }
    header: Text {
        text: dialog.title
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.bold: true
        padding: 20
        bottomPadding: 4
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        Repeater {
            model: Settings.supportRows
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                required property int index
                Layout.fillWidth: true
                onClicked: Settings.openSupportRow(index)
                background: Rectangle {
                    radius: 10
                    color: entry.hovered || entry.visualFocus ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                }
                contentItem: ColumnLayout {
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: entry.modelData.name
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: entry.modelData.display
                        color: Theme.dimText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
                Accessible.name: entry.modelData.name
                Accessible.onPressAction: entry.clicked()
            }
        }
    }

    footer: Item {
        implicitHeight: closeButton.implicitHeight + 16
        Button {
            id: closeButton
            objectName: "supportCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Close")
            flat: true
            onClicked: dialog.reject()
            Accessible.onPressAction: clicked()
            contentItem: Text {
                text: closeButton.text
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.bold: true
            }
        }
    }
}
