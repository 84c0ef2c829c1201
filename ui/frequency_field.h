#pragma once
// The centre frequency entry in the control column, in MHz to the hertz (what
// the receivers tune: every source programs the centre in whole Hz), digits
// grouped by kHz: "2410.000 000 МГц". It shows the Model's band centre after
// every retune, whoever made it; Enter retunes to the typed value, the mouse
// wheel steps the digit under the pointer (blank room left of the number
// counts as leading zeros). Both go through Model::tune like the ruler and a
// drag, clamped to the device's range. Text that is no number is refused: the
// centre shows again and `message` says why. Escape or leaving the field drops
// an unfinished edit. It takes the keyboard only when clicked and gives it
// back after Enter or Escape, so the application's keys act again. Disabled
// where the ruler refuses a retune too (file source or replay, paused); empty
// while there is no band (no source chosen yet, a file without a readable
// header). GUI thread only.

#include "core/types.h"

#include <QLineEdit>
#include <QString>

#include <optional>
#include <vector>

class Model;

class FrequencyField : public QLineEdit
{
    Q_OBJECT

public:
    FrequencyField(QWidget* parent, Model* model);

    // "2410.000 000" for 2410 MHz; rounded to whole Hz.
    static QString text_of(double hz);
    // Hz of a typed MHz value ("2410.5", "2410,5", "2 410.000 5", a trailing "МГц");
    // nullopt for anything that is no finite number.
    static std::optional<double> parse(const QString& text);

signals:
    // A short status report (Russian rich text) about a refused or clamped entry.
    void message(QString text, StatusMessage status);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void commit();
    void follow_band();
    void update_enabled();
    bool has_band() const;
    void show_center();
    // Retunes to `hz` clamped to the device's range; false if it had to be clamped.
    bool retune(double hz);
    // Hz one wheel step changes at `x` over the shown centre; 0 where no digit is.
    double step_at(double x);
    // x of every cursor position in the shown text.
    std::vector<int> boundaries();
    int unit_width() const;

    Model* model;
    int wheel_rest = 0;  // angle delta short of a whole step (high-resolution wheels)
};
