#pragma once
// One TCP connection for a source thread that has no event loop: a
// non-blocking socket, every wait a poll() in short slices that ask `stop`,
// so a stop is honoured within one slice. Failures throw Exception with the
// system's text (plain). Used by one thread at a time (the source thread).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

class TcpLink
{
public:
    using Stop = std::function<bool()>;
    static constexpr std::chrono::milliseconds slice{100};

    explicit TcpLink(Stop stop);
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;
    ~TcpLink();

    struct Address
    {
        QString host;
        quint16 port = 0;
    };
    // "host:port", "host" (then `default_port`), "[v6 address]:port"; nullopt when unreadable.
    static std::optional<Address> parse(const QString& text, quint16 default_port);

    // Connects to the first of the host's addresses that answers within `timeout`
    // each; false when stopped first. Closes any previous connection.
    bool open(const Address& address, std::chrono::milliseconds timeout);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Reads up to `size` bytes, waiting at most `idle` for the first: the count,
    // 0 when stopped first. Throws when the peer closed, on errors and when idle.
    std::size_t read_some(char* out, std::size_t size, std::chrono::milliseconds idle);
    // Reads exactly `size` bytes; false when stopped first.
    bool read_all(char* out, std::size_t size, std::chrono::milliseconds idle);
    // Sends all of `bytes`, waiting at most `timeout` for room; throws on errors.
    void write(const QByteArray& bytes, std::chrono::milliseconds timeout);

private:
    // Polls for `events` until ready (true), stopped or `timeout` (false; `timed_out` says which).
    bool wait(short events, std::chrono::milliseconds timeout, bool* timed_out);

    Stop stop_;
    int fd_ = -1;
};
