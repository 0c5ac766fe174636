#include "message_box.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "controls.h"
#include "mathcomp/messages.h"

namespace gui {
namespace {

// A message box that knows its final size before it is shown. QMessageBox
// sizes itself while it is shown, after it was placed, and lets an unbroken
// text or a very long one run off the screen. This box shows the text in a
// read-only view that wraps it (as WrapModeFor says) and scrolls when the
// text is taller than the screen allows, and centres the framed box once the
// frame is known.
class Box : public QMessageBox {
public:
    Box(const QString& text, QMessageBox::Icon icon) {
        setObjectName(icon == QMessageBox::NoIcon ? "MessageBox" : "ErrorBox");
        setWindowTitle(QGuiApplication::applicationDisplayName());
        setIcon(icon);
        // The icon is the one thing that tells an error box from a message.
        if (auto* picture = findChild<QLabel*>("qt_msgboxex_icon_label"); picture && icon == QMessageBox::Critical)
            picture->setAccessibleName("Error");
        setTextFormat(Qt::PlainText);  // never read a user's text as markup
        setText(text);                 // read back by text(); shown by view_
        QPushButton* ok = addButton(QMessageBox::Ok);
        ok->setIcon(QIcon());  // some themes put an icon on dialog buttons
        setDefaultButton(ok);
        setEscapeButton(ok);

        view_ = new QPlainTextEdit(this);
        view_->setObjectName("MessageText");
        view_->setReadOnly(true);
        view_->setFrameShape(QFrame::NoFrame);
        // "OK" keeps the focus (Space, Enter and Escape close the box); the
        // scrolling keys and Ctrl+C reach the text from there (see
        // eventFilter), and Tab moves into the text, where the keys select.
        // Enter and Escape in the text reach the box.
        view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A screen reader announcing the box reads its message.
        view_->setAccessibleName(text);
        view_->setAccessibleDescription(text);
        setAccessibleDescription(text);
        view_->setWordWrapMode(WrapModeFor(text));
        view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->viewport()->setAutoFillBackground(false);
        view_->setStyleSheet("QPlainTextEdit { background: transparent; }");
        view_->document()->setDocumentMargin(0);
        view_->setPlainText(text);
        ReplaceLabel();
        ok->installEventFilter(this);
    }

    // Keys pressed on "OK" that move through the text, and Ctrl+C, which
    // copies what is selected in the text or else the whole message.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return QMessageBox::eventFilter(watched, e);
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->matches(QKeySequence::Copy)) {
            const QTextCursor chosen = view_->textCursor();
            const int from = chosen.selectionStart(), to = chosen.selectionEnd();
            QGuiApplication::clipboard()->setText(from == to ? text() : view_->toPlainText().mid(from, to - from));
            return true;
        }
        QScrollBar* bar = view_->verticalScrollBar();
        switch (key->key()) {
            case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
            case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
            case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return true;
            case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return true;
            case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); return true;
            case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); return true;
            default: return QMessageBox::eventFilter(watched, e);
        }
    }

    // Fixes the size for the text and the screen, then centres the box.
    void Fit() {
        const QRect area = AvailableArea();
        const QMargins frame = FrameMargins();
        const int maxOuterW = area.width() - frame.left() - frame.right();
        const int maxOuterH = area.height() - frame.top() - frame.bottom();
        const int scrollW = view_->verticalScrollBar()->sizeHint().width();

        // What the box needs round the text, as its layout says with the
        // text view at a size larger than the icon and the button.
        const QSize probe(400, 100);
        view_->setFixedSize(probe);
        layout()->activate();
        const QSize around = layout()->totalMinimumSize() - probe;

        // A text up to half the screen wide (at least 500 px) stays on its lines.
        const int maxTextW =
            std::max(40, std::min(std::max(500, area.width() / 2), maxOuterW - around.width()) - scrollW);
        const int textW = std::clamp(LongestLine(), 40, maxTextW);
        const int maxTextH = std::max(view_->fontMetrics().lineSpacing(), maxOuterH - around.height());
        int textH = TextHeight(textW);
        int width = textW;
        const bool scrolls = textH > maxTextH;
        if (scrolls) {  // leave room for the bar
            textH = maxTextH;
            width += scrollW;
        }
        // The bar as this size needs it, not as an earlier one did: a bar
        // left on from the probe above narrows the text by a line's worth
        // and then stays, hiding the last line.
        view_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        view_->setFixedSize(width, textH);
        layout()->activate();
        const QSize need = layout()->totalMinimumSize();
        setFixedSize(std::min(need.width(), maxOuterW), std::min(need.height(), maxOuterH));
        Centre();
    }

    // Moves the framed box to the centre of the screen's available area.
    void Centre() {
        const QRect area = AvailableArea();
        const QMargins frame = FrameMargins();
        QRect outer(0, 0, width() + frame.left() + frame.right(), height() + frame.top() + frame.bottom());
        outer.moveCenter(area.center());
        move(std::max(area.left(), outer.left()), std::max(area.top(), outer.top()));
    }

