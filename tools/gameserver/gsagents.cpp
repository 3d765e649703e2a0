// The local world's agents on the game server (see gsagents.h).
#include "tools/gameserver/gsagents.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/rtl/bytes.h"

namespace gsagents {

constexpr float PI = 3.14159265358979f;
constexpr float SQUARE_SIDE = 500.0f;
constexpr float PATROL_FRACTION = 0.5f;
constexpr uint64_t PATROL_PAUSE_MS = 1500;
constexpr uint64_t TURN_EVERY_MS = 4000;
constexpr uint64_t WALKER_FIRST_MS = 2000;  // the walker sets out after this
constexpr uint64_t WALKER_PAUSE_MS = 3000;
// The sparring pair: the first exchange, then one every few seconds, each
// taking a little of the victim's health, which is made whole again once
// it runs low.
constexpr uint64_t FIGHT_FIRST_MS = 2000;
constexpr uint64_t FIGHT_EVERY_MS = 2500;
constexpr float FIGHT_DAMAGE = 0.08f;
constexpr float FIGHT_HEALTH_LOW = 0.5f;
// Every third exchange kills: the victim loses what health it has left and
// dies (241 with the dead bit), and stands up again this much later (241
// without it, then its health); the fight waits for it.
constexpr unsigned FIGHT_KILL_EVERY = 3;
constexpr uint64_t FIGHT_RESURRECT_MS = 10000;
constexpr uint32_t STATUS_DEAD = 0x10;
// The walker sets out for the first item on the ground this long after
// `run pickup` (the item's assignment of 5 s has run out by then) and
// hands it over (349 {item, picker}) where it arrives.
constexpr uint64_t PICKUP_AFTER_MS = 5500;
constexpr uint32_t AGENT_DEF_ITEM = 4;
// The character module's value updates the fight sends: 161 {type, agent,
// source, value} (4 an attack on the source, 1 its impact awaited) and
// 164 {type, agent, source, float} (16 a health change by the source), 163
// {type, agent, float} (34 the health fraction).
enum : uint32_t { VALUE_AWAIT_IMPACT = 1, VALUE_ATTACK = 4, FLOAT_HEALTH_CHANGE = 16, FLOAT_HEALTH = 34 };

enum : uint32_t { PLAYER = 1, PATROL = 2, TURNER = 3, WALKER = 4, SPARRER_A = 5, SPARRER_B = 6, CHEST = 7 };

// The chest (a gadget) opens and closes in turn this often: message 280
// with its state flags, bit 0 open, bit 1 the opening and bit 2 the closing
// animated.
constexpr uint64_t CHEST_EVERY_MS = 30000;
constexpr uint32_t CHEST_STATE_OPEN = 0x1;
constexpr uint32_t CHEST_OPENS = CHEST_STATE_OPEN | 0x2, CHEST_CLOSES = 0x4;

// An item lying on the ground: an agent of definition 4 whose value is
// the item id.
struct GroundItem {
    uint32_t agent, itemId;
    float x, y;
};

float FloatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t BitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

MprValue Point(float x, float y) {
    std::vector<uint8_t> b(8);
    ByteStoreLe32(&b[0], BitsOf(x));
    ByteStoreLe32(&b[4], BitsOf(y));
    return MprBytes(std::move(b));
}

// A V2 value's floats.
void PointOf(const MprValue& v, float* x, float* y) {
    *x = FloatOf(ByteLoadLe32(&v.bytes[0]));
    *y = FloatOf(ByteLoadLe32(&v.bytes[4]));
}

// One agent as the server moves it: straight from (x, y) at t0 to the
// target, arriving at stop; standing when stop <= now.
struct Walker {
    float x = 0, y = 0;
    uint32_t plane = 0;
    float baseSpeed = 0;
    float fraction = 1;
    float tx = 0, ty = 0;
    uint64_t t0 = 0, stop = 0;

