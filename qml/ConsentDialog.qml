import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovra

// The consent dialog of ninja mode. Modal; a click outside or Escape does
// nothing. "Allow" records the consent and closes it; "Cancel" asks the
// application to close and leaves the dialog open.
Dialog {
    id: dialog
    objectName: "consentDialog"
    modal: true
    // The usual dimmed page, drawn as a copy, so that the page itself is
    // hidden from assistive technology while the dialog shows.
    T.Overlay.modal: DialogBackdrop { reduction: 1 }
    // The keyboard moves into the dialog (Tab, Escape), the page being hidden.
    focus: true
    closePolicy: Popup.NoAutoClose
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    // The text wraps at a width taken from the window, not from the laid-out
    // dialog: a wrapped text whose height feeds the dialog's own height while
    // the dialog sizes it is a binding loop.
    readonly property real panelWidth: Math.min(400, (parent ? parent.width : 400) - 48)
    width: panelWidth
    padding: 20
    visible: Prompts.consentVisible
    title: qsTr("Consent to collect ID")

    background: Rectangle {
        radius: 20
        color: "#26262B"
        border.color: GlassFrame.borderColor
        border.width: GlassFrame.borderWidth
    }
    header: Text {
        text: dialog.title
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        padding: 20
        bottomPadding: 0
    }
    contentItem: Item {
        implicitHeight: childrenRect.height
        Text {
            objectName: "consentText"
            width: dialog.panelWidth - dialog.leftPadding - dialog.rightPadding
            text: qsTr("To support our unique VPN protocol, the app requests your permission to collect your device identifier. This information helps ensure secure and reliable connections.")
            color: Theme.dimText
            font.family: Theme.fontFamily
            font.pixelSize: 15
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        spacing: 8
        background: Item {}
        DialogButton {
            objectName: "consentCancelButton"
            kind: "accentText"
            text: qsTr("Cancel")
            onClicked: Prompts.cancel()
        }
        DialogButton {
            objectName: "consentAllowButton"
            kind: "accentText"
            text: qsTr("Allow")
            onClicked: Prompts.allow()
        }
    }
}
