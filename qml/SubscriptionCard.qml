import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tovra

// The subscription card: until when the subscription is paid, whether it is
// active, a refresh button and the purchase button.
GlassBox {
    id: card
    objectName: "subscriptionCard"
    signal purchaseClicked()
    implicitHeight: column.implicitHeight + 36

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: qsTr("Subscription until")
                color: Theme.dimText
                font.family: Theme.fontFamily
                font.pixelSize: 14
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "subscriptionBadge"
                radius: 10
                implicitWidth: badgeText.implicitWidth + 20
                implicitHeight: badgeText.implicitHeight + 8
                color: Profile.isPurchased ? Qt.rgba(0.30, 0.69, 0.31, 0.18) : Qt.rgba(1, 0.32, 0.32, 0.18)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: Profile.badgeText
                    color: Profile.isPurchased ? "#66D17A" : "#FF5A52"
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.bold: true
                }
                Accessible.role: Accessible.StaticText
                Accessible.name: badgeText.text
            }
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Text {
                objectName: "paidUntilText"
                anchors.verticalCenter: parent.verticalCenter
                text: Profile.purchasedText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 22
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Subscription until") + " " + text
            }
            IconButton {
                objectName: "refreshSubscriptionButton"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 36
                implicitHeight: 36
                iconSource: "qrc:/Tovra/assets/icons/refresh.svg"
                iconSize: 22
                label: qsTr("Refresh")
                onClicked: Profile.refreshSubscription()
            }
        }

        Text {
            Layout.fillWidth: true
            visible: !Profile.isPurchased
            text: qsTr("Paid period is over")
            color: "#FF5A52"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        DialogButton {
            objectName: "purchaseButton"
            Layout.fillWidth: true
            kind: "accent"
            text: qsTr("Purchase")
            onClicked: card.purchaseClicked()
        }
    }
}
