/*
 * Presents the node tree view to screen readers as one interface for the view and one for each
 * item a reader asks about. Qt obtains the view's interface from MakeInterface, once
 * InstallTreeAccessibility has registered it; readers then walk the items through child, parent
 * and childAt. An item interface stores just its tree and its item number and looks up the rest in
 * the model and view when asked. Those numbers lose their meaning when the model is reset, so the
 * cached interfaces are dropped just before that. The two Notify functions turn changes in the
 * view into accessibility events.
 */
#include "node_tree_accessible.h"

#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <unordered_map>

#include "node_tree_model.h"
#include "node_tree_view.h"

namespace gui {
namespace {

class ItemAccessible;

// Has at most one child, item 0, the root; the other items hang below it. Item interfaces are
// registered with Qt and remembered by id, and this object has them deleted when the model is
// reset or replaced and when it is itself destroyed.
class TreeAccessible : public QAccessibleWidget {
public:
    explicit TreeAccessible(NodeTreeView* view) : QAccessibleWidget(view, QAccessible::Tree) { Follow(); }
    ~TreeAccessible() override {
        // The connected lambdas capture this object, so they are cut off first. The items go next,
        // because each holds a pointer back to this tree.
        Unfollow();
        DropItems();
    }

    NodeTreeView* View() const { return static_cast<NodeTreeView*>(widget()); }
    // Null when the view has no model or one of another class; childCount and Item check for that.
    const NodeTreeModel* Model() const { return qobject_cast<const NodeTreeModel*>(View()->model()); }

    // The interface of an item, made on first use.
    QAccessibleInterface* Item(int item) const;

    // Tells readers that the items below an item came into view or went.
    void ChildrenShown(int item, bool shown) const {
        const NodeTreeModel* model = Model();
        // Covers the direct children and not deeper levels: an item with three children sends
        // three events, a leaf none.
        for (int row = 0; row < model->ChildCount(item); ++row) Announce(Item(model->ChildOf(item, row)), shown);
    }

    int childCount() const override {
        const NodeTreeModel* model = Model();
        return model && model->ItemCount() > 0 ? 1 : 0;
    }
    QAccessibleInterface* child(int index) const override { return index == 0 && childCount() ? Item(0) : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override;
    // Takes screen coordinates and hits an item only on its text, not on the indent or the blank
    // space beside it. The result may lie at any depth, not just be the root;
    // ItemAccessible::childAt builds on that.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = View()->indexAt(at);
        if (!index.isValid() || !View()->TextRect(index).contains(at)) return nullptr;
        return Item(NodeTreeModel::ItemOf(index));
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = View()->currentIndex();
        return View()->hasFocus() && current.isValid() ? Item(NodeTreeModel::ItemOf(current)) : nullptr;
    }

private:
    // A child shown or gone: Qt's bridge tells readers of a change among
    // the parent's children.
    static void Announce(QAccessibleInterface* child, bool shown) {
        // Item returns null for a number out of range, and without an active reader there is
        // nobody to tell.
        if (!child || !QAccessible::isActive()) return;
        QAccessibleEvent event(child, shown ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&event);
    }

    // A rebuilt model numbers its items anew: the old interfaces go, and
    // readers hear that the tree's one child changed.
    void Follow() {
        const QAbstractItemModel* model = View()->model();
        if (!model) return;
        model_ = model;
        // At this signal the model still has its old items, so the old root can be announced as
        // gone before its interface is deleted. After modelReset the cache is empty, and Item(0)
        // makes a fresh interface for the new root.
        connections_[0] = QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, View(), [this] {
            if (childCount()) Announce(Item(0), false);
            DropItems();
        });
        connections_[1] = QObject::connect(model, &QAbstractItemModel::modelReset, View(), [this] {
            if (childCount()) Announce(Item(0), true);
        });
    }
    void Unfollow() {
        // Disconnecting a connection that was never made does nothing, so this also works when
        // Follow found no model.
        for (QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        model_ = nullptr;
    }
    void DropItems() {
        // Readers holding an item learn that it is gone.
        for (const auto& [item, id] : items_) QAccessible::deleteAccessibleInterface(id);
        items_.clear();
    }

    // Item number to Qt's id for its interface; mutable because the const Item fills it on demand.
    mutable std::unordered_map<int, QAccessible::Id> items_;
    // The model the connections belong to, used just to notice that the view has been given
    // another one.
    const QAbstractItemModel* model_ = nullptr;
    QMetaObject::Connection connections_[2];
};

// Keeps no copy of text, position or state, so its answers follow the view without being updated.
// Qt deletes it by its id, through DropItems.
class ItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ItemAccessible(const TreeAccessible* tree, int item) : tree_(tree), item_(item) {}

