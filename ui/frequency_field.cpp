#include "ui/frequency_field.h"

#include "core/device_profile.h"
#include "engine/model.h"

#include <QDebug>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString unit_text = QStringLiteral("МГц");
constexpr QChar group_separator(0x2009);  // thin space between kHz and Hz
constexpr int wheel_step = 120;           // angle delta of one notch

}  // namespace

FrequencyField::FrequencyField(QWidget* parent, Model* model) : QLineEdit(parent), model(model)
{
    setObjectName(QStringLiteral("frequency_field"));
    // A text editor keeps R, I, W and Escape from the application (KeyFilter): it takes
    // the keyboard only when clicked, never when the focus moves on from a control
    // that a start disables, and gives it back after Enter or Escape.
    setFocusPolicy(Qt::ClickFocus);
    // Right-aligned, so a digit keeps its place when the number grows by one.
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextMargins(0, 0, unit_width(), 0);
    // A palette that greys nothing (the dark theme) would show a disabled field as a
    // live one; greyed as the window greys its disabled choosers.
    QPalette shades = palette();
    const QColor text = shades.color(QPalette::Active, QPalette::Text);
    if (shades.color(QPalette::Disabled, QPalette::Text) == text) {
        shades.setColor(QPalette::Disabled, QPalette::Text, text.darker(150));
        setPalette(shades);
    }
    connect(this, &QLineEdit::returnPressed, this, &FrequencyField::commit);
    // Each of these may change whether a retune is possible; all show the centre.
    connect(model, &Model::band_changed, this, &FrequencyField::update_enabled);
    connect(model, &Model::source_changed, this, &FrequencyField::update_enabled);
    connect(model, &Model::filename_changed, this, &FrequencyField::update_enabled);
    for (auto changed : {&Model::started, &Model::stopped, &Model::pause_started, &Model::pause_stopped})
        connect(model, changed, this, &FrequencyField::update_enabled);
    update_enabled();
}

QString FrequencyField::text_of(double hz)
{
    const long long whole = round_half_away(std::max(hz, 0.0));
    return QStringLiteral("%1.%2%3%4")
        .arg(whole / 1000000)
        .arg(whole / 1000 % 1000, 3, 10, QLatin1Char('0'))
        .arg(group_separator)
        .arg(whole % 1000, 3, 10, QLatin1Char('0'));
}

std::optional<double> FrequencyField::parse(const QString& text)
{
    QString number = text.trimmed();
    for (const QString& unit : {QStringLiteral("МГц"), QStringLiteral("MHz")})
        if (number.endsWith(unit, Qt::CaseInsensitive))
            number.chop(unit.size());
    number.removeIf([](QChar c) { return c.isSpace(); });  // the thin group gap too
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    // Plain decimals only: no exponent, no "nan" or "inf", one separator.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!decimal.match(number).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double mhz = QLocale::c().toDouble(number, &ok);
    if (!ok || !std::isfinite(mhz * 1e6))
        return std::nullopt;
    return mhz * 1e6;
}

void FrequencyField::keyPressEvent(QKeyEvent* event)
{
    // Escape reaches an editor (see KeyFilter): here it gives up the edit, never quits.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        show_center();
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FrequencyField::focusOutEvent(QFocusEvent* event)
{
    // Only Enter retunes; a context menu is no leaving.
    if (event->reason() != Qt::PopupFocusReason && isModified())
        show_center();
    QLineEdit::focusOutEvent(event);
}

void FrequencyField::wheelEvent(QWheelEvent* event)
{
    if (!isEnabled() || !has_band()) {
        QLineEdit::wheelEvent(event);
        return;
    }
    event->accept();
    wheel_rest += event->angleDelta().y();
    const int steps = wheel_rest / wheel_step;
    wheel_rest -= steps * wheel_step;
    if (steps == 0)
        return;
    // The digits are those of the centre: an unfinished edit gives way.
    show_center();
    const double step = step_at(event->position().x());
    if (step > 0)
        retune(std::round(model->band().center) + steps * step);
}

void FrequencyField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // The unit sits in the right text margin, like a spin box's suffix.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const int width = unit_width();
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(QRect(contents.right() + 1 - width, contents.top(), width - 2, contents.height()),
                     Qt::AlignRight | Qt::AlignVCenter, unit_text);
}

