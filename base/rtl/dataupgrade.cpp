#include "base/rtl/dataupgrade.h"

#include "base/rtl/mem.h"

unsigned DataUpgradeVersion(unsigned bytes, const void* data, unsigned startVersion,
                            unsigned targetVersion, const DataUpgradeProc* converters,
                            void* userData, CArray<uint8_t>* output) {
    ASSERT(output);
    ASSERT(converters || startVersion >= targetVersion);
    CArray<uint8_t> temp(256);
    CArray<uint8_t>* next = &temp;   // receives the next step
    CArray<uint8_t>* holder = nullptr;  // holds the current record; null: the input
    unsigned version = startVersion;
    for (; version < targetVersion; ++version) {
        DataUpgradeProc convert = converters[version];
        if (!convert)
            break;
        next->Clear();
        if (!convert(bytes, data, userData, next))
            break;
        holder = next;
        data = holder->Ptr();
        bytes = holder->Count();
        next = holder == &temp ? output : &temp;
    }

    if (holder == &temp) {
        output->Clear();
        output->Append(temp.Ptr(), temp.Count());
    } else if (!holder) {
        // No step ran: the output gets the input, which may be the output's
        // own contents (a caller upgrading its buffer in place).
        const uint8_t* source = static_cast<const uint8_t*>(data);
        uintptr_t at = uintptr_t(source), base = uintptr_t(output->Ptr());
        if (bytes && at >= base && at < base + output->Count()) {
            MemMove(output->Ptr(), source, bytes);
            output->SetCount(bytes);
        } else {
            output->Clear();
            output->Append(source, bytes);
        }
    }
    return version;
}