    int ItemNumber() const { return item_; }

    bool isValid() const override {
        const NodeTreeModel* model = tree_->Model();
        return model && item_ < model->ItemCount();
    }
    // There is no QObject behind an item, so Qt cannot look the interface up by object; that is
    // why Item registers it and keeps the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return tree_->window(); }

    QAccessibleInterface* parent() const override {
        const int parent = tree_->Model()->ParentOf(item_);
        // The root has a negative parent number, and its parent is the tree interface itself.
        return parent < 0 ? const_cast<TreeAccessible*>(tree_) : tree_->Item(parent);
    }
    // A collapsed item reports no children, so a reader walking down meets the same items that the
    // view shows.
    int childCount() const override { return Expanded() ? tree_->Model()->ChildCount(item_) : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return tree_->Item(tree_->Model()->ChildOf(item_, index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const ItemAccessible*>(child);
        // Turns away interfaces of another kind, of another tree or with a number out of range,
        // and reports nothing below a collapsed item.
        if (!item || item->tree_ != tree_ || !item->isValid() || childCount() == 0) return -1;
        // The row is the same number that child() accepts, so the two are inverses.
        return tree_->Model()->ParentOf(item->item_) == item_ ? tree_->Model()->RowOf(item->item_) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* at = tree_->childAt(x, y);
        // The tree returns the item under the point at whatever depth; a grandchild's parent is
        // not this item, so it gives null here. Comparing pointers works because Item returns the
        // same interface for a number as long as it is cached.
        return at && at->parent() == this ? at : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return tree_->Model()->TextOf(item_);
        // What a reader can say of the level, counted from 1 at the root.
        if (t == QAccessible::Description) return QStringLiteral("level %1").arg(tree_->Model()->Depth(item_) + 1);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const NodeTreeView* view = tree_->View();
        const QRect inView = view->TextRect(Index());
        // Without a text rectangle there is no place on the screen to report; mapping an empty one
        // would give a misleading position.
        if (inView.isEmpty()) return {};
        return QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override {
        const NodeTreeView* view = tree_->View();
        const QModelIndex index = Index();
        QAccessible::State state;
        state.focusable = true;
        state.selectable = true;
        state.selected = view->selectionModel() && view->selectionModel()->isSelected(index);
        state.focused = view->hasFocus() && view->currentIndex() == index;
        // A leaf gets none of these three flags, so a reader does not call it collapsed.
        if (tree_->Model()->ChildCount(item_) > 0) {
            state.expandable = true;
            state.expanded = Expanded();
            state.collapsed = !state.expanded;
        }
        const QRect row = view->visualRect(index);
        if (row.isEmpty()) {
            state.invisible = true;  // under a collapsed item
        } else if (!view->viewport()->rect().intersects(view->TextRect(index))) {
            state.offscreen = true;  // scrolled out of view
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The caller gets a void pointer and treats it as the action interface. With two base
        // classes that part has its own address, so the cast must come before the conversion to
        // void.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        QStringList names{setFocusAction()};
        if (Togglable()) names << toggleAction();
        return names;
    }
    // Names other than the two offered are ignored. Togglable is asked again because the tree may
    // have changed since the reader fetched the names.
    void doAction(const QString& name) override {
        NodeTreeView* view = tree_->View();
        if (name == setFocusAction()) {
            view->setFocus(Qt::OtherFocusReason);
            // ClearAndSelect makes this item both the current one and the sole selected one, so
            // the state then reports it as focused and selected.
            view->selectionModel()->setCurrentIndex(Index(), QItemSelectionModel::ClearAndSelect);
            view->scrollTo(Index());
        } else if (name == toggleAction() && Togglable()) {
            view->setExpanded(Index(), !view->isExpanded(Index()));
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Looked up afresh each time, since a plain QModelIndex must not be kept across changes of the
    // model.
    QModelIndex Index() const { return tree_->Model()->IndexOf(item_); }
    // A flat list shows every item expanded and collapses none.
    bool Togglable() const { return !tree_->Model()->Flat() && tree_->Model()->ChildCount(item_) > 0; }
    // False for a leaf even in a flat list. For an item with children, a flat model decides alone
    // and the view's own expansion state is not asked.
    bool Expanded() const {
        const NodeTreeModel* model = tree_->Model();
        if (model->ChildCount(item_) == 0) return false;
        return model->Flat() || tree_->View()->isExpanded(Index());
    }

    // Not owned; the tree deletes its items in its destructor, so this pointer stays good for the
    // item's lifetime.
    const TreeAccessible* tree_;
    int item_;
};

// Checks the range, then that the cache belongs to the view's current model, then the cache
// itself. The lookup has to follow the model check, because DropItems empties the map.
QAccessibleInterface* TreeAccessible::Item(int item) const {
    const NodeTreeModel* model = Model();
    if (!model || item < 0 || item >= model->ItemCount()) return nullptr;
    if (model != model_) {  // a model set after this interface was made
        auto* self = const_cast<TreeAccessible*>(this);
        self->Unfollow();
        self->DropItems();
        self->Follow();
    }
    const auto found = items_.find(item);
    if (found != items_.end()) return QAccessible::accessibleInterface(found->second);
    auto* made = new ItemAccessible(this, item);
    // Registering hands the interface to Qt, which keeps it until it is deleted by id; later calls
    // get the same pointer back through that id.
    items_.emplace(item, QAccessible::registerAccessibleInterface(made));
    return made;
}

int TreeAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* item = dynamic_cast<const ItemAccessible*>(child);
    return item && item->ItemNumber() == 0 && childCount() ? 0 : -1;
}

// Qt offers the object's class name and then its base classes' names; null leaves the object to
// other factories and to Qt's own.
QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("NodeTreeView")) return nullptr;
    auto* view = qobject_cast<NodeTreeView*>(object);
    return view ? new TreeAccessible(view) : nullptr;
}

}  // namespace

// Call it before Qt is first asked for the view's interface. Qt caches what it finds then, and the
// casts in the Notify functions would fail on an interface of another class, leaving them silent.
void InstallTreeAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&MakeInterface);
}

void NotifyTreeItemToggled(NodeTreeView* view, const QModelIndex& index, bool expanded) {
    if (!QAccessible::isActive() || !index.isValid()) return;
    // (Qt's bridge passes no change of the expanded state itself on; a
    // reader asks for it again when the item's children change.)
    if (auto* tree = dynamic_cast<TreeAccessible*>(QAccessible::queryAccessibleInterface(view)))
        tree->ChildrenShown(NodeTreeModel::ItemOf(index), expanded);
}

// Sends the given event for a single item and makes its interface if no reader has asked for it
// yet. Without an active reader, a valid index or an interface of this kind it does nothing.
void NotifyTreeItem(NodeTreeView* view, const QModelIndex& index, QAccessible::Event event) {
    if (!QAccessible::isActive() || !index.isValid()) return;
    auto* tree = dynamic_cast<TreeAccessible*>(QAccessible::queryAccessibleInterface(view));
    QAccessibleInterface* item = tree ? tree->Item(NodeTreeModel::ItemOf(index)) : nullptr;
    if (!item) return;
    QAccessibleEvent notice(item, event);
    QAccessible::updateAccessibility(&notice);
}

}  // namespace gui
