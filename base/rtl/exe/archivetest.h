// Test helpers for the data archive: a disk that records every call and can
// lose power at any I/O boundary, a hand-built archive image, and a reader
// of what was logged. Header-only; included by the archive's tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/rtl/crc.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivefmt.h"
#include "base/rtl/log.h"

using Bytes = std::vector<uint8_t>;

// Messages logged while it lives, at a severity, as narrow text.
class ArcLogCapture {
public:
    ArcLogCapture() : m_reader(LogQueueOpen(0)) {}
    ~ArcLogCapture() { LogQueueClose(m_reader); }
    ArcLogCapture(const ArcLogCapture&) = delete;
    ArcLogCapture& operator=(const ArcLogCapture&) = delete;

    std::vector<std::string> Read(int wantSeverity) {
        int severity;
        while (const char16_t* text = LogQueueRead(m_reader, &severity)) {
            std::string s;
            for (; *text; ++text)
                s += char(*text < 0x80 ? *text : '?');
            m_lines.push_back({severity, s});
        }
        std::vector<std::string> out;
        for (auto& line : m_lines) {
            if (line.first == wantSeverity)
                out.push_back(line.second);
        }
        return out;
    }
    bool Contains(int severity, const std::string& text) {
        auto lines = Read(severity);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

private:
    LogQueueNode* m_reader;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A disk in memory with a write cache. Writes change what reads see at once
// but become durable only when a Flush covers them. Every call is recorded.
// Power can be lost at a chosen I/O (that call and every later one fail
// until Reboot); Reboot then decides which unflushed writes made it to the
// platter: none, all, the first n, or each 512-byte sector of each write by
// coin toss, in issue order (so torn and reordered writes both happen).
class CArcTestDisk : public CArchiveDisk {
public:
    enum Op { OP_READ, OP_WRITE, OP_FLUSH, OP_SETSIZE };
    struct Record {
        Op op;
        uint64_t offset;  // the new size for OP_SETSIZE
        uint64_t bytes;
        int result;
    };
    enum Survive { SURVIVE_NONE, SURVIVE_ALL, SURVIVE_PREFIX, SURVIVE_RANDOM };

    CArcTestDisk() = default;
    explicit CArcTestDisk(const Bytes& image) : m_image(image), m_durable(image) {}

    // I/O number `index` (counting from 0 over reads, writes, flushes and
    // resizes) and all after it fail, as if the power went.
    void CutPowerAt(uint64_t index) { m_cutAt = index; }
    // I/O number `index` alone fails with EIO (the power stays on).
    void FailAt(uint64_t index) { m_failAt.insert(index); }
    bool PowerLost() const { return m_powerLost; }
    uint64_t IoCount() const { return m_ioCount; }
    const std::vector<Record>& Log() const { return m_log; }
    const Bytes& Image() const { return m_image; }
    const Bytes& Durable() const { return m_durable; }
    void SetImage(const Bytes& image) {
        m_image = m_durable = image;
        m_pending.clear();
    }

    // Power comes back: the image becomes what survived. Failures set up
    // for later I/Os are dropped.
    void Reboot(Survive survive, std::mt19937* rng = nullptr, size_t prefix = 0) {
        Bytes disk = m_durable;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const Pending& p = m_pending[i];
            if (survive == SURVIVE_NONE || (survive == SURVIVE_PREFIX && i >= prefix))
                break;
            if (p.resize) {
                if (survive != SURVIVE_RANDOM || (*rng)() % 2)
                    disk.resize(p.offset);
                continue;
            }
            for (uint64_t pos = 0; pos < p.data.size();) {
                uint64_t sectorEnd = ((p.offset + pos) / 512 + 1) * 512 - p.offset;
                uint64_t end = std::min<uint64_t>(sectorEnd, p.data.size());
                if (survive != SURVIVE_RANDOM || (*rng)() % 2)
                    Put(&disk, p.offset + pos, p.data.data() + pos, end - pos);
                pos = end;
            }
        }
        m_image = m_durable = disk;
        m_pending.clear();
        m_powerLost = false;
        m_cutAt = UINT64_MAX;
        m_failAt.clear();
    }

    int Read(uint64_t offset, void* data, uint32_t bytes) override {
        if (int error = Begin(OP_READ, offset, bytes))
            return error;
        if (offset > m_image.size() || bytes > m_image.size() - offset)
            return End(EIO);
        std::memcpy(data, m_image.data() + offset, bytes);
        return End(0);
    }
    int Write(uint64_t offset, const void* data, uint32_t bytes) override {
        if (int error = Begin(OP_WRITE, offset, bytes)) {
            // A write under way when the power goes may still reach the disk,
            // whole or in part.
            if (m_powerLost && m_ioCount - 1 == m_cutAt)
                m_pending.push_back({false, offset, Bytes((const uint8_t*)data, (const uint8_t*)data + bytes)});
            return error;
        }
        Put(&m_image, offset, static_cast<const uint8_t*>(data), bytes);
        m_pending.push_back({false, offset, Bytes((const uint8_t*)data, (const uint8_t*)data + bytes)});
        return End(0);
    }
    int Flush() override {
        if (onFlush)
            onFlush();  // what another thread does while the disk syncs
        if (int error = Begin(OP_FLUSH, 0, 0))
            return error;
        for (const Pending& p : m_pending) {
            if (p.resize)
                m_durable.resize(p.offset);
            else
                Put(&m_durable, p.offset, p.data.data(), p.data.size());
        }
        m_pending.clear();
        return End(0);
    }
    int SetSize(uint64_t bytes) override {
        if (int error = Begin(OP_SETSIZE, bytes, 0))
            return error;
        m_image.resize(bytes);
        m_pending.push_back({true, bytes, {}});
        return End(0);
    }
    int GetSize(uint64_t* bytes) override {
        *bytes = m_image.size();
        return 0;
    }

    std::function<void()> onFlush;

private:
    struct Pending {
        bool resize;
        uint64_t offset;  // the new size for a resize
        Bytes data;
    };

    static void Put(Bytes* disk, uint64_t offset, const uint8_t* data, uint64_t bytes) {
        if (offset + bytes > disk->size())
            disk->resize(offset + bytes);
        std::memcpy(disk->data() + offset, data, bytes);
    }
    int Begin(Op op, uint64_t offset, uint64_t bytes) {
        uint64_t index = m_ioCount++;
        m_log.push_back({op, offset, bytes, 0});
        if (index == m_cutAt)
            m_powerLost = true;
        if (m_powerLost)
            return m_log.back().result = EIO;
        if (m_failAt.count(index))
            return m_log.back().result = EIO;
        return 0;
    }
    int End(int result) { return m_log.back().result = result; }

    Bytes m_image;                   // what reads see
    Bytes m_durable;                 // what a power cut keeps for sure
    std::vector<Pending> m_pending;  // writes and resizes since the last flush
    std::vector<Record> m_log;       // every call
    uint64_t m_ioCount = 0;
    uint64_t m_cutAt = UINT64_MAX;
    std::set<uint64_t> m_failAt;  // I/Os that fail on their own
    bool m_powerLost = false;
};

// An archive image laid out by hand, for loads of damaged or unusual files.
// Streams take blocks from offset blockSize on in the order given, then the
// directory, then the MFT. Entries from 16 on are the caller's (their
// offsets, sizes and CRCs are filled in for streams with data); Mutate runs
// on the finished entries just before the MFT CRC is computed.
struct ArcImageBuilder {
    uint32_t blockSize = 512;
    uint32_t headerBytes = 32;
    uint32_t flags = 0;
    uint32_t flushCounter = 1;
    uint32_t entryCount = 16;
    uint32_t descriptorCount = 0;       // the descriptor's entry count when not 0
    uint64_t startOffset = 0;           // where the first stream may go at the earliest
    std::vector<ArchiveEntry> entries;  // index 16 on
    std::vector<Bytes> data;            // stored bytes of entries[i], may be empty
    std::vector<ArchiveDirSlot> slots;

