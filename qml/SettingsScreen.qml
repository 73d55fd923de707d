import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// The settings screen: the switches, the app ID for support requests and the
// service's links. What each control does lives in the Settings model.
Item {
    id: screen
    objectName: "settingsScreen"

    Component.onCompleted: Settings.loadSettings()

    HeaderSection {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        statusText: qsTr("active")
    }

    ColumnLayout {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        anchors.topMargin: 16
        // The links stay above the navigation bar that lies over the screen.
        anchors.bottomMargin: Shell.navBarVisible ? Theme.navBarClearance : 24
        spacing: 16

        GlassBox {
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.preferredHeight: switches.implicitHeight + 16

            ColumnLayout {
                id: switches
                anchors.fill: parent
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 0

                SettingToggle {
                    objectName: "connectOnStartSwitch"
                    title: qsTr("Connect at start")
                    checked: Settings.connectOnStart
                    onToggled: on => Settings.setConnectOnStart(on)
                }
                SettingDivider {}
                SettingToggle {
                    objectName: "smartVpnSwitch"
                    visible: Settings.smartVpnVisible
                    title: qsTr("Smart VPN")
                    subtitle: qsTr("Russian networks go directly, everything else goes through the VPN")
                    checked: Settings.smartVpn
                    onToggled: on => Settings.setSmartVpn(on)
                }
                SettingDivider {}
                SettingToggle {
                    objectName: "hideOnStartSwitch"
                    title: qsTr("Hide at start")
                    checked: Settings.hideOnStart
                    onToggled: on => Settings.setHideOnStart(on)
                }
                SettingDivider {}
                SettingToggle {
                    objectName: "startAtLoginSwitch"
                    title: qsTr("Start at login")
                    checked: Settings.startAtLogin
                    onToggled: on => Settings.setStartAtLogin(on)
                }
            }
        }

        Item { Layout.fillHeight: true }

        // The app ID: a tap copies it.
        Text {
            Layout.fillWidth: true
            text: qsTr("App ID, click to copy")
            color: Theme.dimText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
        // In the Tab chain, so that keyboard users can copy it too.
        AbstractButton {
            id: appIdBox
            objectName: "appIdBox"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            onClicked: Settings.copyAppId()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("App ID, click to copy")
            Accessible.description: Settings.appId
            Accessible.onPressAction: clicked()

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            background: GlassBox {
                radius: 14
                showShadow: false
                Rectangle {
                    objectName: "focusRing"
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 17
                    color: "transparent"
                    border.color: Qt.rgba(1, 1, 1, 0.7)
                    border.width: 2
                    visible: appIdBox.visualFocus
                }
            }
            contentItem: Text {
                objectName: "appIdText"
                leftPadding: 14
                rightPadding: 14
                text: Settings.appId
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 16
                minimumPixelSize: 8
                fontSizeMode: Text.HorizontalFit
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        // The links, side by side with equal widths.
        RowLayout {
            objectName: "linksRow"
            Layout.fillWidth: true
            spacing: 8

            LinkButton {
                objectName: "shareButton"
                visible: Settings.shareVisible
                text: qsTr("Share")
                onClicked: Settings.share()
            }
            LinkButton {
                objectName: "siteButton"
                visible: Settings.siteVisible
                text: qsTr("Site")
                onClicked: Settings.openSite()
            }
            LinkButton {
                objectName: "channelButton"
                visible: Settings.channelVisible
                text: qsTr("Channel")
                onClicked: Settings.openChannel()
            }
            LinkButton {
                objectName: "supportButton"
                visible: Settings.supportVisible
                text: qsTr("Support")
                onClicked: Settings.handleSupportLinks()
            }
        }
    }

    SupportDialog {
        id: supportDialog
    }

    Connections {
        target: Settings
        function onSupportDialogRequested() { supportDialog.open() }
    }

    component SettingDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    component LinkButton: Button {
        id: link
        flat: true
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 40
        leftPadding: 4
        rightPadding: 4
        Accessible.onPressAction: link.clicked()
        contentItem: Text {
            text: link.text
            color: Theme.text
            opacity: link.down ? 0.6 : 0.9
            font.family: Theme.fontFamily
            font.pixelSize: 14
            // A long word in a narrow window gets a smaller type first.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        background: Rectangle {
            radius: 12
            color: link.hovered || link.visualFocus ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        }
    }
}
