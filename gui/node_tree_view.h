#pragma once
// The expression tree view: lines between items and at the top level, no
// expand/collapse buttons, whatever the style draws by default. Trees too deep
// for Qt's nested layout come as a flat list (see NodeTreeModel); this view
// then indents each row by its depth and draws the same lines.
#include <QTreeView>

class NodeTreeModel;

class NodeTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit NodeTreeView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // After the model was rebuilt: expands every item and sizes the column so
    // that the deepest and the longest item can be scrolled to.
    void ShowAllExpanded();

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    NodeTreeModel* nodes_ = nullptr;
};
