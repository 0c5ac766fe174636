#pragma once
// The tree view as assistive technology reads it: a tree whose items nest as
// the nodes do (the root's item the tree's one child, each item's children
// its child items), each item with its text as its name, its level, its
// expanded or collapsed state, selection and focus, and the rectangle where
// its text is drawn. Qt's own interface for a tree view offers the rows as
// one list of cells with the view's full-width row rectangles, which says
// nothing of the levels.
//
// Item interfaces are made when a reader asks for them and dropped when the
// model is rebuilt, so a tree of a million levels costs what is read of it.
#include <QAccessible>
#include <QModelIndex>

class NodeTreeView;

namespace gui {

// Makes the accessible interface of every NodeTreeView the one above.
void InstallTreeAccessibility();

// Tells assistive technology that an item changed (Focus, SelectionAdd,
// SelectionRemove), or that an item was expanded or collapsed; does nothing
// while no reader listens.
void NotifyTreeItem(NodeTreeView* view, const QModelIndex& index, QAccessible::Event event);
void NotifyTreeItemToggled(NodeTreeView* view, const QModelIndex& index, bool expanded);

}  // namespace gui
