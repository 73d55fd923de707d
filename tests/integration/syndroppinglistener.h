#pragma once

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

// A listening socket on a loopback address whose accept queue is full (two
// connections it never accepts): the kernel drops every further SYN, so a
// connection attempt to it neither completes nor fails, as with a host behind
// a firewall that drops. Nothing leaves the machine.
class SynDroppingListener
{
public:
    // Listens at `address`:`port` (port 0: a free one).
    SynDroppingListener(const QHostAddress &address, quint16 port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where = toSockaddr(address, port);
        socklen_t length = sizeof where;
        // A backlog of one holds two connections; the third SYN is dropped.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&where), &length) != 0)
            return;
        m_port = ntohs(where.sin_port);
        for (int &filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&where), sizeof where);
        }
    }
    ~SynDroppingListener()
    {
        for (int fd : m_fillers)
            if (fd >= 0)
                ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SynDroppingListener(const SynDroppingListener &) = delete;
    SynDroppingListener &operator=(const SynDroppingListener &) = delete;

    quint16 port() const { return m_port; }

    // Whether both fillers sit in the accept queue, so that SYNs are dropped
    // now (the kernel completes their handshakes on its own time).
    bool isFull() const
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (m_port == 0 || ::getsockopt(m_listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            return false;
        // For a listening socket: the connections queued and the most it holds.
        return info.tcpi_unacked > info.tcpi_sacked;
    }

private:
    static sockaddr_in toSockaddr(const QHostAddress &address, quint16 port)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(address.toIPv4Address());
        return where;
    }

    int m_listener = -1;
    std::array<int, 2> m_fillers{-1, -1};
    quint16 m_port = 0;
};
