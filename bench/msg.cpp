// The message layer's throughput on a typical mix of game messages (moves,
// chat lines, item lists): encoding into the send buffer with encryption,
// decoding a server stream in socket-sized blocks, and both ways through
// the local message peer on loopback (the client sends, the peer decodes
// and echoes, the client decodes the echo); and frequent character
// messages of the game channel decoded twice in one run: through the
// character module's dispatch procedures into its client's least forms,
// and beside that with the same definitions and handlers that return at
// once, so the difference is what dispatch costs.
//
//   build/bench/bench/bench_msg --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/crypt/rc4.h"
#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/calllog.h"
#include "base/startup.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgqueue.h"
#include "net/msg/msgtest.h"
#include "net/msg/msgdef.h"
#include "net/startup.h"
#include "qv/char/charmsg.h"
#include "qv/net/gamemsg.h"
#include "tools/gameserver/gameserver.h"
#include "tools/msgpeer/msgpeer.h"
#include "bench/ratio.h"

namespace {

constexpr uint32_t PROTOCOL = 0x4D42;
constexpr int BATCH = 3000;  // messages per iteration

// The test channel again under a protocol whose handlers only count, as
// the decode ratio measures the decoder and not a handler's copies.
constexpr uint32_t COUNTING_PROTOCOL = PROTOCOL + 1;

int CountMessage(const uint8_t*, void* user) {
    ++static_cast<msgtest::Inbox*>(user)->callbackResult;
    return 1;
}

struct Setup {
    Setup() {
        NetStartup();
        msgtest::RegisterChannel(PROTOCOL);
        using namespace msgtest;
        static const MsgSendEntry sends[] = {
            {PING, Words(PING)}, {ALL_KINDS, Words(ALL_KINDS)}, {CHAT, Words(CHAT)},
            {MOVE, Words(MOVE)}, {ITEMS, Words(ITEMS)},         {BYE, Words(BYE)},
        };
        static const MsgRecvEntry recvs[] = {
            {PING, Words(PING), CountMessage},   {ALL_KINDS, Words(ALL_KINDS), CountMessage},
            {CHAT, Words(CHAT), CountMessage},   {MOVE, Words(MOVE), CountMessage},
            {ITEMS, Words(ITEMS), CountMessage}, {NOTICE, Words(NOTICE), CountMessage},
        };
        MsgChannelRegister(COUNTING_PROTOCOL, 0, sends, 6, recvs, 6);
    }
};

void EnsureSetup() {
    static Setup s_setup;
}

// The mix, as records: a move, a chat line, an item list of 6.
std::vector<msgtest::Record> Mix() {
    using msgtest::Record;
    std::vector<Record> mix;
    mix.push_back(Record(4).Word(1234).Float(10.5f).Float(-3.25f).Float(1.0f).Word(3));
    mix.push_back(Record(3).Word(1).String(u"anyone for the next mission? meet at the gate", 128));
    Record items = Record(5).Word(77).Word(6);
    for (uint32_t i = 0; i < 16; ++i)
        items.Word(i < 6 ? 1000 + i : 0).Word(i < 6 ? i + 1 : 0).Bytes({1, 2, 3, 4}, 4);
    mix.push_back(items);
    return mix;
}

// One batch of the mix in send order, laid out before timing, so the timed
// loop is only the calls a sender makes: no index arithmetic of the
// benchmark's own is charged to the encoder.
struct BatchEntry {
    uint32_t bytes;
    const uint8_t* record;
};
std::vector<BatchEntry> Batch(const std::vector<msgtest::Record>& mix) {
    std::vector<BatchEntry> batch;
    for (int i = 0; i < BATCH; ++i) {
        const msgtest::Record& r = mix[size_t(i) % mix.size()];
        batch.push_back({r.Size(), r.Data()});
    }
    return batch;
}

std::vector<MprMessage> MixValues() {
    auto w = [](uint32_t v) {
        MprValue x;
        x.word = v;
        return x;
    };
    MprMessage move;
    move.id = 4;
    MprValue pos;
    pos.bytes.assign(8, 0x40);
    move.values = {w(1234), pos, w(0x3F800000), w(3)};
    MprMessage chat;
    chat.id = 3;
    MprValue text;
    text.text = u"anyone for the next mission? meet at the gate";
    chat.values = {w(1), text};
    MprMessage items;
    items.id = 5;
    MprValue list = w(6);
    for (uint32_t i = 0; i < 6; ++i) {
        MprValue dye;
        dye.bytes = {1, 2, 3, 4};
        list.items.push_back({w(1000 + i), w(i + 1), dye});
    }
    items.values = {w(77), list};
    return {move, chat, items};
}

void Count(void* user, const void*, uint32_t bytes) {
    *static_cast<size_t*>(user) += bytes;
}

MsgConn* KeyedInMemory(CMprSession* session, MsgConnWriteProc write, void* user,
                       std::vector<uint8_t>* opening, uint32_t protocol = PROTOCOL) {
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    auto capture = [](void* u, const void* d, uint32_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(u);
        v->insert(v->end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    };
    const uint8_t seed[20] = {3};
    MsgConn* probe =
        MsgConnCreateOnWriter(capture, opening, protocol, nullptr, bytes, params, 20, seed);
    MsgConnDestroy(probe, 0, 0);
    session->Receive(opening->data(), opening->size());
    std::vector<uint8_t> key = session->TakeOutput();
    MsgConn* conn = MsgConnCreateOnWriter(write, user, protocol, nullptr, bytes, params, 20, seed);
    MsgConnReceive(conn, key.data(), uint32_t(key.size()), nullptr);
    return conn;
}

// ---- the character module's dispatch

constexpr uint32_t QUIET_PROTOCOL = 0x4D43;
// Agent values, positions, skill and effect updates: what a busy map sends
// most.
constexpr uint16_t FREQUENT[] = {54, 55, 63, 65, 66, 102, 147, 162, 163, 229, 233};

int ReturnAtOnce(const uint8_t*, void*) {
    return 1;
}

// The character tables on the game channel, and their receive definitions
// again on a channel of their own whose handlers return at once.
void EnsureCharChannels() {
    static bool s_done = [] {
        EnsureSetup();
        CharMsgRegister();
        uint32_t maxRecv;
        MsgChannel* game = MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv);
        static std::vector<MsgRecvEntry> s_quiet;
        for (uint16_t id : FREQUENT) {
            MsgRecvEntry e = *MsgChannelGetReceive(game, id);
            e.dispatch = ReturnAtOnce;
            s_quiet.push_back(e);
        }
        MsgChannelRelease(game);
        MsgChannelRegister(QUIET_PROTOCOL, 0, nullptr, 0, s_quiet.data(), unsigned(s_quiet.size()));
        return true;
    }();
    (void)s_done;
}

std::vector<MprMessage> FrequentValues() {
    std::vector<MprMessage> out;
    uint32_t n = 1;
    for (uint16_t id : FREQUENT) {
        for (const MprMessageDef& def : GsModuleMessages(true)) {
            if (def.id != id)
                continue;
            MprMessage m;
            m.id = id;
            for (const MprField& f : def.fields) {
                MprValue v;
                if (f.kind == MPR_VEC2)
                    v.bytes.assign(8, 0x41);
                else
                    v.word = (n++ * 2654435761u) & (f.size == 2 ? 0xFFFF : f.size == 1 ? 0xFF : ~0u);
                m.values.push_back(v);
            }
            out.push_back(m);
        }
    }
    return out;
}

// Arg 0: handlers that return at once; 1: the module's dispatch into its
// client's least forms, which log every call; 2: the same with the log
// switched off (the least forms return at once).
void BM_MsgCharDispatch(benchmark::State& state) {
    EnsureCharChannels();
    const bool dispatch = state.range(0) != 0;
    CallLogSetOn(state.range(0) != 2);
    const std::vector<MprMessage> mix = FrequentValues();
    MprConfig config;
    config.channel = &GsChannel();
    CMprSession session(config);
    size_t written = 0;
    std::vector<uint8_t> opening;
    MsgConn* conn = KeyedInMemory(&session, Count, &written, &opening,
                                  dispatch ? GAME_MSG_PROTOCOL : QUIET_PROTOCOL);
    int64_t messages = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < BATCH; ++i)
            session.Send(mix[size_t(i) % mix.size()]);
        const std::vector<uint8_t> stream = session.TakeOutput();
        state.ResumeTiming();
        for (size_t at = 0; at < stream.size(); at += SOCKET_RECV_BUFFER_BYTES) {
            const size_t n = std::min<size_t>(SOCKET_RECV_BUFFER_BYTES, stream.size() - at);
            if (!MsgConnReceive(conn, stream.data() + at, uint32_t(n), nullptr))
                state.SkipWithError("input broken");
        }
        messages += BATCH;
        bytes += int64_t(stream.size());
    }
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(bytes);
    MsgConnDestroy(conn, 0, 0);
    CallLogSetOn(true);
}
BENCHMARK(BM_MsgCharDispatch)->Arg(0)->Arg(1)->Arg(2);

