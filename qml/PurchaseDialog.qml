import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// Buying time: a payment method, a number of devices and a number of months,
// then the payment page in the browser.
AccountDialog {
    id: dialog
    objectName: "purchaseDialog"
    readonly property PurchaseDialogModel model: Profile.purchaseDialog

    title: qsTr("Purchase")
    onOpened: monthWheel.forceActiveFocus()
    onClosed: model.dismissed()

    Connections {
        target: dialog.model
        function onOpened() { dialog.open() }
        function onCloseRequested() { dialog.close() }
        function onMonthIndexChanged() { monthWheel.currentIndex = dialog.model.monthIndex }
    }

    component SectionLabel: Text {
        Layout.fillWidth: true
        Layout.topMargin: 4
        color: Qt.rgba(1, 1, 1, 0.55)
        font.family: Theme.fontFamily
        font.pixelSize: 12
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 1.5
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // The choices scroll when the window is short. The scroll bar stands in
    // the dialog's right padding, clear of the wheel's frame.
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: choices.implicitHeight

        ScrollBar {
            id: scrollBar
            objectName: "purchaseScrollBar"
            orientation: Qt.Vertical
            anchors.left: parent.right
            anchors.leftMargin: 4
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            // Drawn exactly while part of the choices is out of sight, with
            // no fade: while the dialog settles its size the content is
            // briefly taller than the view.
            policy: ScrollBar.AlwaysOn
            contentItem: Rectangle {
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, scrollBar.pressed ? 0.6 : 0.35)
                visible: scrollBar.size < 1.0
            }
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            contentHeight: choices.implicitHeight
            contentWidth: width
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: scrollBar

            ColumnLayout {
                id: choices
                width: scroller.width
                spacing: 10

                SectionLabel {
                    visible: dialog.model.showMethods
                    text: qsTr("Select payment method")
                }
                Flow {
                    objectName: "methodChips"
                    Layout.fillWidth: true
                    visible: dialog.model.showMethods
                    spacing: 8
                    // Centres each line of chips.
                    leftPadding: Math.max(0, (width - implicitChipsWidth) / 2)
                    readonly property real implicitChipsWidth: {
                        let total = 0
                        for (let i = 0; i < methodRepeater.count; ++i)
                            total += methodRepeater.itemAt(i) ? methodRepeater.itemAt(i).implicitWidth + spacing : 0
                        return Math.max(0, total - spacing)
                    }
                    Repeater {
                        id: methodRepeater
                        model: dialog.model.methods
                        ChoiceChip {
                            required property var modelData
                            required property int index
                            text: modelData.label
                            chosen: index === Profile.purchaseDialog.methodIndex
                            onClicked: Profile.purchaseDialog.chooseMethod(index)
                        }
                    }
                }

                SectionLabel {
                    visible: dialog.model.showDeviceCounts
                    text: qsTr("Number of devices")
                }
                Row {
                    objectName: "deviceCountChips"
                    Layout.alignment: Qt.AlignHCenter
                    visible: dialog.model.showDeviceCounts
                    spacing: 8
                    Repeater {
                        model: dialog.model.deviceCounts
                        ChoiceChip {
                            required property var modelData
                            required property int index
                            text: String(modelData)
                            implicitWidth: 56
                            chosen: index === Profile.purchaseDialog.deviceCountIndex
                            onClicked: Profile.purchaseDialog.chooseDeviceCount(index)
                        }
                    }
                }

                SectionLabel {
                    text: qsTr("Select number of months")
                }
                Rectangle {
                    objectName: "monthWheelFrame"
                    Layout.fillWidth: true
                    Layout.preferredHeight: dialog.model.wheelHeight
                    radius: 14
                    color: Qt.rgba(1, 1, 1, 0.05)
                    border.color: monthWheel.activeFocus ? "#FF9800" : Qt.rgba(1, 1, 1, 0.2)
                    border.width: monthWheel.activeFocus ? 2 : 1

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.margins: 8
                        height: monthWheel.height / monthWheel.visibleItemCount
                        radius: 8
                        color: Qt.rgba(1, 1, 1, 0.08)
                    }
                    Tumbler {
                        id: monthWheel
                        objectName: "monthWheel"
                        anchors.fill: parent
                        anchors.margins: 2
                        model: dialog.model.monthCount
                        visibleItemCount: dialog.model.wheelHeight > 100 ? 5 : 3
                        wrap: false
                        activeFocusOnTab: true
                        focusPolicy: Qt.StrongFocus
                        currentIndex: dialog.model.monthIndex
                        onCurrentIndexChanged: dialog.model.monthIndex = currentIndex
                        Keys.onUpPressed: dialog.model.monthIndex = dialog.model.monthIndex - 1
                        Keys.onDownPressed: dialog.model.monthIndex = dialog.model.monthIndex + 1
                        Keys.onReturnPressed: dialog.model.purchase()
                        Keys.onEnterPressed: dialog.model.purchase()
                        Accessible.role: Accessible.SpinBox
                        Accessible.name: qsTr("Select number of months")
                        Accessible.description: String(currentIndex + 1)
                        delegate: Text {
                            required property int index
                            text: String(index + 1)
                            color: Theme.text
                            opacity: 1.0 - Math.abs(Tumbler.displacement) / (Tumbler.tumbler.visibleItemCount / 2 + 0.5)
                            font.family: Theme.fontFamily
                            font.pixelSize: 20
                            font.bold: index === Tumbler.tumbler.currentIndex
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }

    buttons: [
        DialogButton {
            objectName: "closeButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        },
        DialogButton {
            objectName: "confirmPurchaseButton"
            Layout.fillWidth: true
            kind: "accent"
            text: qsTr("Purchase")
            onClicked: dialog.model.purchase()
        }
    ]
}