    void At(uint64_t t, float* px, float* py) const {
        if (t >= stop || stop == t0) {
            *px = stop > t0 ? tx : x;
            *py = stop > t0 ? ty : y;
            return;
        }
        const float f = float(t - t0) / float(stop - t0);
        *px = x + (tx - x) * f;
        *py = y + (ty - y) * f;
    }
    // Starts a move as the client times it: the travel in whole ms,
    // rounded down. Returns the arrival.
    uint64_t MoveTo(uint64_t now, float toX, float toY) {
        At(now, &x, &y);
        tx = toX;
        ty = toY;
        t0 = now;
        const float speed = baseSpeed * fraction;
        const float dist = std::hypot(tx - x, ty - y);
        const double ms = speed > 0 ? std::floor(double(dist) * 1000.0 / double(speed)) : 0;
        stop = now + uint64_t(ms);
        if (stop == t0) {  // no way to go: it stands at the target
            x = tx;
            y = ty;
        }
        return stop;
    }
};

struct World {
    CGsServer& server;
    unsigned tickMs;
    std::mutex lock;  // the model below
    uint32_t startClock = 0;
    std::map<uint32_t, Walker> loaded;  // as the script made them
    std::vector<GroundItem> items;      // the items the script laid down

    // The running world, from the last `run agents`.
    bool running = false;
    uint64_t now = 0;  // ms since the start
    std::map<uint32_t, Walker> agents;
    unsigned corner = 0;  // the patrol's next corner
    bool patrolWalking = false;
    uint64_t patrolNext = 0;
    uint64_t turnerNext = 0;
    float turnerAngle = 0;
    unsigned walkerPhase = 0;  // 0 to the player, 1 waits, 2 home, 3 waits
    uint64_t walkerNext = 0;
    float homeX = 0, homeY = 0;
    bool fighting = false;  // `run fight` was run
    uint64_t fightNext = 0;
    uint32_t deadVictim = 0;  // a sparrer lying dead, 0 none
    uint64_t resurrectAt = 0;
    unsigned exchange = 0;
    float health[2] = {1, 1};  // the sparrers' health fractions
    bool pickingUp = false;    // `run pickup` was run
    unsigned pickupPhase = 0;  // 0 none or done, 1 to set out, 2 on the way
    uint64_t pickupNext = 0;
    bool chestOpenLoaded = false;  // as the script's last 280 for it left it
    bool chesting = false;         // `run chest` was run
    bool chestOpen = false;
    uint64_t chestNext = 0;

    // The ticker.
    std::thread ticker;
    std::mutex tickLock;
    std::condition_variable wake;
    bool stop = false;

    World(CGsServer& s, unsigned ms) : server(s), tickMs(ms) {}

    Walker* Find(uint32_t id) {
        auto it = agents.find(id);
        return it == agents.end() ? nullptr : &it->second;
    }

    void Start() {
        agents = loaded;
        running = true;
        now = 0;
        corner = 1;
        patrolWalking = false;
        patrolNext = 0;
        turnerNext = TURN_EVERY_MS;
        turnerAngle = 0;
        walkerPhase = 0;
        walkerNext = WALKER_FIRST_MS;
        if (Walker* w = Find(WALKER)) {
            homeX = w->x;
            homeY = w->y;
        }
        fightNext = FIGHT_FIRST_MS;
        deadVictim = 0;
        exchange = 0;
        health[0] = health[1] = 1;
        pickupPhase = pickingUp ? 1 : 0;
        pickupNext = PICKUP_AFTER_MS;
        chestOpen = chestOpenLoaded;
        chestNext = CHEST_EVERY_MS;
    }

    bool PickingUp() { return pickupPhase && Find(WALKER) && !items.empty(); }

    // The walker leaves whatever it does for the item, and where it
    // arrives the item is handed to it; it then waits and goes on.
    void PickUp(std::vector<MprMessage>* out) {
        Walker* w = Find(WALKER);
        const GroundItem& item = items.front();
        if (pickupPhase == 1) {
            pickupNext = w->MoveTo(now, item.x, item.y);
            out->push_back(Move(WALKER, item.x, item.y, w->plane));
            pickupPhase = 2;
            return;
        }
        out->push_back(MprMake(349, {MprWord(item.itemId), MprWord(WALKER)}));
        pickupPhase = 0;
        walkerPhase = 0;  // after the pause, to the player again
        walkerNext = now + WALKER_PAUSE_MS;
    }

    bool Sparring() { return fighting && Find(SPARRER_A) && Find(SPARRER_B); }

