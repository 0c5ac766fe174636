/*
 * Keeps the expression tree as one vector of items linked by number and serves it to Qt views.
 * Rebuild fills the vector and chooses between two shapes: nested, or a flat list when the tree is
 * deeper than kMaxNestedDepth. Each index it creates carries the item's number as its internal id,
 * so data and parent find the item without a search. Text, depth and parent links are stored the
 * same way in both shapes.
 */
#include "node_tree_model.h"

#include "mathcomp/expression_tree.h"

NodeTreeModel::NodeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void NodeTreeModel::Rebuild(const std::vector<commands::TreeViewItem>& items) {
    beginResetModel();
    items_.clear();
    items_.reserve(items.size());
    // Items come depth first, a node before its subtree: the parent of an item
    // at depth d is the last item seen at depth d-1.
    std::vector<int> lastAtDepth;
    maxDepth_ = 0;
    for (const commands::TreeViewItem& source : items) {
        const int depth = static_cast<int>(source.depth);
        const int number = static_cast<int>(items_.size());
        // The first item must have depth 0, and depth may grow by at most one per item. For depths
        // 0, 1, 2, 1 the fourth item finds item 0 in lastAtDepth[0] and gets row 1, since item 1
        // is already a child there.
        const int parent = depth == 0 ? -1 : lastAtDepth[static_cast<std::size_t>(depth - 1)];
        const int row = parent < 0 ? 0 : static_cast<int>(items_[static_cast<std::size_t>(parent)].children.size());
        items_.push_back({QString::fromStdString(source.node->Text), parent, row, depth, {}});
        if (parent >= 0) items_[static_cast<std::size_t>(parent)].children.push_back(number);
        // Cuts off the levels below this item, so a later item cannot take its parent from a
        // finished subtree.
        lastAtDepth.resize(static_cast<std::size_t>(depth) + 1);
        lastAtDepth[static_cast<std::size_t>(depth)] = number;
        maxDepth_ = std::max(maxDepth_, depth);
    }
    // Set before endResetModel, because views ask for rows again as soon as the reset ends.
    flat_ = maxDepth_ > kMaxNestedDepth;
    endResetModel();
}

QModelIndex NodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (flat_) {
        if (parent.isValid() || row >= static_cast<int>(items_.size())) return {};
        return createIndex(row, 0, quintptr(row));
    }
    // The nested shape has a single top-level row, item 0.
    if (!parent.isValid()) return row == 0 && !items_.empty() ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const Item& p = items_[static_cast<std::size_t>(ItemOf(parent))];
    if (row >= static_cast<int>(p.children.size())) return {};
    return createIndex(row, 0, quintptr(p.children[static_cast<std::size_t>(row)]));
}

QModelIndex NodeTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || flat_) return {};
    const int p = items_[static_cast<std::size_t>(ItemOf(child))].parent;
    if (p < 0) return {};
    return createIndex(items_[static_cast<std::size_t>(p)].row, 0, quintptr(p));
}

int NodeTreeModel::rowCount(const QModelIndex& parent) const {
    if (flat_) return parent.isValid() ? 0 : static_cast<int>(items_.size());
    if (!parent.isValid()) return items_.empty() ? 0 : 1;
    if (parent.column() != 0) return 0;
    return static_cast<int>(items_[static_cast<std::size_t>(ItemOf(parent))].children.size());
}

int NodeTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant NodeTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item& item = items_[static_cast<std::size_t>(ItemOf(index))];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) return item.text;
    return {};
}

Qt::ItemFlags NodeTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Follows the stored links, not model indexes, so it gives the same answer in the flat shape,
// where parent() is always invalid.
bool NodeTreeModel::HasNextSibling(int item) const {
    const Item& it = items_[static_cast<std::size_t>(item)];
    if (it.parent < 0) return false;
    return it.row + 1 < static_cast<int>(items_[static_cast<std::size_t>(it.parent)].children.size());
}

// Compares character counts, not pixel widths; of equal lengths the first wins.
QString NodeTreeModel::LongestText() const {
    const Item* longest = nullptr;
    for (const Item& item : items_)
        if (!longest || item.text.size() > longest->text.size()) longest = &item;
    return longest ? longest->text : QString();
}
