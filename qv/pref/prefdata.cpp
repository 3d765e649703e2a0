// Account and character preference blobs: the bit-packed records the login
// server and the game server keep for us, and the upgrades of older ones.
//
// Layout: a 16-bit version, then sections {8-bit tag, 16-bit payload length,
// payload}. 'f' flags (presence and value bit sets by key), 'K' the key
// table's entries that differ from the defaults (account only; 'k' is its
// older 8-bit form), 's' strings, 'v' values (presence set, then per key a
// 2-bit width code and the stored form in 4 << code bits), 'w' windows
// (presence set, then packed records). Each blob holds only preferences of
// its own location, named by their keys.
//
// Blobs come from servers, so they are outside input. Each section is read
// within its own length. A blob that is cut, has a section past its end or
// a section whose contents overrun it is refused as a whole before anything
// is applied, so the preferences keep what they held. A key-table entry
// with an index beyond the table stops reading there, keeping what was
// applied before it, as older clients did.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/dataupgrade.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/str.h"
#include "base/services/bitio.h"
#include "qv/const/constkey.h"
#include "qv/pref/prefpriv.h"

namespace {

constexpr unsigned MAX_BLOB = 4096;  // above either server limit
constexpr unsigned MAX_SET = 32;     // bytes of a presence set we build (keys below 256)

void SetBit(uint8_t* set, unsigned k) { set[k / 8] |= uint8_t(1u << (k % 8)); }
bool GetBit(const uint8_t* set, unsigned k) { return set[k / 8] >> (k % 8) & 1; }

// Bytes of a bit set that holds keys up to maxKey: whole 32-bit words.
unsigned SetBytes(int maxKey) { return maxKey < 0 ? 0 : 4 * (unsigned(maxKey) / 32 + 1); }

// A presence set by key, as the 'f', 'v' and 'w' sections write it.
struct KeySet {
    uint8_t bits[MAX_SET] = {};
    int maxKey = -1;
    void Add(unsigned key) {
        SetBit(bits, key);
        maxKey = int(key) > maxKey ? int(key) : maxKey;
    }
    unsigned Bytes() const { return SetBytes(maxKey); }
    // Writes the set's byte count and bytes.
    void Write(CByteWriter& w) const {
        w.U8(uint8_t(Bytes()));
        w.Write(bits, Bytes());
    }
};

// Starts a section; returns where its length goes.
size_t BeginSection(CByteWriter& w, char tag) {
    w.U8(uint8_t(tag));
    size_t at = w.Offset();
    w.U16(0);
    return at;
}
void EndSection(CByteWriter& w, uint8_t* out, size_t lengthAt) {
    if (!w.Error())
        ByteStoreLe16(out + lengthAt, uint16_t(w.Offset() - lengthAt - 2));
}

struct Pair {
    int16_t pos;
    uint16_t extent;
};

Pair PackPair(int a, int b, bool lowAnchor, bool highAnchor) {
    int16_t c1 = int16_t(a), c3 = int16_t(b), pos, ext;
    if (lowAnchor) {
        pos = c1;
        ext = int16_t(c3 - c1);
    } else if (highAnchor) {
        pos = c3;
        ext = int16_t(c1 - c3);
    } else {
        pos = c1;
        ext = int16_t(c1 + c3);
    }
    return {pos, uint16_t(ext < 0 ? 0 : ext)};
}
bool PairShort(Pair p) { return p.extent < 255 && p.pos > -127 && p.pos < 127; }
void WritePair(CByteWriter& w, Pair p, bool isShort) {
    if (isShort) {
        w.U8(uint8_t(int8_t(p.pos)));
        w.U8(uint8_t(p.extent));
    } else {
        w.U16(uint16_t(p.pos));
        w.U16(p.extent);
    }
}
Pair ReadPair(CByteReader& r, bool isShort) {
    if (isShort) {
        int16_t pos = int8_t(r.U8());
        return {pos, r.U8()};
    }
    int16_t pos = int16_t(r.U16());
    return {pos, r.U16()};
}
void UnpackPair(Pair p, bool lowAnchor, bool highAnchor, float* a, float* b) {
    float x = p.pos, ext = p.extent;
    if (lowAnchor) {
        *a = x;
        *b = x + ext;
    } else if (highAnchor) {
        *b = x;
        *a = x + ext;
    } else {
        *a = x;
        *b = ext - x;
    }
}

// Record flag bits kept in bits 1 to 4 of the packed flag byte.
const uint32_t s_packedBits[4] = {0x4, 0x8, 0x10, 0x20};

}  // namespace

