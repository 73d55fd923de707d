import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Tovra

// The look every account dialog shares: dark, slightly transparent, rounded,
// over the blurred window, with the glass border, a bold title, a short grey
// instruction, the dialog's own content and its buttons along the bottom.
// Escape and a click outside close it unless closePolicy says otherwise.
Popup {
    id: dialog
    property string title
    property string instruction
    property int instructionAlignment: Text.AlignLeft
    default property alias content: body.data
    property alias buttons: buttonRow.data
    property real preferredWidth: 380

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 32, preferredWidth) : preferredWidth
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    T.Overlay.modal: DialogBackdrop {}

    background: Rectangle {
        radius: 24
        color: Qt.rgba(0.10, 0.10, 0.12, 0.92)
        border.color: GlassFrame.borderColor
        border.width: GlassFrame.borderWidth
    }

    ColumnLayout {
        // Named after the dialog, so that the open dialog can be found in the scene.
        objectName: dialog.objectName
        width: dialog.availableWidth
        // In a short window the dialog is shorter than its content: the
        // column gets the dialog's height, so that a part that can scroll
        // gives up the difference.
        height: dialog.availableHeight
        spacing: 14
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        // Told to assistive technology (an interface of our own: Qt 6.4 has
        // no modal state for Quick items).
        readonly property bool accessibleModal: dialog.modal

        Text {
            Layout.fillWidth: true
            text: dialog.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.instruction
            color: Theme.dimText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: dialog.instructionAlignment
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 12
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10
        }
    }
}