// Agent value updates (160 and 163) over 2,000 agents, 100,000 in a run:
// the character client's handling (pool records, character records, and
// the views' calls with the call log off, as a client without views) set
// beside the decode of the same stream into handlers that return at once.
// The counter handle/decode is the ratio of the medians; the aim is the
// handling costs no more than the decode.
constexpr uint32_t VALUES_PROTOCOL = 0x4D44;
constexpr int VALUE_UPDATES = 100000;
constexpr uint32_t VALUE_AGENTS = 2000;

void EnsureValueChannels() {
    static bool s_done = [] {
        EnsureCharChannels();
        uint32_t maxRecv;
        MsgChannel* game = MsgChannelAcquire(GAME_MSG_PROTOCOL, 0, &maxRecv);
        static std::vector<MsgRecvEntry> s_values;
        for (uint16_t id : {160, 163}) {
            MsgRecvEntry e = *MsgChannelGetReceive(game, id);
            e.dispatch = ReturnAtOnce;
            s_values.push_back(e);
        }
        MsgChannelRelease(game);
        MsgChannelRegister(VALUES_PROTOCOL, 0, nullptr, 0, s_values.data(), unsigned(s_values.size()));
        return true;
    }();
    (void)s_done;
}

std::vector<MprMessage> ValueUpdates() {
    static const uint32_t intTypes[] = {41, 42, 32, 36, 0, 29};
    static const uint32_t floatTypes[] = {33, 34, 43, 44, 16, 52};
    static const float floats[] = {0.5f, 1.0f, 0.01f, -0.02f, -0.1f, 0.2f};
    std::vector<MprMessage> out;
    for (int i = 0; i < VALUE_UPDATES; ++i) {
        MprMessage m;
        const bool isFloat = i % 2;
        m.id = isFloat ? 163 : 160;
        const unsigned k = unsigned(i / 2) % 6;
        MprValue type, agent, value;
        type.word = isFloat ? floatTypes[k] : intTypes[k];
        agent.word = 1 + uint32_t(i) % VALUE_AGENTS;
        if (isFloat)
            std::memcpy(&value.word, &floats[k], 4);
        else
            value.word = 100 + uint32_t(i) % 400;
        m.values = {type, agent, value};
        out.push_back(m);
    }
    return out;
}