unsigned PrefValueWidthCode(uint32_t value) {
    unsigned bits = 1;
    while (bits < 32 && value >> bits)
        ++bits;
    return bits <= 3 ? 0 : bits <= 7 ? 1 : bits <= 15 ? 2 : 3;
}

unsigned PrefDataBuild(unsigned location, uint8_t* out, unsigned capacity) {
    ASSERT_TEXT(location == PREF_LOCATION_ACCT || location == PREF_LOCATION_CHAR,
                "location == PREF_LOCATION_ACCT || location == PREF_LOCATION_CHAR");
    CByteWriter w(out, capacity);
    w.U16(location == PREF_LOCATION_ACCT ? PREF_ACCOUNT_VERSION : PREF_CHARACTER_VERSION);

    // 'f'
    {
        KeySet presence;
        uint8_t values[MAX_SET] = {};
        for (unsigned id = 0; id < PREF_FLAGS; ++id) {
            const PrefFlagInfo& f = PrefFlagGetInfo(id);
            if (f.location != location)
                continue;
            presence.Add(f.key);
            if (PrefGetFlag(id))
                SetBit(values, f.key);
        }
        size_t at = BeginSection(w, 'f');
        presence.Write(w);
        w.Write(values, presence.Bytes());
        EndSection(w, out, at);
    }
    // 'K'
    if (location == PREF_LOCATION_ACCT) {
        size_t at = BeginSection(w, 'K');
        size_t countAt = w.Offset();
        w.U16(0);
        const uint32_t* keys = PrefGetKeys();
        const uint32_t* defaults = ConstKeyGetDefaults();
        unsigned count = 0;
        for (unsigned i = 0; i < KEYS; ++i) {
            if (keys[i] == defaults[i])
                continue;
            ASSERT_TEXT(keys[i] <= 0xffff, "*keyPtr <= (word)-1");
            w.U16(uint16_t(i));
            w.U16(uint16_t(keys[i]));
            ++count;
        }
        if (!w.Error())
            ByteStoreLe16(out + countAt, uint16_t(count));
        EndSection(w, out, at);
    }
    // 's'
    {
        size_t at = BeginSection(w, 's');
        for (unsigned id = 0; id < PREF_STRINGS; ++id) {
            if (PrefStringGetInfo(id).location != location)
                continue;
            const char16_t* text = PrefGetString(id);
            size_t len = StrLen(text);
            ASSERT(len <= 254);  // the setters keep it so
            w.U8(uint8_t(len + 1));
            for (size_t i = 0; i <= len; ++i)
                w.U16(text[i]);
        }
        EndSection(w, out, at);
    }
    // 'v'
    {
        KeySet presence;
        unsigned byKey[256];
        std::memset(byKey, 0xff, sizeof byKey);
        for (unsigned id = 0; id < PREF_VALUES; ++id) {
            const PrefValueInfo& v = PrefValueGetInfo(id);
            if (v.location != location)
                continue;
            presence.Add(v.key);
            byKey[v.key] = id;
        }
        size_t at = BeginSection(w, 'v');
        presence.Write(w);
        CArray<uint8_t> bits;
        CBitWriter bw(&bits);
        for (unsigned k = 0; k < presence.Bytes() * 8; ++k) {
            if (!GetBit(presence.bits, k))
                continue;
            uint32_t value = PrefGetStoredValue(byKey[k]);
            unsigned code = PrefValueWidthCode(value);
            bw.Write(2, code);
            bw.Write(4u << code, value);
        }
        bw.Flush();
        w.Write(bits.Ptr(), bits.Count());
        EndSection(w, out, at);
    }
    // 'w'
    {
        KeySet presence;
        unsigned byKey[256];
        for (unsigned id = 0; id < PREF_WINDOWS; ++id) {
            const PrefWindowInfo& info = PrefWindowGetInfo(id);
            if (info.location != location)
                continue;
            PrefWindow rec;
            PrefGetWindow(id, &rec);
            // A visible window still at its default anchoring is left to its
            // default record.
            if ((rec.flags & 3) == 3)
                continue;
            presence.Add(info.key);
            byKey[info.key] = id;
        }
        size_t at = BeginSection(w, 'w');
        presence.Write(w);
        for (unsigned k = 0; k < presence.Bytes() * 8; ++k) {
            if (!GetBit(presence.bits, k))
                continue;
            PrefWindow rec;
            PrefGetWindow(byKey[k], &rec);
            int c[4];
            for (int i = 0; i < 4; ++i)
                c[i] = MathRoundToInt(rec.coords[i]);
            Pair h = PackPair(c[0], c[2], rec.flags & 0x4, rec.flags & 0x10);
            Pair v = PackPair(c[1], c[3], rec.flags & 0x8, rec.flags & 0x20);
            uint8_t f = rec.flags & 1;
            for (int b = 0; b < 4; ++b)
                if (rec.flags & s_packedBits[b])
                    f |= uint8_t(2u << b);
            bool hs = PairShort(h), vs = PairShort(v);
            f |= (hs ? 0x20 : 0) | (vs ? 0x40 : 0);
            w.U8(f);
            WritePair(w, h, hs);
            WritePair(w, v, vs);
        }
        EndSection(w, out, at);
    }
    ASSERT(!w.Error());
    return unsigned(w.Offset());
}

