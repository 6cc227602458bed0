#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace marvane::platform
{

// A thin wrapper over one POSIX TCP socket. Every operation is non-blocking or bounded by a
// time-out, and no send can raise SIGPIPE. close() only shuts the connection down (so that a
// thread waiting on it wakes at once); the descriptor itself is released by the destructor, so
// another thread may close a socket while its user is still inside a call on it.
class TcpSocket
{
public:
    ~TcpSocket();
    TcpSocket (const TcpSocket&) = delete;
    TcpSocket& operator= (const TcpSocket&) = delete;

    // A listening socket on the port (0 picks a free one) of the given local IPv4 address, or
    // of all local interfaces when the address is empty. Nothing when it cannot be bound.
    static std::unique_ptr<TcpSocket> listenOn (int port, const std::string& localAddress = {});

    // A connected client socket (used by tools and tests), or nothing. A local address binds
    // the client end first (tests use other loopback addresses to act as several peers).
    static std::unique_ptr<TcpSocket> connectTo (const std::string& address, int port, int timeoutMs,
                                                 const std::string& localAddress = {});

    // Waits up to timeoutMs for a connection. Nothing on time-out, error or after close().
    std::unique_ptr<TcpSocket> accept (int timeoutMs);

    // 1 ready, 0 time-out, -1 error or closed.
    int waitReadable (int timeoutMs);
    int waitWritable (int timeoutMs);

    // One socket of a joint wait: what to wait for, and what was found.
    struct Wait
    {
        TcpSocket* socket = nullptr;
        bool forRead = false;
        bool forWrite = false;
        bool readable = false;
        bool writable = false;
        bool failed = false; // error, hang-up, or the socket was closed
    };
    // Waits up to timeoutMs until any of the sockets is ready; fills in each entry's result and
    // returns how many entries have something to report (0 on time-out).
    static int waitAny (std::vector<Wait>& waits, int timeoutMs);

    // Non-blocking receive: bytes received, 0 when the peer closed, -1 on error,
    // kWouldBlock when nothing is waiting.
    static constexpr long kWouldBlock = -2;
    long receiveSome (void* buffer, std::size_t maxBytes);

    // Non-blocking send without SIGPIPE: bytes moved (0 when the buffer is full), -1 on error.
    long sendSome (const void* data, std::size_t numBytes);

    void close();
    bool isConnected() const noexcept { return ! closed.load() && ! failed.load(); }

    // The local port the socket is bound to.
    int localPort() const;
    // The dotted IPv4 address of the other end; empty when it cannot be read.
    std::string peerAddress() const;

private:
    explicit TcpSocket (int fd) noexcept;

    int fd = -1;
    std::atomic<bool> closed { false };
    std::atomic<bool> failed { false };
};

} // namespace marvane::platform
