/*
 * Copies a recording into a SigMF pair through one reused block buffer. The constructor opens both
 * sides, step() moves blocks until done reaches total and then finishes the writer, and cancel()
 * removes the pair. The finished flag covers completion and cancelling alike, so later calls and
 * the destructor leave the files alone.
 */
#include "sources/sigmf_export.h"

#include "core/exception.h"
#include "core/types.h"
#include "sources/iq_file.h"

#include <QDebug>

SigmfExport::SigmfExport(const QString& iqs_path) : source(iqs_path)
{
    read_header(header, source);
    base = iqs_path.endsWith(QLatin1String(".iqs")) ? iqs_path.chopped(4) : iqs_path;
    // A header left by a crash counts no block; the blocks really there still convert.
    total = std::uint32_t(blocks_present(source.size(), header.block_size()));
    buffer.resize(header.block_size());
    if (!writer.open(base, header, display_text(DataSource(header.source()), DataTransp::Usb)))
        throw Exception(QStringLiteral("%1 exists already").arg(SigmfWriter::meta_path(base)));
    qDebug() << "export SigMF:" << iqs_path << "->" << SigmfWriter::meta_path(base);
}

SigmfExport::~SigmfExport()
{
    if (!finished)
        cancel();
}

bool SigmfExport::step(std::uint32_t blocks)
{
    if (finished)
        return true;
    for (std::uint32_t i = 0; i < blocks && done < total; ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        // The writer runs only after a good read; an error text still empty afterwards is taken
        // from the writer, before cancel() removes the pair.
        if (!read_block(source, header, head, buffer.data(), buffer.size(), error, header_failed) ||
            !writer.write(head.timestamp_us, head.center_freq, buffer.data(), buffer.size())) {
            if (error.isEmpty())
                error = writer.error_text();
            cancel();
            throw Exception(error);
        }
        writer.commit();
        ++done;
    }
    // A recording without blocks has total 0 and completes in its first step.
    if (done < total)
        return false;
    if (!writer.finish()) {
        const QString error = writer.error_text();
        cancel();
        throw Exception(error);
    }
    finished = true;
    return true;
}

void SigmfExport::cancel()
{
    if (finished)
        return;
    qDebug() << "export SigMF removed:" << SigmfWriter::meta_path(base);
    writer.remove();
    finished = true;  // nothing left to do
}
