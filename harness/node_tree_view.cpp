#include "node_tree_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "controls.h"
#include "node_tree_accessible.h"
#include "node_tree_model.h"

namespace {
constexpr int kIndent = 19;  // px per level
constexpr int kTextPad = 2;  // between the connector's column and the text
}  // namespace

NodeTreeView::NodeTreeView(QWidget* parent) : QTreeView(parent) {
    gui::InstallTreeAccessibility();
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(kIndent);
    setRootIsDecorated(true);
    // No buttons, and none of Qt's own toggles: the user collapses and
    // expands an item of a nested tree by this view's double click, Left and
    // Right, "-", "+" and "*". "Make Tree" expands every item again. A flat
    // list has nothing to collapse.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    // The one column is as wide as the viewport; see the header comment.
    header()->setStretchLastSection(true);
    // Qt sets the horizontal range for its column in more places than
    // updateGeometries: put this view's range back whenever it does.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { UpdateHorizontalRange(); });
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { gui::NotifyTreeItemToggled(this, index, true); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { gui::NotifyTreeItemToggled(this, index, false); });
}

void NodeTreeView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    nodes_ = qobject_cast<NodeTreeModel*>(model);
}

void NodeTreeView::ShowAllExpanded() {
    if (!nodes_) return;
    if (!nodes_->Flat()) expandAll();  // nesting is shallow here: Qt's layout is cheap
    contentWidth_ = nodes_->ItemCount() == 0 ? 0
                                             : (nodes_->MaxDepth() + 1) * kIndent + kTextPad +
                                                   fontMetrics().horizontalAdvance(nodes_->LongestText()) + kIndent;
    UpdateHorizontalRange();
    // A new tree starts at its root, top left.
    setCurrentIndex(QModelIndex());
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

int NodeTreeView::Offset() const { return horizontalScrollBar()->value(); }

int NodeTreeView::TextLeft(const QModelIndex& index) const {
    if (!nodes_ || !index.isValid()) return 0;
    return (nodes_->Depth(NodeTreeModel::ItemOf(index)) + 1) * kIndent + kTextPad;
}

void NodeTreeView::UpdateHorizontalRange() {
    QScrollBar* bar = horizontalScrollBar();
    const int width = viewport()->width();
    const int maximum = std::max(0, contentWidth_ - width);
    if (bar->minimum() != 0 || bar->maximum() != maximum) bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, width));
    bar->setSingleStep(kIndent);
}

void NodeTreeView::updateGeometries() {
    QTreeView::updateGeometries();  // sets the bar for the one column: replace that
    UpdateHorizontalRange();
}

void NodeTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    UpdateHorizontalRange();
}

void NodeTreeView::scrollContentsBy(int dx, int dy) {
    // The header stays at offset 0: the drawing moves instead. A focus frame
    // round the viewport stays where it is.
    if (dx != 0 || (hasFocus() && !currentIndex().isValid())) viewport()->update();
    if (dy != 0) QTreeView::scrollContentsBy(0, dy);
}

void NodeTreeView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int keep = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);  // rows; it would also move the column
    int offset = keep;
    if (index.isValid() && nodes_) {
        // Show the item's connector and the start of its text.
        const int width = viewport()->width();
        const int left = TextLeft(index) - kIndent;
        const int textWidth =
            std::min(fontMetrics().horizontalAdvance(index.data().toString()) + 2 * kIndent, width - kIndent);
        if (left < offset || left + textWidth > offset + width) offset = left - std::max(0, (width - textWidth) / 4);
    }
    horizontalScrollBar()->setValue(offset);
}

QRect NodeTreeView::TextRectAt(const QModelIndex& index, int top, int height, const QFontMetrics& metrics) const {
    const int textLeft = TextLeft(index) - Offset();
    return QRect(textLeft - 2, top, metrics.horizontalAdvance(index.data().toString()) + 4, height);
}

QRect NodeTreeView::TextRect(const QModelIndex& index) const {
    const QRect row = index.isValid() ? QTreeView::visualRect(index) : QRect();
    return row.height() > 0 ? TextRectAt(index, row.top(), row.height(), fontMetrics()) : QRect();
}

