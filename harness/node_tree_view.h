#pragma once
// The expression tree view: lines between items and at the top level, no
// expand/collapse buttons, 19 px per level. Trees too deep for Qt's nested
// layout come as a flat list (see NodeTreeModel).
//
// The view draws every row itself and keeps its own horizontal offset: Qt's
// header cannot hold a column wider than about 2^20 px, and a tree of a
// million levels is 19 million px wide. The one column is as wide as the
// viewport; the horizontal scroll bar moves the drawing, not the column.
// Painting touches only the rows and the levels in view.
#include <QTreeView>
#include <vector>

class NodeTreeModel;

class NodeTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit NodeTreeView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // After the model was rebuilt: expands every item, sizes the scrolled
    // width for the deepest and the longest item, and shows the root at the
    // top left.
    void ShowAllExpanded();

    // Where an item's text starts in the scrolled content, and how wide the
    // content is.
    int TextLeft(const QModelIndex& index) const;
    int ContentWidth() const { return contentWidth_; }
    // The horizontal offset of the drawing (the scroll bar's value).
    int Offset() const;

    // Where an item's text is drawn, highlight included, in the viewport;
    // empty for an item that is not laid out (under a collapsed item).
    QRect TextRect(const QModelIndex& index) const;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // A row spans the viewport, whatever its depth.
    QRect visualRect(const QModelIndex& index) const override;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tell assistive technology of the item, not of the row in Qt's list of cells.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void UpdateHorizontalRange();
    QRect TextRectAt(const QModelIndex& index, int top, int height, const QFontMetrics& metrics) const;
    // Fills levels_ with the ancestors of item at the levels from first to
    // last (the item itself at its own depth): O(1) when item follows the
    // previous row drawn, a walk up the parent chain otherwise.
    void AncestorsInView(int item, int first, int last) const;

    NodeTreeModel* nodes_ = nullptr;
    int contentWidth_ = 0;
    // Per paint: the item drawn last and its ancestors at the levels in view.
    mutable int lastItem_ = -1;
    mutable int lastFirst_ = 0, lastLast_ = -1;
    mutable std::vector<int> levels_;
};
