#include "platform/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/x_error_trap.hpp"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

namespace sa::platform {

namespace {

std::string display_name() {
    const char* name = XDisplayName(nullptr);
    return name != nullptr && name[0] != '\0' ? std::string("\"") + name + "\"" : "(DISPLAY is not set)";
}

// A connection for one plain capture, closed after it.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    Connection() = default;
    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

struct ImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// The image of a shared-memory segment the server writes into. The segment is marked for removal
// as soon as both sides hold it, so it goes away with the last detach whatever happens next.
struct SharedImage {
    Display* display = nullptr;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;

    ~SharedImage() {
        if (attached) {
            XShmDetach(display, &info);
            XSync(display, False);
        }
        if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
        if (image != nullptr) {
            image->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(image);
        }
    }
};

// Where a channel's bits lie in a pixel value, and how to widen them to 8 bits.
struct Channel {
    unsigned long mask;
    int shift = 0;
    unsigned long max = 0;
    explicit Channel(unsigned long m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        max = mask >> shift;
    }
    std::uint8_t operator()(unsigned long pixel) const {
        return max == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    }
};

bool is_little_endian() {
    const std::uint16_t probe = 1;
    return *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
}

// Colours of an indexed visual, by pixel value.
std::vector<XColor> colour_table(Display* display, const Visual* visual, int screen) {
    std::vector<XColor> colours(static_cast<size_t>(visual->map_entries));
    for (size_t i = 0; i < colours.size(); ++i) colours[i].pixel = i;
    XQueryColors(display, DefaultColormap(display, screen), colours.data(), static_cast<int>(colours.size()));
    return colours;
}

ScreenImage to_bgra(Display* display, int screen, const Visual* visual, const XImage& image) {
    ScreenImage out;
    out.width = image.width;
    out.height = image.height;
    out.bgra.resize(static_cast<size_t>(image.width) * image.height * 4);
    const size_t row_bytes = static_cast<size_t>(image.width) * 4;
    auto* dst = out.bgra.data();

    // The usual 24- and 32-bit layout is already blue, green, red, padding in memory.
    if (image.bits_per_pixel == 32 && image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
        image.blue_mask == 0xff && (image.byte_order == LSBFirst) == is_little_endian()) {
        for (int y = 0; y < image.height; ++y) {
            std::uint8_t* row = dst + y * row_bytes;
            std::memcpy(row, image.data + static_cast<size_t>(y) * image.bytes_per_line, row_bytes);
            for (size_t i = 3; i < row_bytes; i += 4) row[i] = 255;  // the padding byte is undefined
        }
        return out;
    }

    const bool indexed = visual->c_class != TrueColor && visual->c_class != DirectColor;
    const std::vector<XColor> colours = indexed ? colour_table(display, visual, screen) : std::vector<XColor>{};
    const Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
    auto* source = const_cast<XImage*>(&image);  // XGetPixel takes a non-const image
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* p = dst + y * row_bytes;
        for (int x = 0; x < image.width; ++x, p += 4) {
            const unsigned long pixel = XGetPixel(source, x, y);
            if (indexed) {
                const XColor* c = pixel < colours.size() ? &colours[pixel] : nullptr;
                p[0] = c ? static_cast<std::uint8_t>(c->blue >> 8) : 0;
                p[1] = c ? static_cast<std::uint8_t>(c->green >> 8) : 0;
                p[2] = c ? static_cast<std::uint8_t>(c->red >> 8) : 0;
            } else {
                p[0] = blue(pixel);
                p[1] = green(pixel);
                p[2] = red(pixel);
            }
            p[3] = 255;
        }
    }
    return out;
}

// Sets up the shared image; false (with why) when this display cannot share memory with us, as
// with a server on another host, and the plain request has to serve.
bool share(Display* display, Visual* visual, int depth, int width, int height, SharedImage& shared,
           std::string& why) {
    shared.display = display;
    shared.info.shmid = -1;
    shared.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shared.info,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (shared.image == nullptr) {
        why = "XShmCreateImage failed";
        return false;
    }
    shared.info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shared.image->bytes_per_line) * shared.image->height,
                               IPC_CREAT | 0600);
    if (shared.info.shmid < 0) {
        why = std::string("shmget: ") + std::strerror(errno);
        return false;
    }
    shared.info.shmaddr = static_cast<char*>(shmat(shared.info.shmid, nullptr, 0));
    const int shmat_errno = errno;
    if (shared.info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(shared.info.shmid, IPC_RMID, nullptr);
        why = std::string("shmat: ") + std::strerror(shmat_errno);
        return false;
    }
    shared.image->data = shared.info.shmaddr;
    shared.info.readOnly = False;
    {
        const x11::XErrorTrap trap;
        const Bool queued = XShmAttach(display, &shared.info);
        XSync(display, False);
        shared.attached = queued && !trap.caught();
        if (!shared.attached) why = "XShmAttach: " + (trap.caught() ? trap.first_error() : std::string("refused"));
    }
    shmctl(shared.info.shmid, IPC_RMID, nullptr);
    return shared.attached;
}

}  // namespace

