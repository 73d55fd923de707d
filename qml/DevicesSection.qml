import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// The devices section: the add button or the limit text, the sign-in
// buttons, the heading and one row per device.
ColumnLayout {
    id: section
    objectName: "devicesSection"
    signal addDeviceClicked()
    signal loginByCodeClicked()
    signal loginByEmailClicked()
    spacing: 10

    DialogButton {
        objectName: "addDeviceButton"
        Layout.fillWidth: true
        visible: Profile.canAddDevice
        kind: "outlined"
        iconSource: "qrc:/Tovra/assets/icons/add-circle.svg"
        text: qsTr("Add device")
        onClicked: section.addDeviceClicked()
    }
    Text {
        objectName: "deviceLimitText"
        Layout.fillWidth: true
        visible: !Profile.canAddDevice
        text: Profile.limitText
        color: Qt.rgba(1, 1, 1, 0.5)
        font.family: Theme.fontFamily
        font.pixelSize: 13
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.fillWidth: true
        visible: Profile.showLoginByCode
        spacing: 10
        DialogButton {
            objectName: "loginByCodeButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            kind: "outlined"
            iconSource: "qrc:/Tovra/assets/icons/login.svg"
            text: qsTr("Login by code")
            onClicked: section.loginByCodeClicked()
        }
        DialogButton {
            objectName: "loginByEmailButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            visible: Profile.showLoginByEmail
            kind: "outlined"
            iconSource: "qrc:/Tovra/assets/icons/at-sign.svg"
            text: qsTr("Login by email")
            onClicked: section.loginByEmailClicked()
        }
    }
    Text {
        Layout.topMargin: 6
        text: qsTr("Your devices")
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.bold: true
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Repeater {
        model: Profile.devices
        DeviceRow {
            required property var modelData
            Layout.fillWidth: true
            deviceId: modelData.deviceId
            isThisDevice: modelData.isThisDevice
            statusText: modelData.statusText
            onRemoveClicked: Profile.askToRemove(deviceId)
        }
    }
}
