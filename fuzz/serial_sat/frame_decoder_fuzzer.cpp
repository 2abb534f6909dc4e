// Feeds arbitrary device bytes through the delivery handler and the reply rework of a sale, as the
// receive thread and EnviarDadosVenda would see them.

#include "serial_sat/library_state.h"
#include "serial_sat/reply_scan.h"
#include "serial_sat/serial_link.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexorlink;
    if (size == 0) {
        return 0;
    }
    HandleDelivery(data, size);
    ExpandCompressedBlock(ReplyBuffer, ReplyLength, sizeof ReplyBuffer, uncompress, DecompressionBuffer,
                          sizeof DecompressionBuffer);
    char code[28];
    TScanFields fields{code, sizeof code, FieldBuffer, kBufferSize};
    if (ScanReply(ReplyBuffer, true, fields)) {
        CutRefusedSale(ReplyBuffer, code);
    }
    ScanReply(ReplyBuffer, false, fields);
    return 0;
}
