import QtQuick
import Tovra

// The page header: the product name followed by a status word, reading as a
// short sentence ("Tovra is working").
Item {
    id: header
    objectName: "headerSection"
    required property string statusText
    implicitHeight: 72
    implicitWidth: row.implicitWidth

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 0
        // Same font and size on both sides, so the baselines line up. The row's
    // texts are read once, as the heading's name.
        Text {
            id: brand
            textFormat: Text.StyledText
            text: "<b>Tov</b>ra&nbsp;"
            color: Theme.brandAmber
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headerFontSize
            Accessible.ignored: true
        }
        ConnectionStatusText {
            id: status
            statusText: header.statusText
            Accessible.ignored: true
        }
    }
    Accessible.role: Accessible.Heading
    Accessible.name: "Tovra " + statusText
}
