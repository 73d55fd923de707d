import QtQuick
import Tovra

// The small flag of a region (3:2, slightly rounded), or the dimmed globe
// when the region has no known country.
Item {
    id: flag
    property url source
    property real iconSize: 16
    readonly property bool hasFlag: String(source).length > 0
    implicitWidth: hasFlag ? Math.round(iconSize * 1.5) : iconSize
    implicitHeight: iconSize

    FlagImage {
        anchors.fill: parent
        visible: flag.hasFlag
        source: flag.source
        radius: 2
    }
    PathIcon {
        anchors.fill: parent
        visible: !flag.hasFlag
        path: Icons.globe
        color: Qt.rgba(1, 1, 1, 0.7)
        strokeWidth: 1.6
    }
}
