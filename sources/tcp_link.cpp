/*
 * Runs a blocking-style connection on a non-blocking socket: open(), read_some() and write() try
 * the system call first and go to wait() when it would block. wait() polls in slices and asks the
 * stop callback between them. Three outcomes travel back from there: ready, stopped, and timed
 * out, which the callers turn into an exception while a stop ends the call quietly. fd_ is the one
 * piece of connection state, -1 when closed.
 */
#include "sources/tcp_link.h"

#include "core/exception.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

Exception system_error(int code)
{
    return Exception(QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

TcpLink::TcpLink(Stop stop) : stop_(std::move(stop)) {}

TcpLink::~TcpLink() { close(); }

std::optional<TcpLink::Address> TcpLink::parse(const QString& text, quint16 default_port)
{
    // Group 1 is a bracketed host, group 2 a host without colons, group 3 the port. "[::1]:1235"
    // gives "::1" and 1235; a bare "::1" does not match, since its colons could not be told from
    // the port's.
    static const QRegularExpression form(QStringLiteral(R"(^\s*(?:\[([^\]]+)\]|([^:\s\[\]]+))(?::(\d{1,5}))?\s*$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    Address a;
    a.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    a.port = default_port;
    if (m.hasCaptured(3) && !m.captured(3).isEmpty()) {
        const int port = m.captured(3).toInt();
        // Five digits let 0 and 99999 through the pattern, so the range is checked here, before
        // the narrowing to 16 bits.
        if (port < 1 || port > 65535)
            return std::nullopt;
        a.port = quint16(port);
    }
    return a;
}

bool TcpLink::wait(short events, std::chrono::milliseconds timeout, bool* timed_out)
{
    *timed_out = false;
    // Counts down by the slices asked for: 250 ms becomes polls of 100, 100 and 50 ms.
    auto left = timeout;
    for (;;) {
        // Asked before each poll, so a stop that is already set returns without waiting. timed_out
        // stays false, which is how callers recognise a stop.
        if (stop_ && stop_())
            return false;
        const auto step = std::min(left, slice);
        pollfd p{fd_, events, 0};
        const int n = ::poll(&p, 1, int(step.count()));
        if (n < 0 && errno != EINTR)
            throw system_error(errno);
        if (n > 0)
            return true;  // ready, or an error/hang-up the next call reports
        left -= step;
        if (left <= std::chrono::milliseconds(0)) {
            *timed_out = true;
            return false;
        }
    }
}

bool TcpLink::open(const Address& address, std::chrono::milliseconds timeout)
{
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    if (const int r = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); r != 0)
        throw Exception(QString::fromLocal8Bit(::gai_strerror(r)));
    // Each failed attempt overwrites this, so the exception at the end carries the reason of the
    // last address tried.
    int error = ECONNREFUSED;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd_ < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            return true;
        }
        error = errno;
        if (error == EINPROGRESS) {
            bool timed_out = false;
            bool ready = false;
            // The address list is a raw C allocation that no destructor frees, so it has to be
            // released before the exception goes on.
            try {
                ready = wait(POLLOUT, timeout, &timed_out);
            } catch (...) {
                ::freeaddrinfo(found);
                close();
                throw;
            }
            // Neither ready nor timed out means stopped: the remaining addresses are not tried.
            if (!ready && !timed_out) {
                ::freeaddrinfo(found);
                close();
                return false;
            }
            // A writable socket only says that the connect has ended. SO_ERROR holds its result, 0
            // when the connection stands.
            socklen_t len = sizeof error;
            if (timed_out)
                error = ETIMEDOUT;
            else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
                error = errno;
            if (error == 0) {
                ::freeaddrinfo(found);
                return true;
            }
        }
        close();
    }
    ::freeaddrinfo(found);
    throw system_error(error);
}

void TcpLink::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::size_t TcpLink::read_some(char* out, std::size_t size, std::chrono::milliseconds idle)
{
    for (;;) {
        // Data that has already arrived is returned without polling or asking stop_. `size` must
        // be above 0: recv() returns 0 for an empty buffer, which would read as a closed
        // connection.
        const ssize_t n = ::recv(fd_, out, size, 0);
        if (n > 0)
            return std::size_t(n);
        if (n == 0)
            throw Exception(QStringLiteral("the server closed the connection"));
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw system_error(errno);
        bool timed_out = false;
        if (!wait(POLLIN, idle, &timed_out)) {
            if (timed_out)
                throw Exception(QStringLiteral("no data for %1 s").arg(idle.count() / 1000.0));
            return 0;
        }
    }
}

bool TcpLink::read_all(char* out, std::size_t size, std::chrono::milliseconds idle)
{
    // `idle` starts afresh for each piece, so it limits the silence between pieces and not the
    // whole read. After a stop, `out` may hold a part whose length is not reported.
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = read_some(out + got, size - got, idle);
        if (n == 0)
            return false;
        got += n;
    }
    return true;
}

void TcpLink::write(const QByteArray& bytes, std::chrono::milliseconds timeout)
{
    if (fd_ < 0)
        throw system_error(ENOTCONN);
    std::size_t sent = 0;
    while (sent < std::size_t(bytes.size())) {
        // MSG_NOSIGNAL: a server gone must fail the send, not kill the process.
        const ssize_t n = ::send(fd_, bytes.constData() + sent, std::size_t(bytes.size()) - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            // The socket may take just a part: with 10 bytes to send and 4 taken, the next send
            // starts at byte 4 with 6 left.
            sent += std::size_t(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw system_error(errno);
        bool timed_out = false;
        if (!wait(POLLOUT, timeout, &timed_out)) {
            if (timed_out)
                throw system_error(ETIMEDOUT);
            return;  // stopped: what is left does not matter any more
        }
    }
}
