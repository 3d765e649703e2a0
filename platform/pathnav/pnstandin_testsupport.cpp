// The stand-in navigation library (see pnstandin.h).
#include "platform/pathnav/pnstandin.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/module/module.h"

namespace pnstandin {

IPnErrorHandler* s_handler = nullptr;

void Trace(const std::string& line) {
    PnStandInControl& c = PnStandIn();
    c.trace.push_back(line);
    if (!c.errorType.empty() && s_handler) {
        const std::string type = c.errorType, description = c.errorDescription;
        c.errorType.clear();
        const char* const attributes[] = {"call", line.c_str(), nullptr};
        c.trace.push_back("Error answered " + std::to_string(s_handler->Handle(type.c_str(), description.c_str(),
                                                                               attributes)));
    }
}

bool Failing(const char* call) {
    const auto& f = PnStandIn().failing;
    return std::find(f.begin(), f.end(), call) != f.end();
}

int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    return ax * by - ay * bx;
}

class Shape final : public IPnShape {
public:
    void Release() override {
        Trace("Release shape");
        --PnStandIn().shapes;
        delete this;
    }
};

class Collision final : public IPnCollision {
public:
    explicit Collision(const int32_t line[4]) { std::memcpy(m_line, line, sizeof m_line); }
    void GetLine(int32_t line[4]) override { std::memcpy(line, m_line, sizeof m_line); }
    void Release() override {
        --PnStandIn().collisions;
        delete this;
    }

private:
    int32_t m_line[4];
};

class Route final : public IPnRoute {
public:
    explicit Route(std::vector<PnPosition> points) : m_points(std::move(points)) {}
    uint32_t Size() override { return uint32_t(m_points.size()); }
    const PnPosition* Points() override { return m_points.data(); }
    void Release() override {
        Trace("Release route");
        --PnStandIn().routes;
        delete this;
    }

private:
    std::vector<PnPosition> m_points;
};

class Mesh final : public IPnMesh {
public:
    std::vector<PnStandInVertex> v;
    std::vector<uint32_t> t;  // counter-clockwise triples

    void PrepareCollision(IPnShape*, const char* const*) override { Trace("PrepareCollision"); }
    void PreparePathfind(IPnShape*, const char* const*) override { Trace("PreparePathfind"); }
    int32_t CellAt(int64_t x, int64_t y) const {
        for (size_t i = 0; i < t.size() / 3; ++i) {
            bool inside = true;
            for (int k = 0; k < 3 && inside; ++k) {
                const PnStandInVertex& a = v[t[3 * i + k]];
                const PnStandInVertex& b = v[t[3 * i + (k + 1) % 3]];
                inside = Cross(b.x - a.x, b.y - a.y, x - a.x, y - a.y) >= 0;
            }
            if (inside)
                return int32_t(i);
        }
        return -1;
    }
    PnPosition PositionNear(int32_t x, int32_t y, int32_t range) override {
        Trace("PositionNear " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(range));
        return PnPosition{x, y, CellAt(x, y)};
    }
    float HeightAt(const PnPosition& p) override {
        Trace("HeightAt " + std::to_string(p.x) + " " + std::to_string(p.y));
        if (p.cell < 0 || size_t(p.cell) >= t.size() / 3)
            return 0;
        const PnStandInVertex &a = v[t[3 * p.cell]], &b = v[t[3 * p.cell + 1]], &c = v[t[3 * p.cell + 2]];
        const double area = double(Cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y));
        const double wb = double(Cross(p.x - a.x, p.y - a.y, c.x - a.x, c.y - a.y)) / area;
        const double wc = double(Cross(b.x - a.x, b.y - a.y, p.x - a.x, p.y - a.y)) / area;
        return float(a.height + wb * (b.height - a.height) + wc * (c.height - a.height));
    }
    IPnCollision* FirstCollision(IPnShape*, void*, const PnPosition& from, int32_t x, int32_t y,
                                 int32_t* cell) override {
        Trace("FirstCollision " + std::to_string(from.x) + " " + std::to_string(from.y) + " -> " +
              std::to_string(x) + " " + std::to_string(y));
        *cell = CellAt(x, y);
        const double dx = double(x) - from.x, dy = double(y) - from.y;
        double best = 2;
        int32_t line[4] = {};
        for (const auto& [a, b] : Boundary()) {
            const PnStandInVertex &p = v[a], &q = v[b];
            const double ex = double(q.x) - p.x, ey = double(q.y) - p.y;
            const double denom = dx * ey - dy * ex;
            if (denom <= 0)
                continue;  // parallel, or heading into the mesh
            const double wx = double(p.x) - from.x, wy = double(p.y) - from.y;
            const double along = (wx * ey - wy * ex) / denom;  // on the move
            const double on = (wx * dy - wy * dx) / denom;     // on the edge
            if (along < 0 || along > 1 || on < 0 || on > 1 || along >= best)
                continue;
            best = along;
            const int32_t found[4] = {p.x, p.y, q.x, q.y};
            std::memcpy(line, found, sizeof line);
        }
        if (best > 1)
            return nullptr;
        ++PnStandIn().collisions;
        return new Collision(line);
    }
    IPnRoute* ShortestRoute(IPnShape*, void*, const PnPosition& s, const PnPosition& g) override {
        Trace("ShortestRoute " + std::to_string(s.x) + " " + std::to_string(s.y) + " -> " + std::to_string(g.x) +
              " " + std::to_string(g.y));
        if (Failing("ShortestRoute") || !PnStandIn().hasRoute)
            return nullptr;
        ++PnStandIn().routes;
        return new Route(PnStandIn().route);
    }
    IPnRoute* SmoothRoute(IPnShape*, IPnRoute*, void*, uint32_t a, uint32_t b, int32_t sections, float tolerance,
                          float turn) override {
        char text[96];
        std::snprintf(text, sizeof text, "SmoothRoute %u %u %d %g %g", a, b, sections, double(tolerance),
                      double(turn));
        Trace(text);
        if (Failing("SmoothRoute") || !PnStandIn().hasSmoothed)
            return nullptr;
        ++PnStandIn().routes;
        return new Route(PnStandIn().smoothed);
    }
    void Release() override {
        Trace("Release mesh");
        --PnStandIn().meshes;
        delete this;
    }

