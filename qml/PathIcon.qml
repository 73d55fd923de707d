import QtQuick
import QtQuick.Shapes

// A small icon drawn from an SVG path on a 24 x 24 grid, in any colour.
Item {
    id: icon
    property string path
    property color color: "white"
    property bool filled: false
    property real strokeWidth: 1.8
    implicitWidth: 16
    implicitHeight: 16

    Shape {
        width: 24
        height: 24
        anchors.centerIn: parent
        scale: Math.min(icon.width, icon.height) / 24
        antialiasing: true
        ShapePath {
            fillColor: icon.filled ? icon.color : "transparent"
            strokeColor: icon.filled ? "transparent" : icon.color
            strokeWidth: icon.filled ? 0 : icon.strokeWidth
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.path }
        }
    }
}
