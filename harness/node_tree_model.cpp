/*
 * Copies a depth-first list of expression nodes into flat arrays, then answers Qt's model queries
 * from them. An item's number is its position in that list, and each index carries it as its
 * internal id, so a query goes straight to the item. Rebuild fills the arrays and picks the shape,
 * nested or flat; index, parent, rowCount and IndexOf must all follow that choice, or Qt would
 * meet indexes that disagree.
 */
#include "node_tree_model.h"

#include "mathcomp/expression_tree.h"

NodeTreeModel::NodeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Expects the root first, at depth 0, and a depth that grows by at most one from an item to the
// next, since lastAtDepth is read unchecked. Nodes are read only during the call.
void NodeTreeModel::Rebuild(const std::vector<commands::TreeViewItem>& items) {
    beginResetModel();
    items_.clear();
    // Asks for the old buffer to be released before reserve takes the new one, so both need not
    // exist at once.
    items_.shrink_to_fit();
    children_.clear();
    texts_.clear();
    items_.reserve(items.size());
    qsizetype textSize = 0;
    // Counts UTF-8 bytes, an upper bound for the UTF-16 units appended below.
    for (const commands::TreeViewItem& source : items) textSize += static_cast<qsizetype>(source.node->Text.size());
    texts_.reserve(textSize);
    // Items come depth first, a node before its subtree: the parent of an item
    // at depth d is the last item seen at depth d-1.
    std::vector<int> lastAtDepth;
    maxDepth_ = 0;
    for (const commands::TreeViewItem& source : items) {
        const int depth = static_cast<int>(source.depth);
        const int number = static_cast<int>(items_.size());
        const int parent = depth == 0 ? -1 : lastAtDepth[static_cast<std::size_t>(depth - 1)];
        int row = 0;
        if (parent >= 0) row = items_[static_cast<std::size_t>(parent)].childCount++;
        const QString text = QString::fromStdString(source.node->Text);
        items_.push_back({texts_.size(), parent, row, depth, 0, 0, static_cast<int>(text.size())});
        texts_ += text;
        lastAtDepth.resize(static_cast<std::size_t>(depth) + 1);
        lastAtDepth[static_cast<std::size_t>(depth)] = number;
        maxDepth_ = std::max(maxDepth_, depth);
    }
    // Children side by side, in order: each item's range, then the items.
    int next = 0;
    // For depths 0, 1, 2, 1 the child counts are 2, 1, 0, 0, so firstChild becomes 0, 2, 3, 3 and
    // children_ 1, 3, 2.
    for (Item& item : items_) {
        item.firstChild = next;
        next += item.childCount;
    }
    children_.resize(static_cast<std::size_t>(next));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.parent >= 0)
            children_[static_cast<std::size_t>(items_[static_cast<std::size_t>(item.parent)].firstChild + item.row)] =
                static_cast<int>(i);
    }
    // Depth 2000 still nests; 2001 makes the list flat. Set before the reset ends, when views
    // query again.
    flat_ = maxDepth_ > kMaxNestedDepth;
    endResetModel();
}

QModelIndex NodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (flat_) {
        if (parent.isValid() || row >= static_cast<int>(items_.size())) return {};
        return createIndex(row, 0, quintptr(row));
    }
    if (!parent.isValid()) return row == 0 && !items_.empty() ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const Item& p = items_[static_cast<std::size_t>(ItemOf(parent))];
    if (row >= p.childCount) return {};
    return createIndex(row, 0, quintptr(children_[static_cast<std::size_t>(p.firstChild + row)]));
}

QModelIndex NodeTreeModel::parent(const QModelIndex& child) const {
    // A flat list has no parents for Qt, though each item keeps its real one for drawing.
    if (!child.isValid() || flat_) return {};
    const int p = items_[static_cast<std::size_t>(ItemOf(child))].parent;
    if (p < 0) return {};
    return createIndex(items_[static_cast<std::size_t>(p)].row, 0, quintptr(p));
}

int NodeTreeModel::rowCount(const QModelIndex& parent) const {
    if (flat_) return parent.isValid() ? 0 : static_cast<int>(items_.size());
    if (!parent.isValid()) return items_.empty() ? 0 : 1;
    if (parent.column() != 0) return 0;
    return items_[static_cast<std::size_t>(ItemOf(parent))].childCount;
}

int NodeTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant NodeTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item& item = items_[static_cast<std::size_t>(ItemOf(index))];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) return Text(item);
    return {};
}

Qt::ItemFlags NodeTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex NodeTreeModel::IndexOf(int item) const {
    if (item < 0 || item >= ItemCount()) return {};
    // In a flat list the row is the item number, not its place among siblings.
    return createIndex(flat_ ? item : RowOf(item), 0, quintptr(item));
}

bool NodeTreeModel::HasNextSibling(int item) const {
    const Item& it = items_[static_cast<std::size_t>(item)];
    if (it.parent < 0) return false;
    return it.row + 1 < items_[static_cast<std::size_t>(it.parent)].childCount;
}

// Compares UTF-16 lengths, not drawn widths; the first of equals wins.
QString NodeTreeModel::LongestText() const {
    const Item* longest = nullptr;
    for (const Item& item : items_)
        if (!longest || item.textSize > longest->textSize) longest = &item;
    return longest ? Text(*longest) : QString();
}
