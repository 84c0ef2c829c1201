#include "ui/status_label.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const QChar ellipsis(0x2026);

std::unique_ptr<QTextDocument> document(const QString& text, const QFont& font)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);  // as QLabel lays out its rich text
    doc->setDefaultFont(font);
    doc->setHtml(text);
    return doc;
}

// `doc` cut after its first `keep` characters, with "…" in the format of the last one kept.
std::unique_ptr<QTextDocument> cut(const QTextDocument& doc, int keep)
{
    std::unique_ptr<QTextDocument> copy(doc.clone());
    QTextCursor cursor(copy.get());
    cursor.setPosition(keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(QString(ellipsis));
    return copy;
}

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : StatusLabel(QString(), parent) {}

StatusLabel::StatusLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::RichText);
}

StatusLabel::~StatusLabel() = default;

QSize StatusLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone; the whole text is only the preferred width (sizeHint).
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(ellipsis) + margins.left() + margins.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

bool StatusLabel::elided() const
{
    return layout_text() != nullptr;
}

QString StatusLabel::shown_text() const
{
    const QTextDocument* doc = layout_text();
    return doc ? doc->toHtml() : text();
}

QTextDocument* StatusLabel::layout_text() const
{
    const int width = contentsRect().width() - 2 * margin();
    if (width == cut_for_width_ && text() == cut_for_text_ && font() == cut_for_font_)
        return cut_.get();
    cut_for_width_ = width;
    cut_for_text_ = text();
    cut_for_font_ = font();
    cut_.reset();
    const std::unique_ptr<QTextDocument> whole = document(text(), font());
    if (whole->idealWidth() <= width)
        return nullptr;
    // The longest start that fits with the ellipsis; only when text, font or width change.
    int lo = 0;
    int hi = whole->characterCount() - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (cut(*whole, mid)->idealWidth() <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    cut_ = cut(*whole, lo);
    return cut_.get();
}

bool StatusLabel::event(QEvent* event)
{
    // The tooltip is asked for at the moment it shows, so it follows the width of that moment.
    if (event->type() == QEvent::ToolTip)
        setToolTip(elided() ? text() : QString());
    return QLabel::event(event);
}

void StatusLabel::paintEvent(QPaintEvent* event)
{
    const QTextDocument* doc = layout_text();
    if (!doc) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const qreal top = area.top() + (area.height() - doc->size().height()) / 2;
    painter.translate(area.left(), top);
    // Drawn in the label's own colours, as QLabel draws rich text.
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    if (foregroundRole() != QPalette::Text && isEnabled())
        context.palette.setColor(QPalette::Text, context.palette.color(foregroundRole()));
    context.clip = QRectF(0, 0, area.width(), area.height());
    doc->documentLayout()->draw(&painter, context);
}