void FrequencyField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        setTextMargins(0, 0, unit_width(), 0);
    QLineEdit::changeEvent(event);
}

void FrequencyField::commit()
{
    if (!isModified() || !has_band()) {
        show_center();
        clearFocus();
        return;
    }
    const QString typed = text();
    const std::optional<double> hz = parse(typed);
    if (!hz) {
        qDebug().noquote() << "frequency entry refused:" << typed;
        show_center();
        emit message(QStringLiteral("Частота не распознана: <b>%1</b>").arg(typed.toHtmlEscaped()),
                     StatusMessage::Error);
        return;  // the field keeps the keyboard for another try
    }
    clearFocus();
    if (!retune(*hz)) {
        const DeviceProfile* profile = model->profile();
        qDebug() << "frequency entry" << *hz << "clamped to" << model->band().center;
        emit message(QStringLiteral("Частота вне диапазона %1 – %2 МГц: установлено <b>%3 МГц</b>")
                         .arg(profile->freq_min * 1e-6)
                         .arg(profile->freq_max * 1e-6)
                         .arg(text()),
                     StatusMessage::Info);
    }
}

void FrequencyField::follow_band()
{
    // Typing is not overwritten; the centre shows again at Enter, Escape or leaving.
    if (!(hasFocus() && isModified()))
        show_center();
}

void FrequencyField::update_enabled()
{
    // As the ruler and the drags: a recording's band is its own, a paused display would not follow.
    setEnabled(has_band() && model->source() != DataSource::File && !model->replay() && !model->paused());
    follow_band();
}

bool FrequencyField::has_band() const
{
    // Before the first source is chosen the Model's centre is 0 (no band); a file
    // without a readable header has no device.
    return model->profile() && model->band().center > 0;
}

void FrequencyField::show_center()
{
    setText(has_band() ? text_of(model->band().center) : QString());
}

bool FrequencyField::retune(double hz)
{
    const DeviceProfile* profile = model->profile();
    if (!has_band())
        return true;
    const double wanted = std::round(hz);
    const double center = std::clamp(wanted, profile->freq_min, profile->freq_max);
    model->tune(center, 0);
    show_center();
    return center == wanted;
}

double FrequencyField::step_at(double x)
{
    const QString shown = text();
    const qsizetype point = shown.indexOf(QLatin1Char('.'));
    const std::vector<int> xs = boundaries();
    if (point < 1 || xs.size() < 2)
        return 0;
    // Powers of ten in Hz; the first digit left of the point is 10^6.
    int exponent = 0;
    if (x < xs.front()) {
        // Room left of the number: leading zeros, up to the device's highest digit.
        const double digit = xs[1] - xs[0];
        if (!(digit > 0))
            return 0;
        exponent = 5 + int(point) + int((xs.front() - x) / digit) + 1;
        const double step = std::pow(10.0, exponent);
        return step <= model->profile()->freq_max ? step : 0;
    }
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        if (x < xs[i] || x >= xs[i + 1])
            continue;
        const qsizetype at = qsizetype(i);
        if (!shown[at].isDigit())
            return 0;
        if (at < point) {
            exponent = 5 + int(point - at);
        } else {
            exponent = 6;
            for (qsizetype j = point + 1; j <= at; ++j)
                exponent -= shown[j].isDigit() ? 1 : 0;
        }
        return std::pow(10.0, exponent);
    }
    return 0;
}

std::vector<int> FrequencyField::boundaries()
{
    // The line edit lays its text out itself (style margins, alignment, scrolling),
    // and places it anew only when it paints: paint the text now shown, then its
    // cursor rectangle is where each position lies.
    repaint();
    const QSignalBlocker blocker(this);
    const int cursor = cursorPosition();
    std::vector<int> xs;
    for (int i = 0; i <= text().size(); ++i) {
        setCursorPosition(i);
        xs.push_back(cursorRect().center().x());
    }
    setCursorPosition(cursor);
    return xs;
}

int FrequencyField::unit_width() const
{
    // The unit and 2 px after it. The gap before it is one space, as in a spin box
    // with a suffix; the line edit already keeps 2 px and the cursor's pixel there.
    const QFontMetrics metrics = fontMetrics();
    return metrics.horizontalAdvance(QLatin1Char(' ') + unit_text) - 3 + 2;
}
