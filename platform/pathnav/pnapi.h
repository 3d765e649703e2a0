// The interface of the outside navigation library that a map's navigation
// mesh (its chunk 22) is meant for: the operations the world map's binding
// asks of it, and nothing more. The library is a module of the module
// table under PN_LIBRARY_NAME whose export by ordinal 1 is the entry point
// (PnEntryProc). The program ships no such library; the stand-in of
// pnstandin.h offers one to tests.
//
// Positions are integers; a position's cell is -1 off the mesh. Objects the
// library hands out are released through their own release call.
#pragma once

#include <cstdint>

inline constexpr char PN_LIBRARY_NAME[] = "PathNav.dll";
inline constexpr unsigned PN_ENTRY_ORDINAL = 1;

struct PnPosition {
    int32_t x, y, cell;
};

// The library reports its errors here: type, description and a list of
// attribute strings ending with null. The answer 0 goes on.
class IPnErrorHandler {
public:
    virtual int Handle(const char* type, const char* description, const char* const* attributes) = 0;

protected:
    ~IPnErrorHandler() = default;
};

class IPnShape {
public:
    virtual void Release() = 0;

protected:
    ~IPnShape() = default;
};

class IPnCollision {
public:
    // The wall that was hit: ax, ay, bx, by.
    virtual void GetLine(int32_t line[4]) = 0;
    virtual void Release() = 0;

protected:
    ~IPnCollision() = default;
};

class IPnRoute {
public:
    virtual uint32_t Size() = 0;
    virtual const PnPosition* Points() = 0;
    virtual void Release() = 0;

protected:
    ~IPnRoute() = default;
};

class IPnMesh {
public:
    virtual void PrepareCollision(IPnShape* shape, const char* const* attributes) = 0;
    virtual void PreparePathfind(IPnShape* shape, const char* const* attributes) = 0;
    virtual PnPosition PositionNear(int32_t x, int32_t y, int32_t range) = 0;
    virtual float HeightAt(const PnPosition& position) = 0;
    // The first wall the shape meets moving from `from` to (x, y), or null;
    // *cell is the cell reached at the target.
    virtual IPnCollision* FirstCollision(IPnShape* shape, void* context, const PnPosition& from, int32_t x,
                                         int32_t y, int32_t* cell) = 0;
    virtual IPnRoute* ShortestRoute(IPnShape* shape, void* context, const PnPosition& start,
                                    const PnPosition& goal) = 0;
    virtual IPnRoute* SmoothRoute(IPnShape* shape, IPnRoute* route, void* context, uint32_t a, uint32_t b,
                                  int32_t sections, float tolerance, float turn) = 0;
    virtual void Release() = 0;

protected:
    ~IPnMesh() = default;
};

class IPnRoot {
public:
    virtual IPnShape* NewShape(uint32_t vertexCount, const int32_t* coordinates) = 0;
    // A mesh from bytes in the named format, or null.
    virtual IPnMesh* LoadMesh(const char* format, const char* data, uint32_t bytes,
                              const char* const* attributes) = 0;
    virtual void Release() = 0;

protected:
    ~IPnRoot() = default;
};

using PnEntryProc = IPnRoot* (*)(IPnErrorHandler* handler);
