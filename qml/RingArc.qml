import QtQuick
import QtQuick.Shapes

// One open arc of a power-button ring: a Shape only as big as the arc, which
// turns about the ring's centre. A turning ring then marks just its arcs'
// boxes for repainting rather than its whole square, and a ring at rest is
// not stroked again when another one turns. While turning, the arc is drawn
// once into a texture and each frame only rotates that image: stroking an
// antialiased path on every frame costs far more with the software renderer.
Shape {
    id: arc
    objectName: "ringArc"
    // The ring's centre in the parent's coordinates.
    property real centerX: 0
    property real centerY: 0
    property real radius: 0
    // Degrees, clockwise from three o'clock.
    property real startAngle: 0
    property real sweepAngle: 0
    property real strokeWidth: 1
    property color strokeColor: "white"
    // Degrees turned about the ring's centre.
    property real turn: 0
    // Set while the ring turns; at rest the arc is drawn as a path, crisp.
    property bool turning: false

    // The arc's box around the ring's centre, with room for the stroke and
    // its antialiased edge.
    readonly property rect box: arcBox(radius, startAngle, sweepAngle, strokeWidth / 2 + 1)

    function arcBox(r, start, sweep, margin) {
        const xs = []
        const ys = []
        const add = degrees => {
            const a = degrees * Math.PI / 180
            xs.push(r * Math.cos(a))
            ys.push(r * Math.sin(a))
        }
        add(start)
        add(start + sweep)
        // The arc reaches furthest out where it crosses an axis.
        for (let k = Math.ceil(start / 90); k * 90 <= start + sweep; ++k)
            add(k * 90)
        const left = Math.min(...xs) - margin
        const top = Math.min(...ys) - margin
        return Qt.rect(left, top, Math.max(...xs) + margin - left, Math.max(...ys) + margin - top)
    }

    x: centerX + box.x
    y: centerY + box.y
    width: box.width
    height: box.height
    antialiasing: true
    layer.enabled: turning
    layer.smooth: true
    transform: Rotation { origin.x: -arc.box.x; origin.y: -arc.box.y; angle: arc.turn }

    ShapePath {
        strokeColor: arc.strokeColor
        strokeWidth: arc.strokeWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: -arc.box.x; centerY: -arc.box.y
            radiusX: arc.radius; radiusY: arc.radius
            startAngle: arc.startAngle
            sweepAngle: arc.sweepAngle
        }
    }
}
