// The compatibility tables: chips, operating systems, quality tiers and the
// rules that turn them, with the driver version, into compatibility flags.
#include <algorithm>

#include "base/rtl/str.h"
#include "engine/gr/dx9/dx9priv.h"

namespace {

#include "engine/gr/dx9/dx9compat.inc"

// Taking the array by reference lets N be deduced, so each table's count follows its rows in the
// include and needs no constant kept in step.
template <class T, size_t N>
Dx9Table<T> View(const T (&rows)[N]) {
    return Dx9Table<T>{rows, unsigned(N)};
}

}  // namespace

Dx9Table<Dx9CompatVendor> Dx9CompatVendors() { return View(s_vendors); }
Dx9Table<Dx9CompatOs> Dx9CompatOsCodes() { return View(s_osCodes); }
Dx9Table<Dx9CompatChip> Dx9CompatChips() { return View(s_chips); }
Dx9Table<Dx9CompatTier> Dx9CompatTiers() { return View(s_tiers); }
Dx9Table<Dx9CompatRule> Dx9CompatRules() { return View(s_rules); }

// The vendor code is taken from a record of the vendor even when the device is outside its range.
// A listed vendor with an unlisted device therefore gets its code with class 0, and an unlisted
// vendor gets 0 for both.
void Dx9CompatFindChip(uint32_t vendorId, uint32_t deviceId, uint32_t* vendorCode,
                       uint32_t* chipClass) {
    *vendorCode = 0;
    *chipClass = 0;
    for (const Dx9CompatChip& chip : s_chips) {
        if (chip.vendorId != vendorId)
            continue;
        *vendorCode = chip.vendorCode;
        // The first record that holds the device wins: later records of
        // overlapping ranges only matter for ids the earlier ones leave.
        if (deviceId >= chip.first && deviceId <= chip.last) {
            *chipClass = chip.chipClass;
            return;
        }
    }
}

// Only the low 16 bits count, which for GetVersion hold the major version in the low byte and the
// minor in the next: Windows 6.1 compares as 0x0106. An unlisted system gets 0 and then matches
// only rules that leave osCode zero.
uint32_t Dx9CompatOsCode(uint32_t version) {
    for (const Dx9CompatOs& os : s_osCodes)
        if (os.version == (version & 0xFFFF))
            return os.code;
    return 0;
}

// A zero vendor, class or system in a rule matches anything. The flags of every matching rule are
// joined with OR, so the order of the rules does not matter.
uint32_t Dx9CompatRuleFlags(uint32_t vendorCode, uint32_t chipClass, uint32_t osCode,
                            uint64_t driverVersion) {
    uint32_t flags = 0;
    for (const Dx9CompatRule& rule : s_rules) {
        if ((rule.vendorCode && rule.vendorCode != vendorCode) ||
            (rule.chipClass && rule.chipClass != chipClass) || (rule.osCode && rule.osCode != osCode))
            continue;
        // The driver range includes driverFrom and excludes driverBelow: a rule from 10 below 20
        // takes 10 and 19 but not 20, so adjoining ranges do not overlap.
        if (driverVersion >= rule.driverFrom && driverVersion < rule.driverBelow)
            flags |= rule.flags;
    }
    return flags;
}

// A device type other than HAL returns early with no flags and both tiers at 2, and its ids and
// vendor name are not written here.
void Dx9CompatLookup(win::IDirect3D9* d3d, Dx9Adapter* adapter) {
    adapter->compatFlags = 0;
    adapter->tierA = adapter->tierB = 2;
    if (adapter->devType != win::D3DDEVTYPE_HAL)
        return;
    win::D3DADAPTER_IDENTIFIER9 id{};
    DX9_CHECK(d3d->GetAdapterIdentifier(adapter->ordinal, 0, &id));
    adapter->deviceId = id.DeviceId;
    adapter->vendorId = id.VendorId;
    uint32_t vendorCode, chipClass;
    Dx9CompatFindChip(id.VendorId, id.DeviceId, &vendorCode, &chipClass);
    uint32_t osCode = Dx9CompatOsCode(win::GetVersion());
    adapter->compatFlags |=
        Dx9CompatRuleFlags(vendorCode, chipClass, osCode, uint64_t(id.DriverVersion));
    adapter->compatFlags |= COMPAT_USER_CLIP_IN_SHADER;
    // There is no break, so where tier ranges overlap the last matching row wins, unlike the chip
    // search. With no match the tiers stay at 2.
    for (const Dx9CompatTier& tier : s_tiers) {
        if (chipClass >= tier.firstClass && chipClass <= tier.lastClass) {
            adapter->tierA = tier.tierA;
            adapter->tierB = tier.tierB;
        }
    }
    adapter->vendorName[0] = 0;
    for (const Dx9CompatVendor& vendor : s_vendors) {
        // Code 0 means the vendor was not found, so it must not match a row; the name then stays
        // empty.
        if (vendorCode && vendor.code == vendorCode) {
            StrCopy(adapter->vendorName, vendor.name, DX9_VENDOR_NAME_CHARS);
            break;
        }
    }
}