void PrefDataSave(unsigned location) {
    uint8_t blob[MAX_BLOB];
    unsigned bytes = PrefDataBuild(location, blob, sizeof blob);
    if (location == PREF_LOCATION_ACCT) {
        ASSERT(bytes <= PREF_ACCOUNT_MAX_BYTES);
        PrefGetEnv().uploadAccount(bytes, blob);
    } else {
        ASSERT(bytes <= PREF_CHARACTER_MAX_BYTES);
        PrefGetEnv().sendCharacter(bytes, blob);
    }
}

// ---- reading

namespace {

enum ReadResult { READ_OK, READ_STOPPED, READ_BROKEN };

// A presence set as a section holds it: its byte count, then the bytes;
// false where the section is cut.
bool ReadKeySet(CByteReader& r, unsigned* n, const uint8_t** set) {
    *n = r.U8();
    *set = r.Take(*n);
    return !r.Error();
}

// Calls store(id) for each preference of the location kept under key k.
template <class Info, class Store>
void StoreByKey(unsigned count, const Info& (*info)(unsigned), unsigned k, unsigned location,
                Store store) {
    for (unsigned id = 0; id < count; ++id) {
        const Info& entry = info(id);
        if (entry.key == k && entry.location == location)
            store(id);
    }
}

// Reads (and with apply stores) the sections of a current-version body.
ReadResult ReadSections(unsigned location, const uint8_t* body, size_t bytes, bool apply) {
    CByteReader r(body, bytes);
    while (!r.AtEnd()) {
        uint8_t tag = r.U8();
        uint16_t length = r.U16();
        const uint8_t* payload = r.Take(length);
        if (r.Error())
            return READ_BROKEN;
        CByteReader s(payload, length);
        switch (tag) {
            case 'f': {
                unsigned n = s.U8();
                const uint8_t* presence = s.Take(n);
                const uint8_t* values = s.Take(n);
                if (s.Error())
                    return READ_BROKEN;
                for (unsigned k = 0; apply && k < n * 8; ++k) {
                    if (GetBit(presence, k))
                        StoreByKey(PREF_FLAGS, PrefFlagGetInfo, k, location,
                                   [&](unsigned id) { PrefStoreFlag(id, GetBit(values, k), false); });
                }
                break;
            }
            case 'K':
            case 'k': {
                bool wide = tag == 'K';
                unsigned count = wide ? s.U16() : s.U8();
                uint32_t keys[KEYS];
                std::memcpy(keys, PrefGetKeys(), sizeof keys);
                ReadResult result = READ_OK;
                bool oldForm = false;
                for (unsigned i = 0; i < count; ++i) {
                    unsigned index = wide ? s.U16() : s.U8();
                    unsigned code = wide ? s.U16() : s.U8();
                    if (s.Error())
                        return READ_BROKEN;
                    if (index >= KEYS) {
                        result = READ_STOPPED;
                        break;
                    }
                    oldForm |= !ConstKeyIsBinding(index, code);
                    keys[index] = code;
                }
                if (s.Error())
                    return READ_BROKEN;
                // Tables stored when entries named a key per action (one
                // entry binding key k to another key) would scatter the
                // bindings now that entry k is what key k stands for.
                if (oldForm && apply) {
                    LogMsg(2, "Pref: key bindings stored in an older meaning; the defaults replace them");
                    std::memcpy(keys, ConstKeyGetDefaults(), sizeof keys);
                }
                if (apply && location == PREF_LOCATION_ACCT)
                    PrefStoreKeys(keys, false);
                if (result != READ_OK)
                    return result;
                break;
            }
            case 's':
                for (unsigned id = 0; id < PREF_STRINGS; ++id) {
                    if (PrefStringGetInfo(id).location != location)
                        continue;
                    unsigned n = s.U8();
                    char16_t text[PREF_STRING_CHARS] = {};
                    for (unsigned i = 0; i < n; ++i) {
                        char16_t c = char16_t(s.U16());
                        if (i < PREF_STRING_CHARS - 1)
                            text[i] = c;
                    }
                    if (s.Error())
                        return READ_BROKEN;
                    if (apply && n)
                        PrefStoreString(id, text, false);
                }
                break;
            case 'v': {
                unsigned n;
                const uint8_t* presence;
                if (!ReadKeySet(s, &n, &presence))
                    return READ_BROKEN;
                CBitReader bits(payload + 1 + n, unsigned(length - 1 - n));
                for (unsigned k = 0; k < n * 8; ++k) {
                    if (!GetBit(presence, k))
                        continue;
                    unsigned code = bits.Read(2);
                    uint32_t value = bits.Read(4u << code);
                    if (bits.Error())
                        return READ_BROKEN;
                    if (apply)
                        StoreByKey(PREF_VALUES, PrefValueGetInfo, k, location,
                                   [&](unsigned id) { PrefStoreMappedValue(id, value, false); });
                }
                break;
            }
            case 'w': {
                unsigned n;
                const uint8_t* presence;
                if (!ReadKeySet(s, &n, &presence))
                    return READ_BROKEN;
                for (unsigned k = 0; k < n * 8; ++k) {
                    if (!GetBit(presence, k))
                        continue;
                    uint8_t f = s.U8();
                    Pair h = ReadPair(s, f & 0x20);
                    Pair v = ReadPair(s, f & 0x40);
                    if (s.Error())
                        return READ_BROKEN;
                    PrefWindow rec = {uint32_t(f & 1), {0, 0, 0, 0}};
                    for (int b = 0; b < 4; ++b)
                        if (f & (2u << b))
                            rec.flags |= s_packedBits[b];
                    UnpackPair(h, rec.flags & 0x4, rec.flags & 0x10, &rec.coords[0], &rec.coords[2]);
                    UnpackPair(v, rec.flags & 0x8, rec.flags & 0x20, &rec.coords[1], &rec.coords[3]);
                    if (apply)
                        StoreByKey(PREF_WINDOWS, PrefWindowGetInfo, k, location,
                                   [&](unsigned id) { PrefStoreWindow(id, &rec, false); });
                }
                break;
            }
            default:
                break;  // a section of a later client: skipped by its length
        }
    }
    return READ_OK;
}

// Appends through a byte writer into an array sized for the worst case.
struct ArrayWriter {
    CArray<uint8_t>* out;
    CByteWriter w;
    ArrayWriter(CArray<uint8_t>* array, unsigned capacity)
        : out((array->SetCount(capacity), array)), w(array->Ptr(), capacity) {}
    bool Finish() {
        if (w.Error())
            return false;
        out->SetCount(unsigned(w.Offset()));
        return true;
    }
};

bool CopyK(CByteReader& r, CByteWriter& w) {
    unsigned count = r.U8();
    const uint8_t* pairs = r.Take(2 * count);
    if (r.Error())
        return false;
    w.U8('k');
    w.U8(uint8_t(count));
    w.Write(pairs, 2 * count);
    return true;
}

// The upgrades of bodies of 'f' and 'k' sections only: the 'k' sections
// are copied, flags(r, w) rewrites an 'f' section (false where it is cut).
template <class Flags>
bool UpgradeFlagsAndKeys(unsigned bytes, const void* data, CArray<uint8_t>* output, Flags flags) {
    CByteReader r(data, bytes);
    ArrayWriter out(output, bytes * 2 + 8);
    while (!r.AtEnd()) {
        uint8_t tag = r.U8();
        if (tag == 'f' ? !flags(r, out.w) : tag != 'k' || !CopyK(r, out.w))
            return false;
    }
    return out.Finish();
}

bool Account1To2(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    return UpgradeFlagsAndKeys(bytes, data, output, [](CByteReader& r, CByteWriter& w) {
        uint16_t bits = r.U16();
        w.U8('f');
        w.U16(0x0078);
        w.U16(uint16_t((~bits & 0x40) | (bits & 0x38)));
        return !r.Error();
    });
}

bool Account2To3(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    return UpgradeFlagsAndKeys(bytes, data, output, [](CByteReader& r, CByteWriter& w) {
        const uint8_t* sets = r.Take(4);
        if (r.Error())
            return false;
        w.U8('f');
        w.U8(2);
        w.Write(sets, 4);
        return true;
    });
}

// Window keys whose visible bit a version 3 blob may not carry over.
bool ClearVisibleOnUpgrade(unsigned key) {
    for (unsigned id = 44; id <= 72; ++id) {
        const PrefWindowInfo& info = PrefWindowGetInfo(id);
        if (info.key == key && info.location == PREF_LOCATION_ACCT)
            return true;
    }
    return false;
}

bool Account3To4(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    CByteReader r(data, bytes);
    ArrayWriter out(output, bytes * 2 + 8);
    uint8_t* base = output->Ptr();
    while (!r.AtEnd()) {
        uint8_t tag = r.U8();
        size_t start = r.Offset();
        size_t lengthAt = BeginSection(out.w, char(tag));
        switch (tag) {
            case 'f':
            case 's':
            case 'k': {
                unsigned n = r.U8();
                r.Skip(2 * n);
                break;
            }
            case 'w': {
                // Walked like ReadSections' windows, but copied, not stored.
                unsigned n;
                const uint8_t* presence;
                if (!ReadKeySet(r, &n, &presence))
                    return false;
                out.w.U8(uint8_t(n));
                out.w.Write(presence, n);
                for (unsigned k = 0; k < n * 8; ++k) {
                    if (!GetBit(presence, k))
                        continue;
                    uint8_t f = r.U8();
                    unsigned pairBytes = (f & 0x20 ? 2 : 4) + (f & 0x40 ? 2 : 4);
                    const uint8_t* pairs = r.Take(pairBytes);
                    if (r.Error())
                        return false;
                    if (ClearVisibleOnUpgrade(k))
                        f &= uint8_t(~1u);
                    out.w.U8(f);
                    out.w.Write(pairs, pairBytes);
                }
                EndSection(out.w, base, lengthAt);
                continue;
            }
            default:
                return false;
        }
        if (r.Error())
            return false;
        out.w.Write(static_cast<const uint8_t*>(data) + start, r.Offset() - start);
        EndSection(out.w, base, lengthAt);
    }
    return out.Finish();
}

bool CopyBody(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    output->Append(static_cast<const uint8_t*>(data), bytes);
    return true;
}

bool Char2To3(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    CByteReader r(data, bytes);
    uint8_t bits = r.U8();
    if (r.Error() || (r.Remaining() & 1))
        return false;
    unsigned count = unsigned(r.Remaining() / 2);
    if (count > 255)
        return false;
    ArrayWriter out(output, bytes + 8);
    out.w.U8('f');
    out.w.U16(uint16_t((bits & 1 ? 0x08 : 0) | (bits & 2 ? 0x10 : 0) | (bits & 4 ? 0x20 : 0)));
    if (count) {
        out.w.U8('k');
        out.w.U8(uint8_t(count));
        out.w.Write(r.Take(2 * count), 2 * count);
    }
    return out.Finish();
}

bool Char3To4(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    return UpgradeFlagsAndKeys(bytes, data, output, [](CByteReader& r, CByteWriter& w) {
        uint16_t bits = r.U16();
        if (r.Error())
            return false;
        w.U8('f');
        w.U16(bits);
        w.U16(bits);
        return true;
    });
}

// Version 5 drops the key and window sections: its loop stays apart.
bool Char4To5(unsigned bytes, const void* data, void*, CArray<uint8_t>* output) {
    CByteReader r(data, bytes);
    ArrayWriter out(output, bytes * 2 + 8);
    while (!r.AtEnd()) {
        uint8_t tag = r.U8();
        if (tag == 'f') {
            const uint8_t* sets = r.Take(4);
            if (r.Error())
                return false;
            out.w.U8('f');
            out.w.U16(5);
            out.w.U8(2);
            out.w.Write(sets, 4);
        } else if (tag == 'k') {
            unsigned n = r.U8();
            r.Skip(2 * n);
        } else if (tag == 'w') {
            unsigned n = r.U8();
            for (unsigned i = 0; i < n && !r.Error(); ++i) {
                r.U8();  // key
                uint8_t f = r.U8();
                r.Skip((f & 0x20 ? 2 : 4) + (f & 0x40 ? 2 : 4));
            }
        } else {
            return false;
        }
        if (r.Error())
            return false;
    }
    return out.Finish();
}

const DataUpgradeProc s_accountUpgrades[PREF_ACCOUNT_VERSION] = {
    nullptr, Account1To2, Account2To3, Account3To4, CopyBody, CopyBody, CopyBody, CopyBody,
};
const DataUpgradeProc s_characterUpgrades[PREF_CHARACTER_VERSION] = {
    nullptr, nullptr, Char2To3, Char3To4, Char4To5,
};

}  // namespace