    // One exchange: the attacker swings at the other, and the damage binds
    // to its impact.
    void Exchange(std::vector<MprMessage>* out) {
        const unsigned side = exchange % 2;
        const uint32_t attacker = side ? SPARRER_B : SPARRER_A;
        const uint32_t victim = side ? SPARRER_A : SPARRER_B;
        out->push_back(MprMake(161, {MprWord(VALUE_ATTACK), MprWord(attacker), MprWord(victim), MprWord(0)}));
        out->push_back(MprMake(161, {MprWord(VALUE_AWAIT_IMPACT), MprWord(attacker), MprWord(victim), MprWord(0)}));
        float& left = health[1 - side];
        const bool kill = exchange % FIGHT_KILL_EVERY == FIGHT_KILL_EVERY - 1;
        const float damage = kill ? left : FIGHT_DAMAGE;
        out->push_back(MprMake(164, {MprWord(FLOAT_HEALTH_CHANGE), MprWord(victim), MprWord(attacker),
                                     MprWord(BitsOf(-damage))}));
        left -= damage;
        ++exchange;
        if (kill) {
            out->push_back(MprMake(241, {MprWord(victim), MprWord(STATUS_DEAD)}));
            deadVictim = victim;
            resurrectAt = now + FIGHT_RESURRECT_MS;
            fightNext = resurrectAt + FIGHT_EVERY_MS;
            return;
        }
        if (left < FIGHT_HEALTH_LOW) {
            left = 1;
            out->push_back(MprMake(163, {MprWord(FLOAT_HEALTH), MprWord(victim), MprWord(BitsOf(1.0f))}));
        }
        fightNext = now + FIGHT_EVERY_MS;
    }

    // The dead sparrer stands up again, whole.
    void Resurrect(std::vector<MprMessage>* out) {
        out->push_back(MprMake(241, {MprWord(deadVictim), MprWord(0)}));
        out->push_back(MprMake(163, {MprWord(FLOAT_HEALTH), MprWord(deadVictim), MprWord(BitsOf(1.0f))}));
        health[deadVictim == SPARRER_A ? 0 : 1] = 1;
        deadVictim = 0;
    }

    MprMessage Move(uint32_t id, float x, float y, uint32_t plane) {
        return MprMake(42, {MprWord(id), Point(x, y), MprWord(plane), MprWord(plane)});
    }

    MprMessage Turn(uint32_t id, float angle) {
        return MprMake(47, {MprWord(id), MprWord(BitsOf(angle)), MprWord(BitsOf(PI))});
    }