protected:
    // QMessageBox resizes itself on every layout request; this box keeps the
    // size that Fit chose.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) return QDialog::event(e);
        if (e->type() == QEvent::WindowActivate) Centre();  // framed by now
        return QMessageBox::event(e);
    }
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);  // also picks the button that Escape presses
        Fit();                      // replaces the size QMessageBox chose
        // The frame's size is known only once the window manager framed the
        // box: centre again then.
        QTimer::singleShot(0, this, [this] { Centre(); });
        QTimer::singleShot(100, this, [this] { Centre(); });
    }

private:
    QGridLayout* Grid() const { return qobject_cast<QGridLayout*>(layout()); }

    // Puts the text view where QMessageBox keeps its label.
    void ReplaceLabel() {
        auto* label = findChild<QLabel*>("qt_msgbox_label");
        QGridLayout* grid = Grid();
        if (!label || !grid) return;
        const int at = grid->indexOf(label);
        if (at < 0) return;
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        grid->removeWidget(label);
        label->hide();
        grid->addWidget(view_, row, column, rowSpan, columnSpan);
    }

    QRect AvailableArea() const {
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        return s ? s->availableGeometry() : QRect(0, 0, 800, 600);
    }

    // The frame the window manager puts round a window: this box's own once
    // it is framed, before that the application window's as the best guess.
    QMargins FrameMargins() const {
        auto margins = [](const QWidget* w) {
            const QRect f = w->frameGeometry(), g = w->geometry();
            return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
        };
        if (isVisible() && frameGeometry() != geometry()) return margins(this);
        for (const QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible() && !qobject_cast<const QDialog*>(w) && w->frameGeometry() != w->geometry())
                return margins(w);
        return {};
    }

    int LongestLine() const {
        const QFontMetrics fm = view_->fontMetrics();
        int longest = 0;
        for (const QString& line : text().split('\n')) {
            if (line.size() > 4000) return INT_MAX;  // wraps anyway
            longest = std::max(longest, fm.horizontalAdvance(line));
        }
        return longest + 2;
    }

    // Height of the text wrapped at width, laid out as the view lays it out.
    int TextHeight(int width) const {
        QTextOption option;
        option.setWrapMode(view_->wordWrapMode());
        qreal height = 0;
        for (const QString& paragraph : text().split('\n')) {
            QTextLayout layout(paragraph, view_->font());
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width - 2);
                height += line.height();
            }
            layout.endLayout();
        }
        return static_cast<int>(std::ceil(height)) + 4;
    }

    QPlainTextEdit* view_;
};

void ShowBox(const QString& text, QMessageBox::Icon icon) {
    Box box(text, icon);
    const CursorScope arrow(Qt::ArrowCursor);  // the command waits for the user now
    box.exec();
}

void EngineMessage(const std::string& text, void*) { ShowMessageBox(QString::fromStdString(text)); }

}  // namespace

void ShowMessageBox(const QString& text) { ShowBox(text, QMessageBox::NoIcon); }

void ShowLastChanceError(const QString& text) { ShowBox(text, QMessageBox::Critical); }

void InstallEngineMessageBox() { mathcomp::SetMessageHandler(&EngineMessage); }

}  // namespace gui
