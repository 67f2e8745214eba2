/*
 * Listens on a local socket under a display number of its own and relays bytes between each client
 * and the real server. One thread accepts connections and gives each a forwarding thread; all of
 * them look at `stop_` at least every 50 ms while idle, which lets the destructor join them.
 * DISPLAY is read in the constructor, so it must still name the real server then.
 */
#include "support/x_proxy.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {

namespace {

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed structure supplies the
    // terminator.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    return a;
}

// The kernel keeps only the first 15 characters of this name, so a longer `cut_name` matches
// nothing.
std::string name_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The arguments are separated by null bytes: "xprop", "-root" is read back as "xprop -root".
std::string command_line_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line, argument;
    while (std::getline(in, argument, '\0')) line += (line.empty() ? "" : " ") + argument;
    return line;
}

}  // namespace

std::vector<std::string> CuttingProxy::peers() const {
    const std::lock_guard lock(peers_mutex_);
    return peers_;
}

CuttingProxy::CuttingProxy(std::string cut_name) : cut_name_(std::move(cut_name)) {
    const char* real = std::getenv("DISPLAY");
    if (real == nullptr || real[0] != ':') throw std::runtime_error("CuttingProxy: DISPLAY names no local server");
    // ":5" leads to /tmp/.X11-unix/X5.
    server_path_ = "/tmp/.X11-unix/X" + std::string(real + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding fails where the socket file already exists, so with 700 taken the proxy becomes
    // ":701". A filled `display` ends the search.
    for (int n = 700; n < 800 && display.empty(); ++n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        const sockaddr_un a = address(path);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            socket_path_ = path;
            display = ":" + std::to_string(n);
        }
    }
    if (display.empty() || ::listen(listener_, 16) != 0) throw std::runtime_error("CuttingProxy: no free display");
    acceptor_ = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy() {
    stop_ = true;
    // The acceptor is joined first because it alone adds to `connections_`; after that the vector
    // can be walked without a lock.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
    ::unlink(socket_path_.c_str());
}

void CuttingProxy::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size);
        // A match counts only at the very start: "foo" selects "foobar" but not "myfoo".
        const bool cut_it = name_of(peer.pid).rfind(cut_name_, 0) == 0;
        {
            const std::lock_guard lock(peers_mutex_);
            peers_.push_back(command_line_of(peer.pid));
        }
        connections_.emplace_back([this, client, cut_it] { forward(client, cut_it); });
    }
}

// Owns both descriptors and closes them on every way out.
void CuttingProxy::forward(int client, bool cut_it) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address(server_path_);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    // The greeting is 8 bytes and then as many 4-byte units as its bytes 6 and 7 say (in the
    // client's byte order, little-endian here).
    std::string greeting;
    // 0 until the first 8 bytes are in. Bytes 6 and 7 of 0x10 and 0x01 mean 0x0110 = 272 units, so
    // 8 + 4 * 272 = 1096 bytes.
    std::size_t greeting_size = 0;
    bool greeted = false;
    char buffer[65536];
    while (!stop_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        if (p[0].revents) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            // The client's setup request precedes the greeting and is passed on; what it sends
            // afterwards is read but never reaches the server.
            if (cut_it && greeted) {
                ++cut;
                break;
            }
            if (::write(server, buffer, static_cast<std::size_t>(n)) != n) break;
        }
        if (p[1].revents) {
            const ssize_t n = ::read(server, buffer, sizeof buffer);
            if (n <= 0) break;
            if (::write(client, buffer, static_cast<std::size_t>(n)) != n) break;
            if (!greeted) {
                // The greeting may come in several reads, so it is collected until complete.
                greeting.append(buffer, static_cast<std::size_t>(n));
                if (greeting_size == 0 && greeting.size() >= 8)
                    greeting_size = 8 + 4 * (static_cast<unsigned char>(greeting[6]) |
                                             static_cast<unsigned char>(greeting[7]) << 8);
                greeted = greeting_size != 0 && greeting.size() >= greeting_size;
            }
        }
    }
    // Counted when the connection ends, not when it opens. One marked for cutting counts here only
    // if it ended before its whole greeting had come.
    if (!cut_it || !greeted) ++passed;
    ::close(server);
    ::close(client);
}

}  // namespace test
