#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

// A display of its own in front of a real X server (DISPLAY as it is when made): every
// connection passes through, but those of programs whose name begins with `cut_name` are cut as
// soon as the server's greeting has reached them, at their first request. Such a program finds
// its display gone in the middle of a call, at a moment the test knows. A name that no program
// has cuts nothing, and the proxy only tells who connected.
struct CuttingProxy {
    explicit CuttingProxy(std::string cut_name);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    std::string display;         // ":N", to put in DISPLAY
    std::atomic<int> cut{0};     // connections cut so far
    std::atomic<int> passed{0};  // connections passed through

    // The command line (its arguments joined by blanks) of each program that connected, in order.
    std::vector<std::string> peers() const;

private:
    void serve();
    void forward(int client, bool cut_it);

    std::string cut_name_;
    std::string server_path_;
    std::string socket_path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    mutable std::mutex peers_mutex_;
    std::vector<std::string> peers_;
};

}  // namespace test
