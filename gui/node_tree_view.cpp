#include "node_tree_view.h"

#include <QHeaderView>
#include <QPainter>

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
    setTextElideMode(Qt::ElideNone);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
}

void NodeTreeView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    nodes_ = qobject_cast<NodeTreeModel*>(model);
}

void NodeTreeView::ShowAllExpanded() {
    if (!nodes_) return;
    if (!nodes_->Flat()) expandAll();  // nesting is shallow here: Qt's layout is cheap
    const int textWidth = fontMetrics().horizontalAdvance(nodes_->LongestText());
    const int needed = (nodes_->MaxDepth() + 2) * indentation() + textWidth + 8;
    header()->resizeSection(0, std::max(needed, viewport()->width()));
}

void NodeTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!nodes_ || !nodes_->Flat()) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    // A flat row: shift it right by its depth; drawBranches then draws the
    // ancestors' lines to the left of the shifted origin.
    const int shift = nodes_->Depth(NodeTreeModel::ItemOf(index)) * indentation();
    painter->save();
    painter->translate(shift, 0);
    QTreeView::drawRow(painter, option, index);
    painter->restore();
}

void NodeTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    if (!nodes_) return;
    const int item = NodeTreeModel::ItemOf(index);
    const int depth = nodes_->Depth(item);
    const int indent = indentation();
    // Levels are columns of width indent ending at the item; the top level is
    // decorated too. In a flat row the rect holds only the item's own column.
    const int left = rect.right() + 1 - indent * (depth + 1);
    const int midY = rect.top() + rect.height() / 2;
    QPen pen(palette().color(QPalette::Dark));
    pen.setStyle(Qt::DotLine);
    painter->save();
    painter->setPen(pen);
    auto columnX = [&](int level) { return left + level * indent + indent / 2; };
    const QRect visible = painter->transform().inverted().mapRect(viewport()->rect());

    // Own connector: from the parent's line to the item, and down when a later sibling follows.
    const int x = columnX(depth);
    painter->drawLine(x, midY, x + indent / 2, midY);
    painter->drawLine(x, rect.top(), x, nodes_->HasNextSibling(item) ? rect.bottom() : midY);

    // Ancestors' lines go on past this row when the ancestor has a later sibling.
    int ancestor = nodes_->ParentOf(item);
    for (int level = depth - 1; level >= 0 && ancestor >= 0; --level) {
        const int ax = columnX(level);
        if (ax < visible.left() - indent) break;  // the rest is off screen to the left
        if (ax <= visible.right() && nodes_->HasNextSibling(ancestor))
            painter->drawLine(ax, rect.top(), ax, rect.bottom());
        ancestor = nodes_->ParentOf(ancestor);
    }
    painter->restore();
}
