// Feeds arbitrary bytes to the IQ samples file reader as a file: the header
// checks and then block reading, as the replay does it. The bytes are read in
// place through a buffer device; nothing touches the file system.

#include "sources/iq_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<unsigned char> buffer(block_size);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file;
    file.setData(bytes);
    FileHeader header;
    try {
        read_header(header, file);
    } catch (const std::exception&) {
        return 0;
    }
    std::uint64_t count = header.block_count();
    if (count == 0)
        count = blocks_present(file.size(), header.block_size());
    for (std::uint64_t i = 0; i < count && i < 4; ++i) {
        BlockHeader block;
        QString error;
        bool header_failed = false;
        if (!read_block(file, header, block, buffer.data(), buffer.size(), error, header_failed))
            break;
    }
    return 0;
}