bool PrefDataLoad(unsigned location, unsigned bytes, const void* data) {
    unsigned current;
    const DataUpgradeProc* upgrades;
    switch (location) {
        case PREF_LOCATION_ACCT:
            current = PREF_ACCOUNT_VERSION;
            upgrades = s_accountUpgrades;
            break;
        case PREF_LOCATION_CHAR:
            current = PREF_CHARACTER_VERSION;
            upgrades = s_characterUpgrades;
            break;
        default:
            ASSERT_SWITCH(location);
    }
    if (!data || bytes < 2)
        return false;
    const uint8_t* blob = static_cast<const uint8_t*>(data);
    unsigned version = ByteLoadLe16(blob);
    if (version > current)
        return false;
    const uint8_t* body = blob + 2;
    size_t bodyBytes = bytes - 2;
    CArray<uint8_t> upgraded;
    if (version < current) {
        if (DataUpgradeVersion(unsigned(bodyBytes), body, version, current, upgrades, nullptr,
                               &upgraded) != current) {
            LogMsg(2, "Pref: refused a preference record of version %u", version);
            return false;
        }
        body = upgraded.Ptr();
        bodyBytes = upgraded.Count();
    }
    if (ReadSections(location, body, bodyBytes, false) == READ_BROKEN) {
        LogMsg(2, "Pref: refused a damaged preference record (location %u, %u bytes)", location,
               bytes);
        return false;
    }
    if (ReadSections(location, body, bodyBytes, true) != READ_OK)
        return false;
    if (location == PREF_LOCATION_ACCT) {
        switch (version) {
            case 4:
                PrefRestoreWindowDefault(18);
                PrefRestoreWindowDefault(56);
                break;
            case 5: PrefRestoreWindowDefault(7); break;
            case 6: PrefRestoreWindowDefault(73); break;
            case 7: PrefRestoreWindowDefault(55); break;
            default: break;
        }
    }
    return true;
}
