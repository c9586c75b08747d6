/*
 * A thread started by the constructor accepts TCP connections on a loopback port and keeps the
 * sockets without reading or writing. The destructor raises a flag, waits for that thread, then
 * closes everything.
 */
#include "support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace app_lib::test {

SilentServer::SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays zero, so the kernel picks a free port, which getsockname then writes back
    // into address.
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("silent server: no loopback port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
}

SilentServer::~SilentServer() {
    stopping_ = true;
    // Joining first means accepted_ can be walked without the mutex.
    thread_.join();
    for (int socket : accepted_) ::close(socket);
    ::close(listener_);
}

std::string SilentServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void SilentServer::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stopping_ when nobody connects.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        accepted_.push_back(socket);
    }
}

}  // namespace app_lib::test
