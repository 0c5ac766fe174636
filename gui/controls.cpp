/*
 * Adapts Qt widgets to a layout with fixed margins and a fixed font family. The notebook lets its
 * base class handle an event first and then puts the page area back in its place, since the base
 * may have laid it out anew. The memo and the list box paint a focus frame over their finished
 * content.
 */
#include "controls.h"

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOptionFocusRect>

namespace gui {
namespace {

void DrawFocus(QAbstractScrollArea* area) {
    // A scroll area's content is painted on its viewport, so the painter opens there and not on
    // the area itself.
    QPainter painter(area->viewport());
    QStyleOptionFocusRect focus;
    focus.initFrom(area);
    focus.rect = area->viewport()->rect().adjusted(1, 1, -1, -1);
    focus.backgroundColor = area->palette().color(QPalette::Base);
    area->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, area);
}

}  // namespace

void UseLayoutFont() {
    static const char* const kFamily = "MS Sans Serif";
    if (QFontDatabase::hasFamily(kFamily)) return;
    // Metric-compatible with the common sans of that system, about as wide.
    QFont::insertSubstitutions(kFamily, {"Liberation Sans", "Arimo", "Arial", "Helvetica"});
}

bool TabbedNotebook::event(QEvent* event) {
    const bool done = QTabWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange)
        PlacePages();
    return done;
}

void TabbedNotebook::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    PlacePages();
}

void TabbedNotebook::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    PlacePages();
}

void TabbedNotebook::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    PlacePages();
}

void TabbedNotebook::PlacePages() {
    auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!stack) return;
    // The left margin also serves at the right and the bottom: were kPageLeft 4, a width of 400
    // would leave pages 392 wide.
    const QRect place(kPageLeft, kPageTop, width() - 2 * kPageLeft, height() - kPageTop - kPageLeft);
    // An unchanged rectangle is skipped, so repeated calls from the handlers cause no further
    // geometry changes.
    if (stack->geometry() != place) stack->setGeometry(place);
}

void Memo::SetLines(const QStringList& lines) {
    if (lines.size() <= kLinesPerParagraph) {
        setPlainText(lines.join('\n'));
        return;
    }
    // Lines within a paragraph are parted by the line separator, which the
    // plain text reads back as a line break.
    QString text;
    // Counts one separator per line, one more than needed, so the appends below never reallocate.
    qsizetype size = 0;
    for (const QString& line : lines) size += line.size() + 1;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) text += (i % kLinesPerParagraph == 0) ? QChar('\n') : QChar(QChar::LineSeparator);
        text += lines[i];
    }
    setPlainText(text);
}

void Memo::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (hasFocus()) DrawFocus(this);  // read-only: no caret shows the focus
}

void ListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    // The frame goes around the whole list only while no item is current to carry the focus mark.
    if (hasFocus() && !currentItem()) DrawFocus(this);
}

}  // namespace gui
