#pragma once
// File → "Pre-roll": how many seconds before the R key a recording begins
// ([app] pre_roll, see sources/record_feed.h). A few fixed choices; a value set
// in the settings file that is none of them shows as one more entry. Takes
// effect when the next run starts. GUI thread only.

#include <QObject>

class QAction;
class QActionGroup;
class QMenu;

class PreRollMenu : public QObject
{
    Q_OBJECT

public:
    // Adds the submenu to `file` before `before`.
    PreRollMenu(QMenu* file, QAction* before);

    QMenu* menu() const { return menu_; }

private:
    QAction* add_choice(double seconds);

    QMenu* menu_;
    QActionGroup* group_;
};
