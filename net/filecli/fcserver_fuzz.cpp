// Everything a file server sends is outside input. Whatever the bytes, the
// receive path must neither fault nor read or write outside its buffers,
// nor hold memory after the connection ends.
#include <cstddef>
#include <cstdint>

#include "net/filecli/fcsrvrules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FcSrvReceiveForTest(data, size);
    return 0;
}