private:
    // The edges of one triangle only, as vertex index pairs in the
    // triangle's (counter-clockwise) order.
    std::vector<std::pair<uint32_t, uint32_t>> Boundary() const {
        std::map<std::pair<uint32_t, uint32_t>, int> count;
        for (size_t i = 0; i < t.size(); ++i) {
            const uint32_t a = t[i], b = t[i / 3 * 3 + (i + 1) % 3];
            ++count[{std::min(a, b), std::max(a, b)}];
        }
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i = 0; i < t.size(); ++i) {
            const uint32_t a = t[i], b = t[i / 3 * 3 + (i + 1) % 3];
            if (count[{std::min(a, b), std::max(a, b)}] == 1)
                out.push_back({a, b});
        }
        return out;
    }
};

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Root final : public IPnRoot {
public:
    IPnShape* NewShape(uint32_t count, const int32_t* coordinates) override {
        std::string line = "NewShape " + std::to_string(count);
        for (uint32_t i = 0; i < 2 * count; ++i) {
            line += ' ';
            line += std::to_string(coordinates[i]);
        }
        Trace(line);
        ++PnStandIn().shapes;
        return new Shape;
    }
    IPnMesh* LoadMesh(const char* format, const char* data, uint32_t bytes, const char* const*) override {
        Trace(std::string("LoadMesh ") + format + " " + std::to_string(bytes));
        if (Failing("LoadMesh") || std::strcmp(format, "tok") != 0 || bytes < 8)
            return nullptr;
        const auto* p = reinterpret_cast<const uint8_t*>(data);
        const uint64_t n = LoadU32(p), m = LoadU32(p + 4);
        if (8 + 12 * n + 12 * m != bytes)
            return nullptr;
        auto* mesh = new Mesh;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* q = p + 8 + 12 * i;
            float height;
            std::memcpy(&height, q + 8, 4);
            mesh->v.push_back({int32_t(LoadU32(q)), int32_t(LoadU32(q + 4)), height});
        }
        for (uint64_t i = 0; i < m; ++i) {
            uint32_t corner[3];
            for (int k = 0; k < 3; ++k)
                corner[k] = LoadU32(p + 8 + 12 * n + 12 * i + 4 * k);
            if (corner[0] >= n || corner[1] >= n || corner[2] >= n) {
                delete mesh;
                return nullptr;
            }
            const PnStandInVertex &a = mesh->v[corner[0]], &b = mesh->v[corner[1]], &c = mesh->v[corner[2]];
            const int64_t area = Cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
            if (area == 0) {
                delete mesh;
                return nullptr;
            }
            if (area < 0)
                std::swap(corner[1], corner[2]);
            mesh->t.insert(mesh->t.end(), corner, corner + 3);
        }
        ++PnStandIn().meshes;
        return mesh;
    }
    void Release() override {
        Trace("Release root");
        --PnStandIn().roots;
        s_handler = nullptr;
        delete this;
    }
};

IPnRoot* Entry(IPnErrorHandler* handler) {
    s_handler = handler;
    Trace("Entry");
    if (Failing("Entry"))
        return nullptr;
    ++PnStandIn().roots;
    return new Root;
}

const win::ModuleExport s_exports[] = {{"#1", win::ModuleProc(&Entry)}};

}  // namespace pnstandin

PnStandInControl& PnStandIn() {
    static PnStandInControl s_control;
    return s_control;
}

void PnStandInRegister(bool withEntry) {
    PnStandIn() = PnStandInControl{};
    win::ModuleRegister(win::ModuleDesc{PN_LIBRARY_NAME, pnstandin::s_exports, withEntry ? 1u : 0u, false, 0, 0});
}

void PnStandInUnregister() {
    win::ModuleUnregister(PN_LIBRARY_NAME);
}

std::vector<uint8_t> PnStandInMesh(const std::vector<PnStandInVertex>& vertices,
                                   const std::vector<uint32_t>& triangles) {
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(x >> (8 * i)));
    };
    u32(uint32_t(vertices.size()));
    u32(uint32_t(triangles.size() / 3));
    for (const PnStandInVertex& v : vertices) {
        uint32_t h;
        std::memcpy(&h, &v.height, 4);
        u32(uint32_t(v.x)), u32(uint32_t(v.y)), u32(h);
    }
    for (uint32_t i : triangles)
        u32(i);
    return out;
}