QRect NodeTreeView::visualRect(const QModelIndex& index) const {
    QRect rect = QTreeView::visualRect(index);
    if (rect.height() > 0) {
        rect.setLeft(0);
        rect.setWidth(viewport()->width());
    }
    return rect;
}

QModelIndex NodeTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    if (nodes_ && nodes_->ItemCount() > 0 && (action == MoveHome || action == MoveEnd)) {
        if (action == MoveHome) return model()->index(0, 0);
        if (nodes_->Flat()) return model()->index(nodes_->ItemCount() - 1, 0);
        // The last item in view depth first: the last child of the last
        // child ..., down to a collapsed item.
        QModelIndex last = model()->index(0, 0);
        for (int n = model()->rowCount(last); n > 0 && isExpanded(last); n = model()->rowCount(last))
            last = model()->index(n - 1, 0, last);
        return last;
    }
    if (!nodes_ || !current.isValid() || (action != MoveLeft && action != MoveRight))
        return QTreeView::moveCursor(action, modifiers);
    // Left collapses an expanded item, else goes to the parent; Right expands
    // a collapsed item, else goes to the first child.
    const int item = NodeTreeModel::ItemOf(current);
    if (!nodes_->Flat()) {
        const bool hasChildren = model()->rowCount(current) > 0;
        if (hasChildren && isExpanded(current) == (action == MoveLeft)) {
            setExpanded(current, action == MoveRight);
            return current;
        }
        if (action == MoveRight) return hasChildren ? model()->index(0, 0, current) : current;
        return current.parent().isValid() ? current.parent() : current;
    }
    if (action == MoveLeft) {
        const int parentItem = nodes_->ParentOf(item);
        return parentItem < 0 ? current : model()->index(parentItem, 0);
    }
    const bool hasChild = item + 1 < nodes_->ItemCount() && nodes_->Depth(item + 1) == nodes_->Depth(item) + 1;
    return hasChild ? model()->index(item + 1, 0) : current;
}

void NodeTreeView::keyPressEvent(QKeyEvent* event) {
    // "-" collapses the current item, "+" expands it and "*" expands it with
    // every item below it; none of them looks for an item by its text (Qt's
    // view would go on to the next "+" or "-" item). In a flat list they have
    // nothing to collapse or expand.
    if (event->key() == Qt::Key_Minus || event->key() == Qt::Key_Plus || event->key() == Qt::Key_Asterisk) {
        const QModelIndex current = currentIndex();
        if (!nodes_ || nodes_->Flat() || !current.isValid() || model()->rowCount(current) == 0) {
            event->ignore();
            return;
        }
        if (event->key() == Qt::Key_Minus) {
            collapse(current);
        } else if (event->key() == Qt::Key_Plus) {
            expand(current);
        } else {
            std::vector<QModelIndex> below{current};  // no recursion per level
            while (!below.empty()) {
                const QModelIndex index = below.back();
                below.pop_back();
                expand(index);
                for (int row = model()->rowCount(index) - 1; row >= 0; --row) {
                    const QModelIndex child = model()->index(row, 0, index);
                    if (model()->rowCount(child) > 0) below.push_back(child);
                }
            }
        }
        event->accept();
        return;
    }
    // Without a current item Qt moves to the first item whatever the key:
    // start from the root instead, so that End goes to the end.
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0) setCurrentIndex(model()->index(0, 0));
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        // Qt's own handling drops a deep nested target; go there directly.
        const QModelIndex target = moveCursor(event->key() == Qt::Key_Home ? MoveHome : MoveEnd, event->modifiers());
        if (target.isValid()) {
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
            scrollTo(target);
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// A click anywhere on a row selects its item and collapses nothing: there
// are no buttons (Qt takes the connector's column of an item with children
// for one, toggling it on a click and selecting nothing). A double click
// anywhere on a row of a nested tree collapses or expands its item.
void NodeTreeView::mousePressEvent(QMouseEvent* event) { QAbstractItemView::mousePressEvent(event); }

void NodeTreeView::mouseReleaseEvent(QMouseEvent* event) { QAbstractItemView::mouseReleaseEvent(event); }

void NodeTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPersistentModelIndex index = indexAt(event->position().toPoint());
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid() && nodes_ && !nodes_->Flat() &&
        model()->rowCount(index) > 0)
        setExpanded(index, !isExpanded(index));
}

