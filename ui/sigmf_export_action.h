#pragma once
// File → "Export as SigMF…": picks an .iqs recording and converts it beside itself, a few
// blocks per event-loop turn under a cancellable progress dialog, so the window stays live.
// Threads: GUI thread only.

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QProgressDialog;
class QTimer;
class QWidget;
class SigmfExport;

class SigmfExportAction : public QObject
{
    Q_OBJECT

public:
    SigmfExportAction(QWidget* parent, const QString& start_dir);
    ~SigmfExportAction() override;

    QAction* action() const { return action_; }
    // Starts converting `path`; false (after telling the user) when it cannot begin.
    bool export_file(const QString& path);
    bool busy() const { return export_ != nullptr; }
    QProgressDialog* progress() const { return dialog; }

signals:
    // Once per conversion: the metadata path written, or empty with the reason.
    void finished(const QString& meta_path, const QString& error);

private:
    void choose();
    void step();
    void end(const QString& meta_path, const QString& error);

    QWidget* parent_;
    QString dir;
    QAction* action_;
    QTimer* timer;
    QProgressDialog* dialog = nullptr;
    std::unique_ptr<SigmfExport> export_;
};
