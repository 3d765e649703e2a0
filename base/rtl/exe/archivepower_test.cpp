// Power cuts: random writes, links, deletes and flushes on a disk whose power
// goes at a random I/O, with a random share of the unflushed writes reaching
// the platter (none, all, the first n, or sector by sector). The archive must
// then always load, hold no overlapping pieces, and be exactly the state of
// its last completed flush or of the flush that was under way: every stream
// of that state reads back byte for byte.
#include <map>
#include <memory>
#include <string>

#include "base/rtl/exe/archive.h"
#include "base/rtl/exe/archivetest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t ID_COUNT = 12;  // file ids 1..12
constexpr unsigned STREAMS = 4;    // streams 0..3

// A stream's bytes, shared by every state that holds them: the expected
// state is copied at each flush, and copying the bytes each time would be
// a large share of the test's time.
struct StreamText {
    std::shared_ptr<const std::string> bytes;
    bool operator==(const StreamText& other) const { return *bytes == *other.bytes; }
};
using Streams = std::map<unsigned, StreamText>;

// The archive as the test expects it: ids name files, files hold streams.
struct Model {
    std::map<uint32_t, int> fileOf;  // id -> file
    std::map<int, Streams> files;    // file -> streams
    int nextFile = 1;

    void Unlink(uint32_t id) {
        auto it = fileOf.find(id);
        if (it == fileOf.end())
            return;
        int file = it->second;
        fileOf.erase(it);
        for (auto& [other, f] : fileOf) {
            if (f == file)
                return;
        }
        files.erase(file);
    }
    void Write(uint32_t id, unsigned stream, const StreamText& content) {
        if (!fileOf.count(id))
            fileOf[id] = nextFile++;
        files[fileOf[id]][stream] = content;
    }
    void Link(uint32_t link, uint32_t existing) {
        if (link == existing || !fileOf.count(existing) ||
            (fileOf.count(link) && fileOf[link] == fileOf[existing]))
            return;
        Unlink(link);
        fileOf[link] = fileOf[existing];
    }
};

// What a reader sees of one id: its streams and the range of ids linked
// with it.
struct View {
    Streams streams;
    uint32_t lowest = 0, highest = 0;
    bool operator==(const View&) const = default;
};
using State = std::map<uint32_t, View>;

State StateOf(const Model& m) {
    State s;
    for (auto& [id, file] : m.fileOf) {
        View v;
        v.streams = m.files.at(file);
        v.lowest = v.highest = id;
        for (auto& [other, f] : m.fileOf) {
            if (f == file) {
                v.lowest = std::min(v.lowest, other);
                v.highest = std::max(v.highest, other);
            }
        }
        s[id] = v;
    }
    return s;
}

State StateOf(CArchiveContainer* c) {
    State s;
    for (uint32_t id = 1; id <= ID_COUNT; ++id) {
        uint32_t lowest, highest;
        ArchiveGetLinkedIds(c, id, &lowest, &highest);
        if (!lowest)
            continue;
        View v;
        v.lowest = lowest;
        v.highest = highest;
        for (unsigned stream = 0; stream < STREAMS; ++stream) {
            CArray<uint8_t> content;
            ArchiveReadResult r = ArchiveLoadContent(c, id, stream, &content);
            EXPECT_TRUE(r == ARCHIVE_READ_OK || r == ARCHIVE_READ_MISSING) << id << ":" << stream;
            if (r == ARCHIVE_READ_OK)
                v.streams[stream] = {std::make_shared<const std::string>(content.begin(), content.end())};
        }
        s[id] = v;
    }
    return s;
}

std::string Content(std::mt19937& rng) {
    static const size_t sizes[] = {0, 1, 37, 511, 512, 513, 3000, 20000};
    size_t bytes = sizes[rng() % std::size(sizes)];
    std::string s(bytes, ' ');
    bool compressible = rng() % 2;
    char base = char('a' + rng() % 26);
    // Noise from a xorshift seeded by the run's generator: a draw of the
    // Mersenne twister per byte was a tenth of the test's time.
    uint32_t x = uint32_t(rng()) | 1;
    for (size_t i = 0; i < bytes; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s[i] = compressible ? char(base + i % 7) : char(x);
    }
    return s;
}

// Successful flushes in the disk log from index `from` on.
unsigned DurableFlushes(const CArcTestDisk& disk, size_t from) {
    unsigned n = 0;
    for (size_t i = from; i < disk.Log().size(); ++i) {
        const auto& r = disk.Log()[i];
        n += r.op == CArcTestDisk::OP_FLUSH && r.result == 0;
    }
    return n;
}