void NodeTreeView::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    gui::NotifyTreeItem(this, currentIndex(), QAccessible::Focus);
    viewport()->update();
}

void NodeTreeView::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void NodeTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);  // QTreeView's would name a cell by its row
    if (hasFocus()) gui::NotifyTreeItem(this, current, QAccessible::Focus);
}

void NodeTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    for (const QModelIndex& index : deselected.indexes()) gui::NotifyTreeItem(this, index, QAccessible::SelectionRemove);
    for (const QModelIndex& index : selected.indexes()) gui::NotifyTreeItem(this, index, QAccessible::SelectionAdd);
}

void NodeTreeView::paintEvent(QPaintEvent* event) {
    lastItem_ = -1;  // the rows of this paint start a new walk
    QTreeView::paintEvent(event);
    // A tab stop with no current item still shows that it has the focus.
    if (hasFocus() && !currentIndex().isValid()) gui::DrawFocus(this);
}

void NodeTreeView::AncestorsInView(int item, int first, int last) const {
    const int depth = nodes_->Depth(item);
    levels_.resize(static_cast<std::size_t>(std::max(0, last - first + 1)));
    if (item == lastItem_ + 1 && first == lastFirst_ && last == lastLast_) {
        // The previous row's ancestors above this item's depth are this item's.
        if (depth >= first && depth <= last) levels_[static_cast<std::size_t>(depth - first)] = item;
    } else {
        int at = item;
        for (int d = depth; d > last; --d) at = nodes_->ParentOf(at);
        for (int d = std::min(depth, last); d >= first && at >= 0; --d) {
            levels_[static_cast<std::size_t>(d - first)] = at;
            at = nodes_->ParentOf(at);
        }
    }
    lastItem_ = item;
    lastFirst_ = first;
    lastLast_ = last;
}

void NodeTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!nodes_) return;
    const int item = NodeTreeModel::ItemOf(index);
    const int depth = nodes_->Depth(item);
    const int offset = Offset();
    const int width = viewport()->width();
    const int top = option.rect.top(), bottom = option.rect.bottom();
    const int midY = top + option.rect.height() / 2;

    // Lines, only in the levels in view.
    const int first = offset / kIndent;
    const int last = std::min(depth, (offset + width) / kIndent);
    if (first <= last) {
        AncestorsInView(item, first, (offset + width) / kIndent);
        QPen pen(palette().color(QPalette::Dark));
        pen.setStyle(Qt::DotLine);
        painter->save();
        painter->setPen(pen);
        for (int level = first; level <= last; ++level) {
            const int x = level * kIndent + kIndent / 2 - offset;
            const int at = levels_[static_cast<std::size_t>(level - first)];
            if (level == depth) {
                // The item's own connector: from its parent's line, down to a later sibling.
                painter->drawLine(x, midY, x + kIndent / 2, midY);
                if (depth > 0) painter->drawLine(x, top, x, nodes_->HasNextSibling(item) ? bottom : midY);
            } else if (nodes_->HasNextSibling(at)) {
                painter->drawLine(x, top, x, bottom);  // an ancestor's line goes on past this row
            }
        }
        painter->restore();
    }

    // The text, highlighted when selected.
    if (TextLeft(index) - offset > width) return;
    const QString text = index.data().toString();
    const QRect textRect = TextRectAt(index, top, option.rect.height(), option.fontMetrics);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    if (selected) painter->fillRect(textRect, palette().brush(group, QPalette::Highlight));
    painter->setPen(palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (hasFocus() && index == currentIndex()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect;
        focus.backgroundColor = palette().color(group, selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
}

void NodeTreeView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {
    // drawRow draws the lines.
}
