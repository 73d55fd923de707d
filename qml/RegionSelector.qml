import QtQuick
import QtQuick.Controls.Basic
import Tovra

// The region pill: the current region's flag (the sparkle for automatic
// choice), its name and a chevron, tinted with the flag's colours. A tap, or
// Enter or Space while it has focus, opens the menu of regions over it.
AbstractButton {
    id: pill
    objectName: "regionSelector"
    implicitWidth: 184
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    // The same text in both languages.
    readonly property string tooltipText: "Select region"
    ToolTip.visible: hovered && !menu.visible
    ToolTip.delay: 600
    ToolTip.text: tooltipText
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: Regions.label
    Accessible.description: tooltipText

    onClicked: menu.open()
    Accessible.onPressAction: menu.open()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            menu.open()
            event.accepted = true
        }
    }

    background: Item {
        GlassShadow {
            anchors.fill: parent
            radius: height / 2
        }
        Rectangle {
            objectName: "regionPillBackground"
            anchors.fill: parent
            radius: height / 2
            border.color: GlassFrame.borderColor
            border.width: GlassFrame.borderWidth
            gradient: Gradient {
                GradientStop { position: 0.0; color: Regions.gradientTop }
                GradientStop { position: 0.5; color: Regions.gradientMiddle }
                GradientStop { position: 1.0; color: Regions.gradientBottom }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.5)
            border.width: 2
            visible: pill.visualFocus
        }
    }

    // The flag, name and chevron sit centred as one group; a long name is
    // elided so that the group never leaves the pill.
    Item {
        anchors.fill: parent
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8

            Item {
                id: leading
                width: Regions.isAuto ? 15 : leadingFlag.implicitWidth
                height: 15
                anchors.verticalCenter: parent.verticalCenter
                PathIcon {
                    anchors.fill: parent
                    visible: Regions.isAuto
                    path: Icons.sparkle
                    filled: true
                    color: Theme.accent
                }
                RegionFlag {
                    id: leadingFlag
                    anchors.fill: parent
                    visible: !Regions.isAuto
                    source: Regions.flagUrl
                    iconSize: 15
                }
            }
            Text {
                objectName: "regionLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, pill.width - 28 - leading.width - chevron.width - 2 * row.spacing)
                text: Regions.label
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            PathIcon {
                id: chevron
                objectName: "regionChevron"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                path: Icons.unfold
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    RegionMenu {
        id: menu
    }
}