    // Adds a stream entry; returns its MFT index.
    uint32_t AddEntry(uint8_t flags, uint8_t stream, uint32_t next, const Bytes& stored) {
        entries.push_back({0, uint32_t(stored.size()), 0, flags, stream, next, 0});
        data.push_back(stored);
        entryCount = std::max<uint32_t>(entryCount, 16 + uint32_t(entries.size()));
        return 15 + uint32_t(entries.size());
    }
    template <class F>
    Bytes Build(F mutate, uint64_t* mftOffsetOut = nullptr) {
        Bytes image(blockSize > 32 ? blockSize : 32, 0);
        auto place = [&](const Bytes& bytes) {
            uint64_t offset = (std::max<uint64_t>(image.size(), startOffset) + blockSize - 1) /
                              blockSize * blockSize;
            image.resize(offset + bytes.size());
            std::memcpy(image.data() + offset, bytes.data(), bytes.size());
            return offset;
        };
        std::vector<ArchiveEntry> all(entryCount, ArchiveEntry{});
        for (size_t i = 0; i < entries.size(); ++i) {
            ArchiveEntry e = entries[i];
            if (!data[i].empty()) {
                e.offset = place(data[i]);
                e.size = uint32_t(data[i].size());
                e.crc = CrcCompute(0, data[i].data(), data[i].size());
            }
            all[16 + i] = e;
        }
        Bytes dir(slots.size() * 8);
        for (size_t i = 0; i < slots.size(); ++i)
            ArchiveSlotPut(slots[i], dir.data() + i * 8);
        const uint8_t reserved = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
        all[INDEX_HEADER] = {0, 32, 0, reserved, 0, 0, 0};
        all[INDEX_DIRECTORY] = {dir.empty() ? 0 : place(dir), uint32_t(dir.size()), 0, reserved, 0, 0,
                                CrcCompute(0, dir.data(), dir.size())};
        uint64_t mftOffset = (std::max<uint64_t>(image.size(), startOffset) + blockSize - 1) /
                             blockSize * blockSize;
        uint32_t mftBytes = entryCount * 24;
        all[INDEX_MFT] = {mftOffset, mftBytes, 0, reserved, 0, 0, 0};
        mutate(all);
        Bytes mft(mftBytes, 0);
        ArchiveDescriptorPut({SIGNATURE, flushCounter, 0, descriptorCount ? descriptorCount : entryCount},
                             mft.data());
        for (uint32_t i = 1; i < all.size(); ++i)
            ArchiveEntryPut(all[i], mft.data() + i * 24);
        all[INDEX_MFT].crc = ArchiveMftComputeCrc(mft.data(), mftBytes);
        ArchiveEntryPut(all[INDEX_MFT], mft.data() + INDEX_MFT * 24);
        place(mft);
        ArchiveHeader h{ArchiveMagic(), headerBytes, blockSize, 0, mftOffset, mftBytes, flags};
        h.headerCrc = ArchiveHeaderComputeCrc(h);
        ArchiveHeaderPut(h, image.data());
        if (mftOffsetOut)
            *mftOffsetOut = mftOffset;
        return image;
    }
    Bytes Build() {
        return Build([](std::vector<ArchiveEntry>&) {});
    }
};

inline Bytes ArcBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Hostile padding for the repair scan: from `from` (block-aligned) up to
// `to` bytes, every 512-byte block holds a table candidate meant to make a
// scan's cost grow with the square of the file's size.
//   ARC_CRAFT_DIRECTORIES: a small table whose own CRC is right, with one
//     file, naming a directory that runs to the end of the file with a CRC
//     that is wrong: a scan that reads each candidate's directory reads the
//     rest of the file once per block.
//   ARC_CRAFT_BIG_TABLES: a table head claiming the rest of the file (up to
//     the entry limit) whose CRC is wrong: a scan that reads each
//     candidate's table does the same.
enum ArcCraft { ARC_CRAFT_DIRECTORIES, ARC_CRAFT_BIG_TABLES };
inline void ArcCraftScanBlocks(ArcCraft craft, Bytes* image, uint64_t from, uint64_t to) {
    image->resize(to, 0);
    const uint32_t reserved = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;
    for (uint64_t pos = from; pos + 512 <= to; pos += 512) {
        uint32_t count = 17;
        if (craft == ARC_CRAFT_BIG_TABLES)
            count = uint32_t(std::min<uint64_t>((to - pos) / 24, 0x400000));
        std::vector<ArchiveEntry> e(17);
        e[INDEX_HEADER] = {0, 32, 0, uint8_t(reserved), 0, 0, 0};
        uint64_t dirAt = (pos + 512) < to ? pos + 512 : from;
        uint32_t dirBytes = uint32_t(std::min<uint64_t>(to - dirAt, 0x400000 * 8)) / 8 * 8;
        e[INDEX_DIRECTORY] = {dirAt, dirBytes, 0, uint8_t(reserved), 0, 0, 0x5A5A5A5A};
        e[INDEX_MFT] = {pos, count * 24, 0, uint8_t(reserved), 0, 0, 0};
        e[INDEX_FIRST_FILE] = {0, 0, 0, uint8_t(reserved), 0, 0, 0};
        uint8_t head[17 * 24] = {};
        ArchiveDescriptorPut({SIGNATURE, uint32_t(pos / 512), 0, count}, head);
        for (uint32_t i = 1; i < 17; ++i)
            ArchiveEntryPut(e[i], head + i * 24);
        if (craft == ARC_CRAFT_DIRECTORIES) {
            e[INDEX_MFT].crc = ArchiveMftComputeCrc(head, sizeof head);
            ArchiveEntryPut(e[INDEX_MFT], head + INDEX_MFT * 24);
        }
        std::memcpy(image->data() + pos, head, craft == ARC_CRAFT_DIRECTORIES ? sizeof head : 16 * 24);
    }
}
