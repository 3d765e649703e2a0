// Bit streams arrive from servers and from players (template codes): the
// reader may never read past its data, and whatever it reads must write
// back to the same bits, whatever the field widths.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/services/bitio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096)
        return 0;
    unsigned step = data[0], offset = data[1];
    data += 2;
    size -= 2;

    // Read fields of varying widths until the data runs out.
    CBitReader reader(data, unsigned(size));
    std::vector<unsigned> widths, values;
    unsigned bits = 0;
    for (unsigned i = 0; !reader.IsDone(); ++i) {
        unsigned width = (step * i + offset) % 33;
        unsigned value = reader.Read(width);
        if (reader.Error())
            break;
        if (width < 32 && value >> width)
            std::abort();
        widths.push_back(width);
        values.push_back(value);
        bits += width;
        if (i > 8 * size + 64)  // zero widths forever
            break;
    }
    if (reader.BytesRead() > size || (reader.Error() && !reader.IsDone()))
        std::abort();

    // The fields written back give the bits that were read.
    CArray<uint8_t> out;
    CBitWriter writer(&out);
    for (size_t i = 0; i < widths.size(); ++i)
        writer.Write(widths[i], values[i]);
    writer.Flush();
    if (out.Count() != (bits + 7) / 8)
        std::abort();
    for (unsigned i = 0; i < out.Count(); ++i) {
        uint8_t mask = i + 1 == out.Count() && bits % 8 ? uint8_t((1u << bits % 8) - 1) : 0xFF;
        if (out[i] != (data[i] & mask))
            std::abort();
    }
    return 0;
}
