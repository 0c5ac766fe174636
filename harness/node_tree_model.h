#pragma once
// The tree view's data: a snapshot of the expression tree taken when "Make
// Tree" refills the view, held in flat arrays. The view never reaches engine
// nodes, so it stays valid while a command replaces them (a modal message box
// in the middle of a command lets the view repaint), and every query is O(1)
// at any depth.
//
// Qt's tree view lays out expanded items with one call per level and, for
// each level, walks the whole ancestor chain: a tree n levels deep costs n^2
// steps and n stack frames. Long expressions are that deep (a sum of n terms
// is n levels), so beyond kMaxNestedDepth the model offers the items as one
// flat list in the same order, and the view indents and connects them itself.
#include <QAbstractItemModel>
#include <QString>
#include <vector>

#include "command_layer.h"

class NodeTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit NodeTreeModel(QObject* parent = nullptr);

    // Replaces the whole content with the items of the tree under root.
    void Rebuild(const std::vector<commands::TreeViewItem>& items);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // For drawing: depth of an item, and whether it has a later sibling.
    int Depth(int item) const { return items_[static_cast<std::size_t>(item)].depth; }
    int ParentOf(int item) const { return items_[static_cast<std::size_t>(item)].parent; }
    bool HasNextSibling(int item) const;
    // An item's children in order, and its position among its parent's.
    int ChildCount(int item) const { return items_[static_cast<std::size_t>(item)].childCount; }
    int ChildOf(int item, int row) const {
        return children_[static_cast<std::size_t>(items_[static_cast<std::size_t>(item)].firstChild + row)];
    }
    int RowOf(int item) const { return items_[static_cast<std::size_t>(item)].row; }
    QString TextOf(int item) const { return Text(items_[static_cast<std::size_t>(item)]); }
    // The model index of an item, nested or flat.
    QModelIndex IndexOf(int item) const;
    int ItemCount() const { return static_cast<int>(items_.size()); }
    int MaxDepth() const { return maxDepth_; }
    // Items as rows of one list rather than nested under their parents.
    bool Flat() const { return flat_; }
    // The longest text, for the column's width.
    QString LongestText() const;
    static constexpr int kMaxNestedDepth = 2000;
    static int ItemOf(const QModelIndex& index) { return static_cast<int>(index.internalId()); }

private:
    // 32 bytes an item: a 10 MB text has about two million items.
    struct Item {
        qsizetype textAt;  // into texts_
        int parent;        // item number, -1 for the root
        int row;           // position among its parent's children
        int depth;
        int firstChild;  // into children_
        int childCount;
        int textSize;
    };
    QString Text(const Item& item) const { return texts_.mid(item.textAt, item.textSize); }
    std::vector<Item> items_;
    std::vector<int> children_;  // each item's children, side by side
    QString texts_;              // every item's text, end to end
    int maxDepth_ = 0;
    bool flat_ = false;
};
