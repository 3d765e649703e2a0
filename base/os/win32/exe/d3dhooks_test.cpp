#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/os/win32/exe/d3dhooks.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/rendertest.h"

namespace {

// Threads of this process whose name starts with prefix.
unsigned NamedThreads(const std::string& prefix) {
    unsigned n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

// A new thread names itself once it runs, so the count is awaited, not read
// at once (a loaded machine may not have run the threads yet).
unsigned NamedThreadsSettled(const std::string& prefix, unsigned want) {
    unsigned n = NamedThreads(prefix);
    for (int i = 0; i < 2000 && n != want; ++i) {
        usleep(1000);
        n = NamedThreads(prefix);
    }
    return n;
}

class OsD3dHooks : public d3dtest::D3dRenderFixture {
protected:
    void TearDown() override {
        unsetenv("QV_D3D_THREADS");
        D3dRenderFixture::TearDown();
        win::D3dSetThreadHooks(nullptr);
        win::D3dSetLogProc(nullptr);
    }
};

// The device's drawing threads start through the program's starter, named,
// and end with the device.
TEST_F(OsD3dHooks, DrawingThreadsStartNamedAndEndWithTheDevice) {
    ExeD3dHooksInstall();
    setenv("QV_D3D_THREADS", "3", 1);
    Open(256, 192);
    EXPECT_EQ(NamedThreadsSettled("D3dTiles", 2), 2u);
    DrawRhw(win::D3DPT_TRIANGLELIST, {{-0.5f, -0.5f, 0, 1, 0xFF102030},
                                       {255.5f, -0.5f, 0, 1, 0xFF102030},
                                       {-0.5f, 191.5f, 0, 1, 0xFF102030}});
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[10 * 256 + 10], 0xFF102030u);
    EXPECT_EQ(px[191 * 256 + 255], 0xFF000000u);
    m_device->Release();
    m_device = nullptr;
    EXPECT_EQ(NamedThreadsSettled("D3dTiles", 0), 0u);
}

}  // namespace
