#include "ui/status_bar.h"

#include "ui/status_label.h"

#include <QPalette>
#include <QTimer>

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), info_label(new StatusLabel(this))
{
    info_label->setObjectName(QStringLiteral("info_label"));
    addWidget(info_label);
}

void StatusBar::set_info(const QString& text)
{
    info_label->setText(text);
}

void StatusBar::clear_info()
{
    info_label->clear();
}

void StatusBar::show_message(const QString& message, StatusMessage status)
{
    auto* label = new StatusLabel(message, this);
    label->setObjectName(QStringLiteral("status_message"));
    if (status == StatusMessage::Info || status == StatusMessage::Error) {
        const bool info = status == StatusMessage::Info;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, info ? QColor(Qt::black) : QColor(Qt::white));
        palette.setColor(QPalette::Window, info ? QColor(Qt::yellow) : QColor(Qt::red));
        label->setPalette(palette);
        label->setAutoFillBackground(true);
    }
    clearMessage();
    addWidget(label);
    if (message_count++ == 0)
        info_label->hide();

    // A child of the label, so tests can see it and it dies with the label.
    auto* timer = new QTimer(label);
    timer->setObjectName(QStringLiteral("message_timer"));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, [this, label] {
        label->setObjectName(QStringLiteral("expired_message"));
        removeWidget(label);
        label->deleteLater();
        // Qt 6.4's removeWidget also hides the widget that followed the removed one:
        // the messages still on show are shown again.
        for (QLabel* other : findChildren<QLabel*>(QStringLiteral("status_message"), Qt::FindDirectChildrenOnly))
            other->show();
        if (--message_count == 0)
            info_label->show();
    });
    timer->start(message_lifetime_ms);
}
