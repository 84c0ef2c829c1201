/*
 * Converts one recording at a time on the GUI thread by letting a timer call step() until the
 * export reports it is done. A non-null export_ marks a conversion in progress, and choose() and
 * export_file() both turn back while it is set. Success, a failure midway and cancelling all leave
 * through end(), whereas a failure to open the recording emits finished directly, as there is no
 * dialog or timer to wind up yet.
 */
#include "ui/sigmf_export_action.h"

#include "sources/sigmf_export.h"

#include <QAction>
#include <QDebug>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

namespace {
// Blocks per event-loop turn: a few megabytes, so a turn stays short.
constexpr std::uint32_t blocks_per_step = 8;

// Not modal-blocking, so nothing waits on the user to close it.
void tell(QWidget* parent, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Export as SigMF"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
}

SigmfExportAction::SigmfExportAction(QWidget* parent, const QString& start_dir)
    : QObject(parent), parent_(parent), dir(start_dir)
{
    action_ = new QAction(QStringLiteral("Export as &SigMF…"), this);
    connect(action_, &QAction::triggered, this, &SigmfExportAction::choose);
    timer = new QTimer(this);
    // A zero interval fires once per pass of the event loop, so input and repaints get their turn
    // between steps.
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, &SigmfExportAction::step);
}

// Defined here because the unique_ptr member needs the complete SigmfExport to delete it.
SigmfExportAction::~SigmfExportAction() = default;

void SigmfExportAction::choose()
{
    if (busy())
        return;
    const QString path = QFileDialog::getOpenFileName(parent_, QStringLiteral("Export as SigMF"), dir,
                                                      QStringLiteral("IQ recordings (*.iqs)"));
    if (!path.isEmpty())
        export_file(path);
}

bool SigmfExportAction::export_file(const QString& path)
{
    if (busy())
        return false;
    try {
        export_ = std::make_unique<SigmfExport>(path);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        qCritical() << "ERROR" << "export SigMF:" << text;
        emit finished({}, text);
        tell(parent_, text);
        return false;
    }
    action_->setEnabled(false);
    dialog = new QProgressDialog(QStringLiteral("Exporting %1").arg(path), QStringLiteral("Cancel"), 0,
                                 int(export_->total_blocks()), parent_);
    dialog->setWindowTitle(QStringLiteral("Export as SigMF"));
    dialog->setMinimumDuration(300);
    // Reaching the maximum would otherwise reset and hide the dialog by itself; end() alone
    // disposes of it.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        // Must come before end(), which destroys the export.
        export_->cancel();
        end({}, QStringLiteral("cancelled"));
    });
    timer->start();
    return true;
}

void SigmfExportAction::step()
{
    if (!export_)
        return;
    try {
        const bool done = export_->step(blocks_per_step);
        dialog->setValue(int(export_->done_blocks()));
        if (done)
            end(export_->meta_path(), {});
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        qCritical() << "ERROR" << "export SigMF:" << text;
        end({}, text);
        tell(parent_, text);
    }
}

void SigmfExportAction::end(const QString& meta_path, const QString& error)
{
    timer->stop();
    // Dropped before finished is emitted, so a slot connected to it sees busy() as false and can
    // start the next conversion.
    export_.reset();
    if (dialog) {
        // deleteLater() leaves the dialog alive for a while; a late canceled signal would reach
        // the lambda with export_ already null.
        dialog->disconnect(this);
        dialog->deleteLater();
        dialog = nullptr;
    }
    action_->setEnabled(true);
    if (!meta_path.isEmpty())
        qDebug() << "export SigMF done:" << meta_path;
    emit finished(meta_path, error);
}
