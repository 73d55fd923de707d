/*
 * Gives Qt Quick items that declare the accessibleDisabled property an accessibility interface
 * able to report them as disabled. Once installed, the factory is asked for an interface when
 * QAccessible needs one for an object. A matching item gets an interface, which reads its answers
 * live from the item and its attached Accessible object, and a watcher, which turns the property's
 * notify signal into a state-change event. The two share only the item: the event announces that
 * something changed, and the new value is read through state().
 */
#include "accessibledisabledstate.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

constexpr char disabledProperty[] = "accessibleDisabled";

// The object behind QML's `Accessible.` properties of an item: Qt makes it a
// child of the item.
QObject *accessibleAttached(const QObject *item)
{
    // The attached type is private to Qt Quick, so it is recognised by its exact class name. An
    // item that uses no Accessible properties gives null, and callers have to allow for that.
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

bool isDisabled(const QQuickItem *item)
{
    return item->property(disabledProperty).toBool();
}

// Keeps no copy of the item's data, so nothing here has to be refreshed when the item changes.
class DisableableItem : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    explicit DisableableItem(QQuickItem *item)
        : QAccessibleObject(item)
    {
    }

    // The unchecked cast relies on the constructor, which accepts nothing but a QQuickItem.
    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    // The nearest ancestor that assistive technology sees, as Qt's own items
    // report it (items without Accessible properties are skipped).
    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = item()->window();
        QQuickItem *content = window ? window->contentItem() : nullptr;
        QQuickItem *ancestor = item()->parentItem();
        // Stops at the window's content item, at an ancestor with Accessible properties, or at the
        // top of the tree. For a button in a plain Row directly under the content item, the Row is
        // skipped and the window's interface becomes the parent. An item without a window has no
        // content item to meet, so it may end with null.
        while (ancestor && ancestor != content && !accessibleAttached(ancestor))
            ancestor = ancestor->parentItem();
        if (!ancestor)
            return nullptr;
        if (ancestor == content)
            return QAccessible::queryAccessibleInterface(window);
        return QAccessible::queryAccessibleInterface(ancestor);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QRect rect() const override
    {
        QQuickWindow *window = item()->window();
        if (!window || !item()->isVisible())
            return {};
        // Position and size are rounded separately. An item at scene (10.4, 20.6) sized 99.5 x 30,
        // in a window whose content starts at global (100, 200), gives the point (110, 221) and
        // the size 100 x 30.
        const QRectF scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
        return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    QString text(QAccessible::Text kind) const override
    {
        const QObject *attached = accessibleAttached(item());
        if (!attached)
            return {};
        if (kind == QAccessible::Name)
            return attached->property("name").toString();
        if (kind == QAccessible::Description)
            return attached->property("description").toString();
        return {};
    }

    QAccessible::Role role() const override
    {
        const QObject *attached = accessibleAttached(item());
        bool ok = false;
        // A missing attached object, a value that does not convert to a number and NoRole all fall
        // back to Button, so the item is never announced without a role.
        const int role = attached ? attached->property("role").toInt(&ok) : 0;
        return ok && role != QAccessible::NoRole ? QAccessible::Role(role) : QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.disabled = isDisabled(item());
        const QQuickWindow *window = item()->window();
        // Opacity is compared fuzzily, so a fade that ends a rounding error above zero still
        // counts as invisible. Only the item's own opacity is looked at, not that of its
        // ancestors.
        state.invisible = !window || !window->isVisible() || !item()->isVisible() || qFuzzyIsNull(item()->opacity());
        state.focusable = item()->activeFocusOnTab();
        state.focused = item()->hasActiveFocus();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as void*, so the cast to the action base must happen here: that base
        // lies at another address than the object's first base, and returning plain `this` would
        // give callers a wrong pointer.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    // Press runs the item's `Accessible.onPressAction`, which decides whether
    // a press counts while it is disabled.
    void doAction(const QString &name) override
    {
        // The disabled state is not tested here. The signal is invoked by name on the attached
        // object; without one, a press does nothing.
        if (name == pressAction()) {
            if (QObject *attached = accessibleAttached(item()))
                QMetaObject::invokeMethod(attached, "pressAction");
        } else if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
        }
    }
};

// Tells assistive technology when the item's disabled state changes.
class DisabledStateWatcher : public QObject
{
    Q_OBJECT

public:
    // Being a child of the item, the watcher is deleted with it, so m_item needs no null check.
    explicit DisabledStateWatcher(QQuickItem *item)
        : QObject(item)
        , m_item(item)
    {
        const QMetaObject *type = item->metaObject();
        // Relies on the factory having checked that the property exists. The lookup by name is
        // needed because the property is declared in QML and has no C++ signal to connect to.
        const QMetaProperty property = type->property(type->indexOfProperty(disabledProperty));
        // A property without a notify signal gets no connection: its state can still be read, but
        // no change is announced.
        if (property.hasNotifySignal())
            connect(item, property.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("notifyChange()")));
    }

private Q_SLOTS:
    void notifyChange()
    {
        if (!QAccessible::isActive())
            return;
        QAccessible::State changes;
        // The flag marks which state changed, not its new value, so it is true also when the item
        // becomes enabled again.
        changes.disabled = true;
        QAccessibleStateChangeEvent event(m_item, changes);
        QAccessible::updateAccessibility(&event);
    }

private:
    QQuickItem *m_item;
};

QAccessibleInterface *disableableItemFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    // Returning null lets QAccessible go on to the other factories, so items without the property
    // keep Qt's own interface.
    if (!item || item->metaObject()->indexOfProperty(disabledProperty) < 0)
        return nullptr;
    new DisabledStateWatcher(item);
    return new DisableableItem(item);
}

} // namespace

void installAccessibleDisabledState()
{
    // Factories installed last are asked first, so this one comes before
    // Qt Quick's own (installed when its library loads).
    QAccessible::installFactory(disableableItemFactory);
}

#include "accessibledisabledstate.moc"