void BM_MsgCharValues(benchmark::State& state) {
    EnsureValueChannels();
    CallLogSetOn(false);
    const std::vector<MprMessage> updates = ValueUpdates();
    MprConfig config;
    config.channel = &GsChannel();
    CMprSession handleSession(config), decodeSession(config);
    size_t written = 0;
    std::vector<uint8_t> openingA, openingB;
    MsgConn* handle = KeyedInMemory(&handleSession, Count, &written, &openingA, GAME_MSG_PROTOCOL);
    MsgConn* decode = KeyedInMemory(&decodeSession, Count, &written, &openingB, VALUES_PROTOCOL);
    BenchRatio ratio;
    auto feed = [&](MsgConn* conn, const std::vector<uint8_t>& stream) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < stream.size(); at += SOCKET_RECV_BUFFER_BYTES) {
            const size_t n = std::min<size_t>(SOCKET_RECV_BUFFER_BYTES, stream.size() - at);
            if (!MsgConnReceive(conn, stream.data() + at, uint32_t(n), nullptr))
                state.SkipWithError("input broken");
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        for (const MprMessage& m : updates) {
            handleSession.Send(m);
            decodeSession.Send(m);
        }
        const std::vector<uint8_t> handleStream = handleSession.TakeOutput();
        const std::vector<uint8_t> decodeStream = decodeSession.TakeOutput();
        state.ResumeTiming();
        ratio.Add("handle", feed(handle, handleStream));
        ratio.Add("decode", feed(decode, decodeStream));
    }
    state.counters["handle ns/update"] = ratio.Median("handle") * 1e9 / VALUE_UPDATES;
    state.counters["decode ns/update"] = ratio.Median("decode") * 1e9 / VALUE_UPDATES;
    ratio.Report(state, "handle", "decode");
    state.SetItemsProcessed(int64_t(state.iterations()) * VALUE_UPDATES * 2);
    MsgConnDestroy(handle, 0, 0);
    MsgConnDestroy(decode, 0, 0);
    CallLogSetOn(true);
}
BENCHMARK(BM_MsgCharValues)->Unit(benchmark::kMillisecond);

