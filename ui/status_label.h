#pragma once
// One line of rich text for the status bar that never asks for more room than
// it is given: text wider than the label is cut at a character and ends in "…",
// and the tooltip then shows it whole. The width the whole text needs is only
// the label's preferred size, so long texts cannot widen the window.
// GUI thread only.

#include <QLabel>

#include <memory>

class QTextDocument;

class StatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit StatusLabel(QWidget* parent = nullptr);
    StatusLabel(const QString& text, QWidget* parent = nullptr);
    ~StatusLabel() override;

    QSize minimumSizeHint() const override;

    // Whether the text is cut at the label's present width.
    bool elided() const;
    // The text as drawn: text() when it fits, else its cut copy ending in "…" (rich text).
    QString shown_text() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTextDocument* layout_text() const;

    // The cut copy for the text, font and width it was made for (null: the text fits).
    mutable QString cut_for_text_;
    mutable QFont cut_for_font_;
    mutable int cut_for_width_ = -1;
    mutable std::unique_ptr<QTextDocument> cut_;
};
