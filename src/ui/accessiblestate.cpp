/*
 * Gives Qt Quick items that declare accessibleDisabled or accessibleModal an accessibility
 * interface that reports those states along with the item's accessible children. The installed
 * factory creates two objects for such an item: an interface that answers queries from the item's
 * present properties, and a watcher that sends a state-change event when either property notifies.
 * An event names only the state that changed; its value is fetched afterwards through state(). The
 * tree is computed on demand in both directions, skipping items without Accessible properties, so
 * that parent and child answers agree.
 */
#include "accessiblestate.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

constexpr char disabledProperty[] = "accessibleDisabled";
constexpr char modalProperty[] = "accessibleModal";

// The object behind QML's `Accessible.` properties of an item: Qt makes it a
// child of the item.
QObject *accessibleAttached(const QObject *item)
{
    // Compares class names because Qt keeps the attached type private. Null means the item uses no
    // Accessible properties, which is also how the tree walks below decide to skip an item.
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

// The items below `item` that assistive technology sees, in Qt's order: an
// item without Accessible properties is skipped for its own children.
void accessibleChildren(const QQuickItem *item, QList<QQuickItem *> &found)
{
    // The descent ends at an accessible item, since whatever lies below it belongs to its own
    // interface. For a dialog holding a label and a plain Column with two buttons, all three
    // accessible, the result is the label and both buttons, without the Column.
    for (QQuickItem *child : item->childItems()) {
        if (accessibleAttached(child))
            found.append(child);
        else
            accessibleChildren(child, found);
    }
}

QList<QQuickItem *> accessibleChildren(const QQuickItem *item)
{
    QList<QQuickItem *> found;
    accessibleChildren(item, found);
    return found;
}

// Serves containers such as dialogs as well as single controls. It caches nothing, so children
// added or removed later show up in the next query.
class ItemWithState : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    explicit ItemWithState(QQuickItem *item)
        : QAccessibleObject(item)
    {
    }

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    // The nearest ancestor that assistive technology sees, as Qt's own items
    // report it (items without Accessible properties are skipped).
    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = item()->window();
        QQuickItem *content = window ? window->contentItem() : nullptr;
        QQuickItem *ancestor = item()->parentItem();
        // Mirrors accessibleChildren: the items skipped on the way down are skipped on the way up.
        // If one walk is changed, the other must follow, or a child could name a parent that does
        // not list it.
        while (ancestor && ancestor != content && !accessibleAttached(ancestor))
            ancestor = ancestor->parentItem();
        if (!ancestor)
            return nullptr;
        // The content item stands for the window itself, so the window's interface is the parent
        // here.
        if (ancestor == content)
            return QAccessible::queryAccessibleInterface(window);
        return QAccessible::queryAccessibleInterface(ancestor);
    }
    int childCount() const override { return int(accessibleChildren(item()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        // The list is rebuilt for each call, so an index holds only while the item tree stays the
        // same. With three children, 0 to 2 are valid, and -1 or 3 gives null.
        const QList<QQuickItem *> children = accessibleChildren(item());
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An interface whose object is not a Quick item casts to null, which is never in the list,
        // so the answer is -1, as for an item that is not a child.
        return child ? int(accessibleChildren(item()).indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
    }

    QRect rect() const override
    {
        QQuickWindow *window = item()->window();
        // An item that is hidden or in no window has no place on screen and reports an empty
        // rectangle.
        if (!window || !item()->isVisible())
            return {};
        // Maps through the scene so that the ancestors' offsets and scaling count. A 40 x 20 item
        // at (5, 5) inside a parent at (50, 10) scaled by 2 covers scene (60, 20) with size 80 x
        // 40.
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
        // The ok flag tells a real number from a failed conversion. Button is the fallback for
        // that, for NoRole and for a missing attached object.
        const int role = attached ? attached->property("role").toInt(&ok) : 0;
        return ok && role != QAccessible::NoRole ? QAccessible::Role(role) : QAccessible::Button;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // An item may declare just one of the two properties; the other then reads as an invalid
        // variant, which converts to false.
        state.disabled = item()->property(disabledProperty).toBool();
        state.modal = item()->property(modalProperty).toBool();
        const QQuickWindow *window = item()->window();
        // Checks the window too, because an item can count as visible while its window is hidden.
        // An opacity of practically zero also counts as invisible.
        state.invisible = !window || !window->isVisible() || !item()->isVisible() || qFuzzyIsNull(item()->opacity());
        state.focusable = item()->activeFocusOnTab();
        state.focused = item()->hasActiveFocus();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast adjusts the pointer to the action base before its type is lost in void*; other
        // interface types are declined with null.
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
        // Names other than the two listed in actionNames() are ignored.
        if (name == pressAction()) {
            if (QObject *attached = accessibleAttached(item()))
                QMetaObject::invokeMethod(attached, "pressAction");
        } else if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
        }
    }
};

// Tells assistive technology when the item's disabled or modal state changes.
class StateWatcher : public QObject
{
    Q_OBJECT

public:
    // The item owns the watcher, so both end together and m_item stays valid for the watcher's
    // lifetime.
    explicit StateWatcher(QQuickItem *item)
        : QObject(item)
        , m_item(item)
    {
        watch(disabledProperty, "disabledChanged()");
        watch(modalProperty, "modalChanged()");
    }

private Q_SLOTS:
    void disabledChanged()
    {
        // Only the changed bit is set, whichever way the state went: true to false is announced in
        // the same way as false to true.
        QAccessible::State changes;
        changes.disabled = true;
        tell(changes);
    }
    void modalChanged()
    {
        QAccessible::State changes;
        changes.modal = true;
        tell(changes);
    }

private:
    void watch(const char *name, const char *slot)
    {
        const QMetaObject *type = m_item->metaObject();
        const int index = type->indexOfProperty(name);
        // The index test is needed because the factory accepts an item with either property, so
        // one of the two lookups may give -1. The slot is found by its signature text, so renaming
        // a slot means changing the strings in the constructor as well.
        if (index >= 0 && type->property(index).hasNotifySignal())
            connect(m_item, type->property(index).notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot(slot)));
    }
    void tell(const QAccessible::State &changes)
    {
        // Without active assistive technology nobody receives events, so none is built.
        if (!QAccessible::isActive())
            return;
        QAccessibleStateChangeEvent event(m_item, changes);
        QAccessible::updateAccessibility(&event);
    }

    QQuickItem *m_item;
};

QAccessibleInterface *itemWithStateFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    // Either property is enough. Other objects get null, which passes them on to the remaining
    // factories.
    if (!item || (item->metaObject()->indexOfProperty(disabledProperty) < 0 && item->metaObject()->indexOfProperty(modalProperty) < 0))
        return nullptr;
    // Nothing keeps this pointer because the item, as parent, deletes the watcher.
    new StateWatcher(item);
    return new ItemWithState(item);
}

} // namespace

void installAccessibleStates()
{
    // Factories installed last are asked first, so this one comes before
    // Qt Quick's own (installed when its library loads).
    QAccessible::installFactory(itemWithStateFactory);
}

#include "accessiblestate.moc"