void BM_MsgEncode(benchmark::State& state) {
    EnsureSetup();
    const std::vector<msgtest::Record> mix = Mix();
    const std::vector<BatchEntry> batch = Batch(mix);
    CMprSession session(MprConfig{});
    size_t written = 0;
    std::vector<uint8_t> opening;
    MsgConn* conn = KeyedInMemory(&session, Count, &written, &opening);
    int64_t messages = 0;
    for (auto _ : state) {
        for (const BatchEntry& e : batch)
            MsgConnSend(conn, e.bytes, e.record);
        MsgConnFlushIfPending(conn);
        messages += BATCH;
    }
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(int64_t(written));
    MsgConnDestroy(conn, 0, 0);
}
BENCHMARK(BM_MsgEncode);

void BM_MsgDecode(benchmark::State& state) {
    EnsureSetup();
    const std::vector<MprMessage> mix = MixValues();
    CMprSession session(MprConfig{});
    size_t written = 0;
    std::vector<uint8_t> opening;
    MsgConn* conn = KeyedInMemory(&session, Count, &written, &opening);
    msgtest::Inbox inbox;
    int64_t messages = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < BATCH; ++i)
            session.Send(mix[size_t(i) % mix.size()]);
        const std::vector<uint8_t> stream = session.TakeOutput();
        inbox.records.clear();
        inbox.records.reserve(BATCH);
        state.ResumeTiming();
        for (size_t at = 0; at < stream.size(); at += SOCKET_RECV_BUFFER_BYTES) {
            const size_t n = std::min<size_t>(SOCKET_RECV_BUFFER_BYTES, stream.size() - at);
            MsgConnReceive(conn, stream.data() + at, uint32_t(n), &inbox);
        }
        messages += BATCH;
        bytes += int64_t(stream.size());
    }
    if (inbox.records.size() != size_t(BATCH))
        state.SkipWithError("messages lost");
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(bytes);
    MsgConnDestroy(conn, 0, 0);
}
BENCHMARK(BM_MsgDecode);

// Our encode and decode beside the least they could cost: a memcpy of the
// same wire bytes plus our RC4 over them. Each iteration times a batch of
// each, in turns; the counters are ratios of medians (bench/ratio.h).
void BM_MsgEncodeRatio(benchmark::State& state) {
    EnsureSetup();
    const std::vector<msgtest::Record> mix = Mix();
    const std::vector<BatchEntry> batch = Batch(mix);
    CMprSession session(MprConfig{});
    size_t written = 0;
    std::vector<uint8_t> opening;
    MsgConn* conn = KeyedInMemory(&session, Count, &written, &opening);
    // The wire bytes of one batch, for the floor's memcpy and RC4.
    const size_t before = written;
    for (const BatchEntry& e : batch)
        MsgConnSend(conn, e.bytes, e.record);
    MsgConnFlushIfPending(conn);
    const size_t wire = written - before;
    std::vector<uint8_t> src(wire, 0x5A), dst(wire), cipher(wire);
    const uint8_t key[20] = {7};
    Rc4State rc4;
    Rc4Init(&rc4, sizeof key, key);
    BenchRatio ratio;
    auto encode = [&] {
        for (const BatchEntry& e : batch)
            MsgConnSend(conn, e.bytes, e.record);
        MsgConnFlushIfPending(conn);
    };
    auto floor = [&] {
        std::memcpy(dst.data(), src.data(), wire);
        Rc4Process(&rc4, wire, dst.data(), cipher.data());
        benchmark::DoNotOptimize(cipher.data());
    };
    // The order turns each time, so neither side always finds the caches
    // as the other left them.
    unsigned turn = 0;
    for (auto _ : state) {
        if (turn++ % 2) {
            ratio.Time("encode", 1, encode);
            ratio.Time("memcpy_rc4", 1, floor);
        } else {
            ratio.Time("memcpy_rc4", 1, floor);
            ratio.Time("encode", 1, encode);
        }
    }
    ratio.Report(state, "encode", "memcpy_rc4");
    state.counters["wire_bytes"] = double(wire);
    MsgConnDestroy(conn, 0, 0);
}
BENCHMARK(BM_MsgEncodeRatio);

