#pragma once
// The expression tree view: lines between items and at the top level, no
// expand/collapse buttons, whatever the style draws by default.
#include <QTreeView>

class NodeTreeModel;

class NodeTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit NodeTreeView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // Expands every item. Walks the items with a loop; each expand lays out
    // one level, so depth costs no stack.
    void ExpandEverything();

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    NodeTreeModel* nodes_ = nullptr;
};
