#include "node_tree_view.h"

#include <QPainter>
#include <QScrollBar>

#include "node_tree_model.h"

NodeTreeView::NodeTreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(19);
    setRootIsDecorated(true);
    setAnimated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void NodeTreeView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    nodes_ = qobject_cast<NodeTreeModel*>(model);
}

void NodeTreeView::ExpandEverything() {
    if (!model()) return;
    expandAll();
}

void NodeTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    if (!nodes_) return;
    const int item = NodeTreeModel::ItemOf(index);
    const int depth = nodes_->Depth(item);
    const int indent = indentation();
    // Levels are columns of width indent; the item's own connector is in column
    // depth (the top level is decorated too), its ancestors' lines left of it.
    const int left = rect.right() + 1 - indent * (depth + 1);
    const int midY = rect.top() + rect.height() / 2;
    QPen pen(palette().color(QPalette::Dark));
    pen.setStyle(Qt::DotLine);
    painter->save();
    painter->setPen(pen);
    auto columnX = [&](int level) { return left + level * indent + indent / 2; };
    const QRect visible = viewport()->rect();

    // Own connector: from the parent's line to the item, and down when a later sibling follows.
    const int x = columnX(depth);
    painter->drawLine(x, midY, x + indent / 2, midY);
    painter->drawLine(x, rect.top(), x, nodes_->HasNextSibling(item) ? rect.bottom() : midY);

    // Ancestors' lines continue past this row when the ancestor has a later sibling.
    int ancestor = nodes_->ParentOf(item);
    for (int level = depth - 1; level >= 0 && ancestor >= 0; --level) {
        const int ax = columnX(level);
        if (ax < visible.left() - indent) break;  // further left is off screen
        if (ax <= visible.right() && nodes_->HasNextSibling(ancestor)) painter->drawLine(ax, rect.top(), ax, rect.bottom());
        ancestor = nodes_->ParentOf(ancestor);
    }
    painter->restore();
}
