/*
 * Runs a small HTTP responder on a background thread so that a test can point a client at it. The
 * test thread sets the status and body; the serving thread takes one connection at a time, reads
 * up to the blank line ending the header, tells TLS from plain HTTP, and writes the answer. Both
 * sides share the answer and the hold flag under one mutex, while the counters and the stop flag
 * are atomics. To catch a request in flight, call holdAnswers before the client starts and release
 * afterwards.
 */
#pragma once

#include "shared/platform/Sockets.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace marvane::test
{
/** A loopback HTTP server answering every GET with one configured response; it can hold its
    answers back until released, to catch a check in flight. A client opening TLS is counted and
    hung up on. */
class ManifestServer
{
public:
    // Port 0 lets the system pick a free port, which address() reads back from the listener.
    ManifestServer() : listener (platform::TcpSocket::listenOn (0, "127.0.0.1"))
    {
        if (listener != nullptr)
            thread = std::thread ([this] { serve(); });
    }
    ~ManifestServer()
    {
        // The flag is set before the wake-up, so a thread leaving its hold sees it and skips
        // sending. The join comes last, while the members the thread uses still exist.
        stopping = true;
        release();
        if (listener != nullptr)
            listener->close();
        if (thread.joinable())
            thread.join();
    }

    juce::String address() const
    {
        return "http://127.0.0.1:" + juce::String (listener != nullptr ? listener->localPort() : 0) + "/releases/manifest.json";
    }

    // The response is built once the hold ends, so an answer set while a request is held is the
    // one that request gets.
    void answer (int status, const std::string& body)
    {
        const std::lock_guard<std::mutex> hold (lock);
        statusCode = status;
        responseBody = body;
    }
    void holdAnswers()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holding = true;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            holding = false;
        }
        wake.notify_all();
    }
    int requests() const { return requestCount.load(); }
    int tlsHellos() const { return tlsHelloCount.load(); }

private:
    void serve()
    {
        while (! stopping)
        {
            auto client = listener->accept (50);
            if (client == nullptr)
                continue;
            std::string head;
            // A head still incomplete after 2000 ms, or cut short by the client closing, is
            // counted and answered like a full one.
            const auto end = juce::Time::getMillisecondCounter() + 2000;
            while (head.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < end && ! stopping)
            {
                if (client->waitReadable (20) != 1)
                    continue;
                char chunk[2048];
                const auto n = client->receiveSome (chunk, sizeof (chunk));
                if (n == 0 || n == -1)
                    break;
                if (n > 0)
                    head.append (chunk, static_cast<size_t> (n));
                if (head.size() >= 2 && head[0] == '\x16' && head[1] == '\x03') // a TLS handshake record
                    break;
            }
            if (head.size() >= 2 && head[0] == '\x16' && head[1] == '\x03')
            {
                ++tlsHelloCount;
                client->close();
                continue;
            }
            ++requestCount;

            std::string response;
            {
                std::unique_lock<std::mutex> hold (lock);
                // The wait gives the mutex up, so release() and answer() can get in. After 10
                // seconds it answers anyway.
                wake.wait_for (hold, std::chrono::seconds (10), [this] { return ! holding; });
                response = "HTTP/1.1 " + std::to_string (statusCode) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                           + std::to_string (responseBody.size()) + "\r\nConnection: close\r\n\r\n" + responseBody;
            }
            size_t sent = 0;
            // A send may take part of the response, so the loop continues from the bytes already
            // sent.
            for (int tries = 0; sent < response.size() && tries < 2000 && ! stopping; ++tries)
            {
                const auto n = client->sendSome (response.data() + sent, response.size() - sent);
                if (n < 0)
                    break;
                sent += static_cast<size_t> (n);
                if (n == 0)
                    client->waitWritable (10);
            }
            client->close();
        }
    }

    std::unique_ptr<platform::TcpSocket> listener;
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<int> requestCount { 0 };
    std::atomic<int> tlsHelloCount { 0 };
    mutable std::mutex lock;
    std::condition_variable wake;
    bool holding = false;
    int statusCode = 200;
    std::string responseBody = "{}";
};
} // namespace marvane::test
