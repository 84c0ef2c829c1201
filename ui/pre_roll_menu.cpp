/*
 * Builds a submenu of exclusive, checkable durations and writes the picked one to the shared
 * config, whose changed() signal announces it.
 */
#include "ui/pre_roll_menu.h"

#include "app/config.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QMenu>

PreRollMenu::PreRollMenu(QMenu* file, QAction* before) : QObject(file)
{
    menu_ = new QMenu(QStringLiteral("&Pre-roll"), file);
    menu_->setObjectName(QStringLiteral("pre_roll_menu"));
    group_ = new QActionGroup(this);
    bool listed = false;
    for (const double seconds : {0.0, 0.5, 1.0, 2.0, 5.0}) {
        add_choice(seconds);
        listed = listed || seconds == config().pre_roll;
    }
    // A configured value of 3, for example, matches none of the five and gets a sixth entry, "3
    // s", so one entry is checked.
    if (!listed)
        add_choice(config().pre_roll);
    file->insertMenu(before, menu_);
}

QAction* PreRollMenu::add_choice(double seconds)
{
    const QString text = seconds == 0 ? QStringLiteral("Off") : QStringLiteral("%1 s").arg(seconds);
    auto* action = menu_->addAction(text);
    action->setCheckable(true);
    action->setChecked(seconds == config().pre_roll);
    group_->addAction(action);
    connect(action, &QAction::triggered, this, [seconds] {
        // Picking the checked entry again still triggers it; returning here spares listeners an
        // empty changed().
        if (config().pre_roll == seconds)
            return;
        qDebug() << "pre-roll" << seconds << "s";
        config().pre_roll = seconds;
        emit config().changed();
    });
    return action;
}