void BM_MsgDecodeRatio(benchmark::State& state) {
    EnsureSetup();
    const std::vector<MprMessage> mix = MixValues();
    CMprSession session(MprConfig{});
    size_t written = 0;
    std::vector<uint8_t> opening;
    MsgConn* conn =
        KeyedInMemory(&session, Count, &written, &opening, COUNTING_PROTOCOL);
    msgtest::Inbox inbox;
    // Several batches of the server's stream, made before timing.
    std::vector<std::vector<uint8_t>> streams;
    for (int k = 0; k < 64; ++k) {
        for (int i = 0; i < BATCH; ++i)
            session.Send(mix[size_t(i) % mix.size()]);
        streams.push_back(session.TakeOutput());
    }
    const size_t wire = streams[0].size();
    std::vector<uint8_t> dst(wire), plain(wire);
    const uint8_t key[20] = {7};
    Rc4State rc4;
    Rc4Init(&rc4, sizeof key, key);
    BenchRatio ratio;
    size_t next = 0;
    bool lost = false;
    for (auto _ : state) {
        if (next == streams.size()) {
            // The stream runs on; more of it, untimed.
            state.PauseTiming();
            for (auto& stream : streams) {
                for (int i = 0; i < BATCH; ++i)
                    session.Send(mix[size_t(i) % mix.size()]);
                stream = session.TakeOutput();
            }
            next = 0;
            state.ResumeTiming();
        }
        const std::vector<uint8_t>& stream = streams[next++];
        inbox.callbackResult = 0;
        auto decode = [&] {
            for (size_t at = 0; at < stream.size(); at += SOCKET_RECV_BUFFER_BYTES) {
                const size_t n = std::min<size_t>(SOCKET_RECV_BUFFER_BYTES, stream.size() - at);
                MsgConnReceive(conn, stream.data() + at, uint32_t(n), &inbox);
            }
        };
        auto floor = [&] {
            std::memcpy(dst.data(), stream.data(), stream.size());
            Rc4Process(&rc4, stream.size(), dst.data(), plain.data());
            benchmark::DoNotOptimize(plain.data());
        };
        // The order turns each time: whichever comes first meets the stream
        // outside the caches.
        if (next % 2) {
            ratio.Time("decode", 1, decode);
            ratio.Time("memcpy_rc4", 1, floor);
        } else {
            ratio.Time("memcpy_rc4", 1, floor);
            ratio.Time("decode", 1, decode);
        }
        lost = lost || inbox.callbackResult != BATCH;
    }
    if (lost)
        state.SkipWithError("messages lost");
    ratio.Report(state, "decode", "memcpy_rc4");
    state.counters["wire_bytes"] = double(wire);
    MsgConnDestroy(conn, 0, 0);
}
BENCHMARK(BM_MsgDecodeRatio);

struct LoopClient {
    std::mutex mutex;
    CW9xSocket* socket = nullptr;
    bool done = false;
    std::vector<uint8_t> data;
};

