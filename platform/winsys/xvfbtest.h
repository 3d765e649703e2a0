// Test support for the X11 back end: a private X server (Xvfb) on a display
// number it picks itself, and a second connection to it (the peer) through
// which a test reads back what the server shows and plays the user and the
// window manager (synthetic input through XTest, window-manager messages).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsys/x11.h"

extern char** environ;

namespace wintest {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { Stop(); }

    // Starts the server with one screen of width x height at 24 bits and
    // connects the peer; false with the reason in *error.
    bool Start(std::string* error, int width = 1024, int height = 768) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *error = "pipe";
            return false;
        }
        constexpr int kChildFd = 200;  // where Xvfb writes its display number
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string fd = std::to_string(kChildFd);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv),
                              environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = 0;
            *error = "Xvfb does not start (is Debian's xvfb installed?)";
            return false;
        }
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            *error = "Xvfb gave no display number";
            Stop();
            return false;
        }
        m_name = ":" + number.substr(0, number.find('\n'));
        m_peer = XOpenDisplay(m_name.c_str());
        if (!m_peer) {
            *error = "cannot connect to " + m_name;
            Stop();
            return false;
        }
        return true;
    }

    // Ends the server (the peer connection first).
    void Stop() {
        if (m_peer) {
            XCloseDisplay(m_peer);
            m_peer = nullptr;
        }
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    // Ends the server under a client that is still connected.
    void Kill() {
        if (m_peer) {
            // The peer's own connection breaks too: let it go without a word.
            XCloseDisplay(m_peer);
            m_peer = nullptr;
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    const std::string& Name() const { return m_name; }
    Display* Peer() const { return m_peer; }

private:
    pid_t m_pid = 0;
    std::string m_name;
    Display* m_peer = nullptr;
};

// A private X server with the window system's X11 back end opened on it and
// its event thread running: what a test needs to see its windows shown.
class XvfbDisplay {
public:
    ~XvfbDisplay() { Close(); }

    bool Open(std::string* error, int width, int height) {
        if (!m_server.Start(error, width, height))
            return false;
        win::WinX11Options options{m_server.Name().c_str(), nullptr, false};
        if (!win::WinX11Open(options)) {
            *error = "the X11 back end does not open";
            return false;
        }
        m_events = std::thread(win::WinX11RunEvents);
        if (!win::WinX11Sync()) {
            *error = "the X11 back end does not sync";
            return false;
        }
        return true;
    }
    void Close() {
        win::WinX11Close();
        if (m_events.joinable())
            m_events.join();
        m_server.Stop();
    }
    Display* Peer() { return m_server.Peer(); }

private:
    XvfbServer m_server;
    std::thread m_events;
};

// The pixels of a rectangle of an X window (the root window for the whole
// screen) as 0xRRGGBB, read back from the server; empty when it refuses.
inline std::vector<uint32_t> XGrab(Display* peer, unsigned long window, int x, int y, int width,
                                   int height) {
    std::vector<uint32_t> out;
    XImage* img = XGetImage(peer, window, x, y, unsigned(width), unsigned(height), AllPlanes,
                            ZPixmap);
    if (!img)
        return out;
    out.resize(size_t(width) * size_t(height));
    for (int yy = 0; yy < height; ++yy) {
        for (int xx = 0; xx < width; ++xx) {
            unsigned long p = XGetPixel(img, xx, yy);
            out[size_t(yy) * size_t(width) + size_t(xx)] = uint32_t(p & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return out;
}

// The pixels as a binary PPM file that Pillow turns into a PNG.
inline bool WritePpm(const std::string& path, const std::vector<uint32_t>& pixels, int width,
                     int height) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        fwrite(rgb, 1, 3, f);
    }
    return fclose(f) == 0;
}

// Where screenshots for people go: artifacts/ beside the test executable.
inline std::string ArtifactPath(const std::string& name) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/')) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// Converts a PPM file into a PNG with Pillow and removes the PPM.
inline bool PpmToPng(const std::string& ppm, const std::string& png) {
    // Debian's own Python, which has Pillow (python3-pil).
    std::string cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                      "Image.open(sys.argv[1]).save(sys.argv[2])' '" +
                      ppm + "' '" + png + "'";
    bool ok = system(cmd.c_str()) == 0;
    unlink(ppm.c_str());
    return ok;
}

// A screenshot of a window's client area (width x height) with `margin`
// pixels of the screen around it, saved as artifacts/<name> (a PNG) for
// people to look at beside the build.
inline bool SaveWindowShot(Display* peer, win::HWND hwnd, int width, int height, int margin,
                           const std::string& name) {
    win::POINT origin{0, 0};
    win::ClientToScreen(hwnd, &origin);
    std::vector<uint32_t> screen =
        XGrab(peer, DefaultRootWindow(peer), origin.x - margin, origin.y - margin,
              width + 2 * margin, height + 2 * margin);
    const std::string png = ArtifactPath(name);
    return WritePpm(png + ".ppm", screen, width + 2 * margin, height + 2 * margin) &&
           PpmToPng(png + ".ppm", png);
}

}  // namespace wintest
