import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// The profile screen: the subscription card and, once a configuration has
// loaded, the devices in an area that can always be pulled down to reload
// (by mouse drag or by the wheel past the top; F5 too).
Item {
    id: screen
    objectName: "profileScreen"

    HeaderSection {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        statusText: qsTr("unites")
    }

    ColumnLayout {
        id: content
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 16

        SubscriptionCard {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            onPurchaseClicked: Profile.purchaseDialog.open(screen.Window.width, screen.Window.height)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: Profile.hasConfig

            BusyIndicator {
                objectName: "refreshIndicator"
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(0, -devicesArea.contentY / 2 - height / 2)
                width: 32
                height: 32
                running: Profile.isRefreshing
                visible: Profile.isRefreshing || devicesArea.contentY < -10
                opacity: Profile.isRefreshing ? 1 : Math.min(1, -devicesArea.contentY / Profile.pullThreshold)
            }

            Flickable {
                id: devicesArea
                objectName: "devicesArea"
                anchors.fill: parent
                clip: true
                // Always scrollable, so that a short list can be pulled down too.
                contentHeight: Math.max(section.implicitHeight + 8, height + 1)
                contentWidth: width
                // The last rows can be scrolled above the navigation bar.
                bottomMargin: Shell.navBarVisible ? Theme.navBarClearance : 0
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.DragOverBounds
                onDragEnded: {
                    if (contentY < -Profile.pullThreshold)
                        Profile.refresh()
                }

                WheelHandler {
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    onWheel: event => {
                        if (devicesArea.atYBeginning && event.angleDelta.y > 0)
                            Profile.refresh()
                        event.accepted = false
                    }
                }

                DevicesSection {
                    id: section
                    width: devicesArea.width
                    onAddDeviceClicked: Profile.addDeviceDialog.open()
                    onLoginByCodeClicked: Profile.codeLoginDialog.open()
                    onLoginByEmailClicked: Profile.emailLoginDialog.open()
                }
            }
        }
    }

    Shortcut {
        sequence: "F5"
        enabled: Profile.hasConfig
        onActivated: Profile.refresh()
    }

    RemoveDeviceDialog {}
    AddDeviceDialog {}
    CodeLoginDialog {}
    EmailLoginDialog {}
    PurchaseDialog {}
}
