#include "platform/linux/shm_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/display_wait.hpp"
#include "platform/linux/pixels.hpp"
#include "platform/linux/x_connection.hpp"
#include "platform/linux/x_error_trap.hpp"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

namespace sa::platform::x11 {

namespace {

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

// Sets up the shared image; false (with why) when this display cannot share memory with us, as
// with a server on another host, and the plain request has to serve.
bool share(Display* display, Visual* visual, int depth, int width, int height, SharedImage& shared, std::string& why) {
    shared.display = display;
    shared.info.shmid = -1;
    shared.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shared.info,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (shared.image == nullptr) {
        why = "XShmCreateImage failed";
        return false;
    }
    shared.info.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(shared.image->bytes_per_line) * shared.image->height, IPC_CREAT | 0600);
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
        const XErrorTrap trap;
        const Bool queued = XShmAttach(display, &shared.info);
        XSync(display, False);
        shared.attached = queued && !trap.caught();
        if (!shared.attached) why = "XShmAttach: " + (trap.caught() ? trap.first_error() : std::string("refused"));
    }
    shmctl(shared.info.shmid, IPC_RMID, nullptr);
    return shared.attached;
}

// The shared segment is kept from one capture to the next for the rest of the run, attached on
// the kept connection: a fresh segment costs the server a page fault per page it writes, several
// times the copy itself (measured here: about 55 against 10 ms at 1920x1080). The process's end
// releases it; it is already marked for removal.
struct Kept {
    std::optional<unsigned long> generation;  // of the connection it was set up for; none: not yet
    std::unique_ptr<SharedImage> shared;
    std::string no_shm;  // why that connection gives no segment, once it said
    int width = 0, height = 0, depth = 0;
};
// Never destroyed: at the process's end the server may already be gone, and a last detach
// would then end the process through Xlib's fatal-error path.
Kept& kept = *new Kept;

// Lets the segment go. On a connection that has been replaced there is nothing to tell its
// server, which detached the segment as that connection ended.
void drop_kept(bool connection_current) {
    if (kept.shared && !connection_current) {
        if (kept.shared->info.shmaddr != nullptr) shmdt(kept.shared->info.shmaddr);
        kept.shared->attached = false, kept.shared->info.shmaddr = nullptr;
    }
    kept = Kept{};
}

// The kept segment for the kept connection, set up anew when there is none or the connection
// changed or went away; null with `no_shm` set when this display gives none, null alone when no
// connection opens.
SharedImage* kept_session(Display* display, std::string& no_shm) {
    const unsigned long generation = kept_generation();
    if (kept.generation == generation) {
        no_shm = kept.no_shm;
        return kept.shared.get();
    }
    drop_kept(false);
    if (display == nullptr) return nullptr;
    kept.generation = generation;
    const int screen = DefaultScreen(display);
    if (!XShmQueryExtension(display)) {
        kept.no_shm = no_shm = "the server does not offer it";
        return nullptr;
    }
    auto shared = std::make_unique<SharedImage>();
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (!share(display, DefaultVisual(display, screen), depth, width, height, *shared, no_shm)) {
        kept.no_shm = no_shm;
        return nullptr;
    }
    kept.shared = std::move(shared);
    kept.width = width, kept.height = height, kept.depth = depth;
    return kept.shared.get();
}

}  // namespace

std::optional<ScreenArea> clip_to_screen(const ScreenArea& area, int width, int height, std::string& error) {
    const int left = std::max(area.left, 0), top = std::max(area.top, 0);
    // In 64 bits: a rectangle's far edge may lie beyond what an int holds.
    const long long right = std::min<long long>(static_cast<long long>(area.left) + area.width, width);
    const long long bottom = std::min<long long>(static_cast<long long>(area.top) + area.height, height);
    if (area.width <= 0 || area.height <= 0 || right <= left || bottom <= top) {
        error = "the area " + std::to_string(area.width) + "x" + std::to_string(area.height) + " at " +
                std::to_string(area.left) + "," + std::to_string(area.top) + " has no pixel on the screen (" +
                std::to_string(width) + "x" + std::to_string(height) + ")";
        return std::nullopt;
    }
    return ScreenArea{left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

SharedCapture capture_shared(const ScreenArea* area) {
    const Connection connection;
    Display* display = connection.display;
    SharedCapture result;
    SharedImage* shared = kept_session(display, result.unavailable);
    if (shared == nullptr) return result;
    result.attempted = true;
    const int screen = DefaultScreen(display);
    ScreenArea part{0, 0, kept.width, kept.height};
    if (area != nullptr) {
        const auto clipped = clip_to_screen(*area, kept.width, kept.height, result.error);
        if (!clipped) return result;
        part = *clipped;
    }
    // An area is read into the start of the screen's segment, through an image of its own size
    // over it: no second segment, and pages the screen's captures have already mapped in.
    XImage* image = shared->image;
    XImage* header = nullptr;
    if (area != nullptr) {
        header = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(kept.depth), ZPixmap,
                                 shared->info.shmaddr, &shared->info, static_cast<unsigned>(part.width),
                                 static_cast<unsigned>(part.height));
        if (header == nullptr) {
            result.error = "XShmCreateImage failed";
            return result;
        }
        image = header;
    }
    struct HeaderDeleter {
        XImage* image;
        ~HeaderDeleter() {
            if (image == nullptr) return;
            image->data = nullptr;  // the segment's
            XDestroyImage(image);
        }
    } const release{header};
    const XErrorTrap trap;
    const Bool got = XShmGetImage(display, RootWindow(display, screen), image, part.left, part.top, AllPlanes);
    if (!got || trap.caught()) {
        result.error = "XShmGetImage failed" + (trap.caught() ? ": " + trap.first_error() : std::string());
        drop_kept(true);  // set up again at the next capture
        return result;
    }
    // One call maps in the pages the server filled, instead of a page fault for each as they
    // are read; an optimisation only, which older kernels refuse.
    madvise(shared->info.shmaddr, static_cast<size_t>(image->bytes_per_line) * image->height, MADV_POPULATE_READ);
    result.image = screen_to_bgra(display, screen, DefaultVisual(display, screen), *image);
    if (area != nullptr) {
        result.image->origin_x = part.left, result.image->origin_y = part.top;
        result.image->screen_width = kept.width, result.image->screen_height = kept.height;
    }
    return result;
}

}  // namespace sa::platform::x11