void RunOnce(uint32_t seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    CArcTestDisk disk;
    const uint64_t cut = rng() % 400;
    disk.CutPowerAt(cut);
    // Some runs also meet failures that pass (a write or flush refused once)
    // before the power goes; the archive carries on after them.
    for (unsigned n = rng() % 3; n; --n)
        disk.FailAt(rng() % (cut + 1));

    Model model;
    State committed;            // the state of the last completed flush
    std::vector<State> maybe;   // later states whose header write may be on disk
    auto afterFlush = [&](size_t logStart) {
        // The header names a state only once the tables' flush succeeded;
        // the next flush makes the header durable.
        unsigned n = DurableFlushes(disk, logStart);
        if (n >= 2) {
            committed = StateOf(model);
            maybe.clear();
        } else if (n == 1) {
            maybe.push_back(StateOf(model));
        }
    };

    CArchiveContainer* c = ArchiveContainerOpen(&disk, 0, true, nullptr, nullptr);
    bool autoFlush = true;
    // A random change (kind 0-15): write, link or delete.
    auto change = [&](unsigned kind) {
        const uint32_t id = 1 + rng() % ID_COUNT;
        if (kind < 10) {
            unsigned stream = rng() % 3 ? 0 : rng() % STREAMS;
            StreamText content{std::make_shared<const std::string>(Content(rng))};
            // Mostly raw: compression costs time and is not what is under test.
            if (ArchiveStoreContent(c, id, stream, content.bytes->data(), uint32_t(content.bytes->size()),
                                    rng() % 4 != 0))
                model.Write(id, stream, content);
        } else if (kind < 13) {
            uint32_t existing = 1 + rng() % ID_COUNT;
            int r = ArchiveLinkFile(c, id, existing);
            EXPECT_EQ(r != 0, id == existing || model.fileOf.count(existing) != 0);
            if (r)
                model.Link(id, existing);
        } else {
            EXPECT_EQ(ArchiveDeleteFile(c, id) != 0, model.fileOf.count(id) != 0);
            model.Unlink(id);
        }
    };
    for (int op = 0; c && op < 40 && !disk.PowerLost(); ++op) {
        const size_t logStart = disk.Log().size();
        switch (unsigned kind = rng() % 22) {
        default:
            change(kind);
            break;
        case 16: case 17:
            autoFlush = kind == 16;
            ArchiveSetAutoFlush(c, autoFlush);
            break;
        case 18: case 19:
            ArchiveFlush(c);
            break;
        case 20: case 21: {
            // A flush in steps, as an owner that syncs aside makes it: the
            // changes between its steps are not part of it.
            if (autoFlush)
                break;
            bool running = false;
            ArchiveFlushStart(c, &running);
            if (!running)
                break;
            const State snapshot = StateOf(model);
            int error = disk.Flush();
            const char* what = "flushing the tables";
            for (unsigned n = rng() % 3; n; --n)
                change(rng() % 16);
            if (!error) {
                error = ArchiveFlushPointHeader(c);
                what = "writing the header";
            }
            for (unsigned n = rng() % 3; n; --n)
                change(rng() % 16);
            if (!error) {
                error = disk.Flush();
                what = "flushing the header";
            }
            ArchiveFlushFinish(c, error, what);
            unsigned n = DurableFlushes(disk, logStart);
            if (n >= 2) {
                committed = snapshot;
                maybe.clear();
            } else if (n == 1) {
                maybe.push_back(snapshot);
            }
            ASSERT_EQ(ArchiveCheckConsistency(c), nullptr);
            continue;
        }
        }
        afterFlush(logStart);
        ASSERT_EQ(ArchiveCheckConsistency(c), nullptr);
    }
    if (c) {
        // Closing flushes what is pending; with the power on it completes.
        const size_t logStart = disk.Log().size();
        uint64_t end = ArchiveContainerClose(c);
        afterFlush(logStart);
        if (!disk.PowerLost())
            disk.SetSize(end);
    }

    // Power comes back with some share of the unflushed writes.
    switch (seed % 4) {
    case 0:
        disk.Reboot(CArcTestDisk::SURVIVE_NONE);
        break;
    case 1:
        disk.Reboot(CArcTestDisk::SURVIVE_ALL);
        break;
    case 2:
        disk.Reboot(CArcTestDisk::SURVIVE_PREFIX, nullptr, rng() % 8);
        break;
    default:
        disk.Reboot(CArcTestDisk::SURVIVE_RANDOM, &rng);
        break;
    }

    c = ArchiveContainerOpen(&disk, disk.Image().size(), true, nullptr, nullptr);
    ASSERT_TRUE(c);
    ASSERT_EQ(ArchiveCheckConsistency(c), nullptr);
    State found = StateOf(c);
    bool matches = found == committed;
    for (const State& s : maybe)
        matches = matches || found == s;
    EXPECT_TRUE(matches) << "found " << found.size() << " ids, committed " << committed.size()
                         << ", " << maybe.size() << " later states";

    // And it goes on working.
    ASSERT_TRUE(ArchiveStoreContent(c, 99, 0, "after", 5, false));
    disk.SetSize(ArchiveContainerClose(c));
    c = ArchiveContainerOpen(&disk, disk.Image().size(), false, nullptr, nullptr);
    ASSERT_TRUE(c);
    CArray<uint8_t> content;
    EXPECT_EQ(ArchiveLoadContent(c, 99, 0, &content), ARCHIVE_READ_OK);
    EXPECT_EQ(std::string(content.begin(), content.end()), "after");
    ArchiveContainerClose(c);
}

}  // namespace

// 250 seeds: each is a scenario of its own (up to 40 random changes and
// flushes, a few passing failures, the power cut at one of the first 400
// I/Os, then one of the four ways the disk comes back), so the four
// recoveries meet some 60 cuts each, spread over every stage of a flush.
TEST(ArcPowerCut, ArchiveAlwaysLoadsWithItsLastFlushedState) {
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        RunOnce(seed);
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}
