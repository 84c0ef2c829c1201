#pragma once
// The window's status bar: the information line (the device or file in use)
// and the temporary messages laid over it, yellow for reports and red for
// errors, each for message_lifetime_ms. Texts are rich text and never widen
// the window (both are StatusLabels). GUI thread only.

#include "core/types.h"

#include <QStatusBar>

class StatusLabel;

class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent);

    // How long a temporary message stays on show.
    static constexpr int message_lifetime_ms = 5000;

    // The information line, hidden while any message is on show.
    void set_info(const QString& text);
    void clear_info();

    void show_message(const QString& message, StatusMessage status);

private:
    StatusLabel* info_label;
    int message_count = 0;
};