bool capture_available(std::string& error) {
    const Connection connection;
    if (connection.display == nullptr) {
        error = "XOpenDisplay: cannot open display " + display_name();
        return false;
    }
    return true;
}

namespace {

// The shared segment and its connection are kept from one capture to the next for the rest of
// the run: a fresh segment costs the server a page fault per page it writes, several times the
// copy itself (measured here: about 55 against 10 ms at 1920x1080). The process's end releases
// both; the segment is already marked for removal.
struct Kept {
    std::string name;  // the display it was opened for
    Display* display = nullptr;
    std::unique_ptr<SharedImage> shared;
    int width = 0, height = 0, depth = 0;
};
// Never destroyed: at the process's end the server may already be gone, and a last detach
// would then end the process through Xlib's fatal-error path.
Kept& kept = *new Kept;

// Whether the server is still at the other end, asked of the socket alone: an Xlib call on a
// connection whose server has gone would end the process.
bool still_connected(Display* display) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    if (p.revents & POLLIN) {
        char byte;
        if (::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
    return true;
}

void drop_kept(bool alive) {
    if (kept.display != nullptr) {
        if (alive) {
            kept.shared.reset();
            XCloseDisplay(kept.display);
        } else {
            // Only the socket is released: Xlib must not talk to a server that has gone.
            if (kept.shared && kept.shared->info.shmaddr != nullptr) shmdt(kept.shared->info.shmaddr);
            if (kept.shared) kept.shared->attached = false, kept.shared->info.shmaddr = nullptr;
            kept.shared.reset();
            ::close(ConnectionNumber(kept.display));
        }
    }
    kept = Kept{};
}

// The kept session for the current display, set up anew when there is none or it went stale.
SharedImage* kept_session(std::string& no_shm) {
    const char* current = XDisplayName(nullptr);
    const std::string name = current != nullptr ? current : "";
    if (kept.display != nullptr) {
        const bool alive = still_connected(kept.display);
        if (alive && kept.name == name) return kept.shared.get();
        drop_kept(alive);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    const int screen = DefaultScreen(display);
    if (!XShmQueryExtension(display)) {
        XCloseDisplay(display);
        no_shm = "the server does not offer it";
        return nullptr;
    }
    auto shared = std::make_unique<SharedImage>();
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (!share(display, DefaultVisual(display, screen), depth, width, height, *shared, no_shm)) {
        shared.reset();
        XCloseDisplay(display);
        return nullptr;
    }
    kept = Kept{name, display, std::move(shared), width, height, depth};
    return kept.shared.get();
}

}  // namespace

std::optional<ScreenImage> capture_screen(std::string& error) {
    std::string no_shm;
    if (SharedImage* shared = kept_session(no_shm)) {
        Display* display = kept.display;
        const int screen = DefaultScreen(display);
        const x11::XErrorTrap trap;
        const Bool got = XShmGetImage(display, RootWindow(display, screen), shared->image, 0, 0, AllPlanes);
        if (!got || trap.caught()) {
            error = "XShmGetImage failed" + (trap.caught() ? ": " + trap.first_error() : std::string());
            drop_kept(true);
            return std::nullopt;
        }
        // One call maps in the pages the server filled, instead of a page fault for each as they
        // are read; an optimisation only, which older kernels refuse.
        madvise(shared->info.shmaddr, static_cast<size_t>(shared->image->bytes_per_line) * shared->image->height,
                MADV_POPULATE_READ);
        return to_bgra(display, screen, DefaultVisual(display, screen), *shared->image);
    }

    const Connection connection;
    Display* display = connection.display;
    if (display == nullptr) {
        error = "XOpenDisplay: cannot open display " + display_name();
        return std::nullopt;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Visual* visual = DefaultVisual(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);

    ImagePtr image;
    {
        const x11::XErrorTrap trap;
        image.reset(XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap));
        XSync(display, False);
        if (image == nullptr || trap.caught()) {
            error = "XGetImage failed" + (trap.caught() ? ": " + trap.first_error() : std::string());
            if (!no_shm.empty()) error += " (MIT-SHM unused: " + no_shm + ")";
            return std::nullopt;
        }
    }
    return to_bgra(display, screen, visual, *image);
}

}  // namespace sa::platform