    // The patrol's corners: the square's sides from where it was made.
    void Corner(unsigned k, float* x, float* y) {
        const Walker& home = loaded.at(PATROL);
        static const float offsets[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        *x = home.x + offsets[k % 4][0] * SQUARE_SIDE;
        *y = home.y + offsets[k % 4][1] * SQUARE_SIDE;
    }

    // Runs what is due at `now`; appends its messages.
    void Due(std::vector<MprMessage>* out) {
        if (Walker* p = Find(PATROL); p && patrolNext <= now) {
            if (patrolNext == 0 && !patrolWalking) {
                p->fraction = PATROL_FRACTION;
                out->push_back(MprMake(44, {MprWord(PATROL), MprWord(BitsOf(PATROL_FRACTION)),
                                            MprWord(1)}));
            }
            if (patrolWalking) {
                // Arrived: face the next side, and set out after the pause.
                float x, y, nx, ny;
                Corner(corner, &x, &y);
                Corner(corner + 1, &nx, &ny);
                out->push_back(Turn(PATROL, std::atan2(ny - y, nx - x)));
                corner = (corner + 1) % 4;
                patrolWalking = false;
                patrolNext = now + PATROL_PAUSE_MS;
            } else {
                float x, y;
                Corner(corner, &x, &y);
                patrolNext = p->MoveTo(now, x, y);
                patrolWalking = true;
                out->push_back(Move(PATROL, x, y, p->plane));
            }
        }
        if (Find(TURNER) && turnerNext <= now) {
            turnerAngle = std::remainder(turnerAngle + PI / 2, 2 * PI);
            out->push_back(Turn(TURNER, turnerAngle));
            turnerNext = now + TURN_EVERY_MS;
        }
        if (PickingUp() && pickupNext <= now)
            PickUp(out);
        Walker* w = Find(WALKER);
        Walker* player = Find(PLAYER);
        if (w && player && walkerNext <= now && pickupPhase != 2) {
            float x, y;
            switch (walkerPhase) {
            case 0:
                player->At(now, &x, &y);
                walkerNext = w->MoveTo(now, x, y);
                out->push_back(MprMake(43, {MprWord(WALKER), Point(x, y), MprWord(w->plane),
                                            MprWord(w->plane), MprWord(PLAYER)}));
                break;
            case 2:
                walkerNext = w->MoveTo(now, homeX, homeY);
                out->push_back(Move(WALKER, homeX, homeY, w->plane));
                break;
            default:
                walkerNext = now + WALKER_PAUSE_MS;
                break;
            }
            walkerPhase = (walkerPhase + 1) % 4;
        }
        if (deadVictim && resurrectAt <= now)
            Resurrect(out);
        if (Sparring() && fightNext <= now)
            Exchange(out);
        if (chesting && chestNext <= now) {
            chestOpen = !chestOpen;
            out->push_back(MprMake(280, {MprWord(CHEST), MprWord(chestOpen ? CHEST_OPENS : CHEST_CLOSES)}));
            chestNext = now + CHEST_EVERY_MS;
        }
    }

    uint64_t NextDue() {
        uint64_t next = UINT64_MAX;
        if (Find(PATROL))
            next = std::min(next, patrolNext);
        if (Find(TURNER))
            next = std::min(next, turnerNext);
        if (Find(WALKER) && Find(PLAYER) && pickupPhase != 2)
            next = std::min(next, walkerNext);
        if (PickingUp())
            next = std::min(next, pickupNext);
        if (Sparring())
            next = std::min(next, fightNext);
        if (deadVictim)
            next = std::min(next, resurrectAt);
        if (chesting)
            next = std::min(next, chestNext);
        return next;
    }

    std::vector<MprMessage> StepLocked(uint32_t ms) {
        std::vector<MprMessage> out;
        if (!running)
            return out;
        const uint64_t end = now + ms;
        uint64_t said = now;  // the clock the client has heard
        for (;;) {
            const uint64_t next = NextDue();
            if (next > end)
                break;
            if (next > now)
                now = next;
            if (now > said) {
                out.push_back(MprMake(31, {MprWord(uint32_t(now - said))}));
                said = now;
            }
            Due(&out);
        }
        now = end;
        if (end > said)
            out.push_back(MprMake(31, {MprWord(uint32_t(end - said))}));
        return out;
    }

    void Report(CMprSession* session, const MprMessage* report) {
        // 77: the position (V2) and its plane.
        if (!report || report->values.size() < 2 || report->values[0].bytes.size() != 8)
            return;
        float x, y;
        PointOf(report->values[0], &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        MprMessage m;
        {
            std::lock_guard<std::mutex> guard(lock);
            Walker* player = Find(PLAYER);
            if (!running || !player)
                return;
            player->MoveTo(now, x, y);
            m = Move(PLAYER, x, y, report->values[1].word & 0xFFFF);
        }
        session->Send(m);
    }

    void Tick() {
        std::unique_lock<std::mutex> wait(tickLock);
        while (!wake.wait_for(wait, std::chrono::milliseconds(tickMs), [this] { return stop; })) {
            wait.unlock();
            std::vector<MprMessage> out;
            {
                std::lock_guard<std::mutex> guard(lock);
                out = StepLocked(tickMs);
            }
            for (const MprMessage& m : out)
                server.Send(m);
            wait.lock();
        }
    }
};

}  // namespace gsagents

struct CGsAgentWorld::Impl : gsagents::World {
    using World::World;
};

CGsAgentWorld::CGsAgentWorld(CGsServer& server, unsigned tickMs)
    : m_impl(std::make_unique<Impl>(server, tickMs)) {}

CGsAgentWorld::~CGsAgentWorld() {
    Stop();
}

void CGsAgentWorld::Register() {
    Impl* impl = m_impl.get();
    impl->server.AddRoutine("agents", [this](CGsServer&, CMprSession*) { Run(); });
    impl->server.AddRoutine("fight", [this](CGsServer&, CMprSession*) { Fight(); });
    impl->server.AddRoutine("pickup", [this](CGsServer&, CMprSession*) { PickUp(); });
    impl->server.AddRoutine("chest", [this](CGsServer&, CMprSession*) { Chest(); });
    impl->server.AddMessageRoutine(
        "agent-report", [impl](CGsServer&, CMprSession* session, const MprMessage* trigger) {
            impl->Report(session, trigger);
        });
    // A skill copy the client uses (32: agent, skill, copy, target) gets
    // its recharge; a skill id its answer cannot carry is left unanswered.
    impl->server.AddMessageRoutine("recharge", [](CGsServer&, CMprSession* session, const MprMessage* use) {
        if (!use || use->values.size() < 3 || use->values[1].word > 0xFFFF)
            return;
        session->Send(MprMake(230, {MprWord(use->values[0].word), MprWord(use->values[1].word),
                                    MprWord(use->values[2].word), MprWord(GS_RECHARGE_SECONDS)}));
    });
}

void CGsAgentWorld::Load(const GsWorldScript& script) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->loaded.clear();
    m_impl->items.clear();
    for (const GsWorldLine& line : script.ready) {
        const MprMessage& m = line.message;
        if (!line.run.empty())
            continue;
        if (m.id == 32 && !m.values.empty())
            m_impl->startClock = m.values[0].word;
        if (m.id == 280 && m.values.size() >= 2 && m.values[0].word == gsagents::CHEST)
            m_impl->chestOpenLoaded = (m.values[1].word & gsagents::CHEST_STATE_OPEN) != 0;
        // 33: agent, value, definition, flags, position, plane, direction,
        // mode, base speed, fraction, ...
        if (m.id != 33 || m.values.size() < 10 || m.values[4].bytes.size() != 8)
            continue;
        gsagents::Walker w;
        gsagents::PointOf(m.values[4], &w.x, &w.y);
        w.tx = w.x;
        w.ty = w.y;
        w.plane = m.values[5].word;
        w.baseSpeed = gsagents::FloatOf(m.values[8].word);
        w.fraction = gsagents::FloatOf(m.values[9].word);
        m_impl->loaded[m.values[0].word] = w;
        if (m.values[2].word == gsagents::AGENT_DEF_ITEM)
            m_impl->items.push_back({m.values[0].word, m.values[1].word, w.x, w.y});
    }
}

void CGsAgentWorld::Run() {
    Begin();
    Impl* impl = m_impl.get();
    std::lock_guard<std::mutex> guard(impl->tickLock);
    if (impl->tickMs && !impl->ticker.joinable() && !impl->stop)
        impl->ticker = std::thread([impl] { impl->Tick(); });
}

void CGsAgentWorld::Fight() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->fighting = true;
}

void CGsAgentWorld::PickUp() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->pickingUp = true;
    m_impl->pickupPhase = 1;
    m_impl->pickupNext = m_impl->now + gsagents::PICKUP_AFTER_MS;
}

void CGsAgentWorld::Chest() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->chesting = true;
    m_impl->chestNext = m_impl->now + gsagents::CHEST_EVERY_MS;
}

void CGsAgentWorld::Begin() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->Start();
}

std::vector<MprMessage> CGsAgentWorld::Step(uint32_t ms, bool send) {
    std::vector<MprMessage> out;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        out = m_impl->StepLocked(ms);
    }
    if (send)
        for (const MprMessage& m : out)
            m_impl->server.Send(m);
    return out;
}

uint32_t CGsAgentWorld::Time() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->startClock + uint32_t(m_impl->now);
}

bool CGsAgentWorld::Position(uint32_t agent, float* x, float* y) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const gsagents::Walker* w = m_impl->Find(agent);
    if (!w)
        return false;
    w->At(m_impl->now, x, y);
    return true;
}

void CGsAgentWorld::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_impl->tickLock);
        m_impl->stop = true;
    }
    m_impl->wake.notify_all();
    if (m_impl->ticker.joinable())
        m_impl->ticker.join();
}