int Notify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    LoopClient* c;
    if (event == SOCKET_EVENT_CONNECT_FAILED || event == SOCKET_EVENT_CONNECTED) {
        c = reinterpret_cast<LoopClient*>(static_cast<SocketConnectRecord*>(record)->value);
        *userWord = uintptr_t(c);
    } else {
        c = reinterpret_cast<LoopClient*>(*userWord);
    }
    std::unique_lock<std::mutex> hold(c->mutex);
    if (event == SOCKET_EVENT_CONNECTED) {
        c->socket = socket;
    } else if (event == SOCKET_EVENT_DATA) {
        auto* d = static_cast<SocketDataRecord*>(record);
        c->data.insert(c->data.end(), d->data, d->data + d->bytes);
        d->consumed = d->bytes;
    } else if (event == SOCKET_EVENT_DISCONNECTED || event == SOCKET_EVENT_CONNECT_FAILED) {
        c->done = true;
        c->socket = nullptr;
        hold.unlock();
        if (socket)
            SocketClose(socket);
    }
    return 1;
}

// Feeds what arrived until the inbox holds `want` records; false on a stall
// or broken input.
bool PumpUntil(MsgConn* conn, LoopClient* client, msgtest::Inbox* inbox, size_t want) {
    for (int idle = 0; inbox->records.size() < want;) {
        std::vector<uint8_t> data;
        {
            std::lock_guard<std::mutex> hold(client->mutex);
            data.swap(client->data);
        }
        if (data.empty()) {
            if (++idle > 5000000)
                return false;
            continue;
        }
        idle = 0;
        if (!MsgConnReceive(conn, data.data(), uint32_t(data.size()), inbox))
            return false;
    }
    return true;
}

void BM_MsgLoopbackEcho(benchmark::State& state) {
    EnsureSetup();
    const std::vector<msgtest::Record> mix = Mix();
    const std::vector<BatchEntry> batch = Batch(mix);
    CMprServer peer;
    if (!peer.Start(MprConfig{})) {
        state.SkipWithError("no peer");
        return;
    }
    LoopClient client;
    SocketAddr addr;
    SocketAddrSet(&addr, 0x7F000001, peer.Port());
    uint32_t id;
    SocketConnect(&id, &addr, Notify, 0, uintptr_t(&client), nullptr, 0, 0, 0,
                  SOCKET_SYSTEM_BUFFER_BYTES, SOCKET_SYSTEM_BUFFER_BYTES);
    CW9xSocket* socket = nullptr;
    while (!socket) {
        std::lock_guard<std::mutex> hold(client.mutex);
        socket = client.socket;
        if (client.done)
            break;
    }
    if (!socket) {
        state.SkipWithError("no connection");
        return;
    }
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    msgtest::Inbox inbox;
    MsgConn* conn = MsgConnCreate(socket, PROTOCOL, msgtest::Callback, bytes, params, 0, nullptr);
    MsgConnSetSocketOption(conn, 0);
    while (inbox.codes.empty()) {
        std::vector<uint8_t> data;
        {
            std::lock_guard<std::mutex> hold(client.mutex);
            data.swap(client.data);
        }
        if (!data.empty())
            MsgConnReceive(conn, data.data(), uint32_t(data.size()), &inbox);
    }
    MsgQueue* queue = MsgQueueCreate(16);
    MsgConnSetQueue(conn, queue);
    int64_t messages = 0;
    for (auto _ : state) {
        inbox.records.clear();
        for (const BatchEntry& e : batch)
            MsgConnSend(conn, e.bytes, e.record);
        MsgQueueFlush(queue);
        if (!PumpUntil(conn, &client, &inbox, BATCH)) {
            state.SkipWithError("echo stalled");
            break;
        }
        messages += BATCH;
    }
    const MprStats stats = peer.Stats();
    state.SetItemsProcessed(messages * 2);  // each message crosses twice
    state.SetBytesProcessed(int64_t(stats.bytesIn + stats.bytesOut));
    MsgQueueDestroy(queue);
    MsgConnDestroy(conn, 0, 0);
    SocketShutdown(socket, 1);
    while (true) {
        std::lock_guard<std::mutex> hold(client.mutex);
        if (client.done)
            break;
    }
    peer.Stop();
}
BENCHMARK(BM_MsgLoopbackEcho)->UseRealTime();

}  // namespace
