#pragma once

#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>

namespace services {

// A connection's socket as beast (or asio::write) reads and writes it, with every wait for the
// peer limited to the quiet time: asio's own blocking calls wait without end (a socket time-out
// only makes them poll again). The socket is made non-blocking.
class QuietLimitedStream {
  public:
    QuietLimitedStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds quiet)
        : socket_(socket), quiet_(quiet) {
        boost::system::error_code ignored;
        socket_.non_blocking(true, ignored);
    }

    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    executor_type get_executor() { return socket_.get_executor(); }

    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return Transfer(POLLIN, ec, [&] { return socket_.read_some(buffers, ec); });
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        size_t done = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return done;
    }
    template <class Buffers>
    size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return Transfer(POLLOUT, ec, [&] { return socket_.write_some(buffers, ec); });
    }
    template <class Buffers>
    size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        size_t done = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return done;
    }

    // Ends the sending side and reads what the peer still sends, dropping it, until it closes
    // or keeps quiet. Closed with bytes unread, the connection would be reset and an answer
    // just sent could be lost on the way.
    void Drain() {
        boost::system::error_code ec;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        char rest[65536];
        while (!ec) read_some(boost::asio::buffer(rest), ec);
    }

  private:
    // Each try that would block waits for the peer, at most the quiet time.
    template <class Try>
    size_t Transfer(short event, boost::system::error_code& ec, const Try& attempt) {
        for (;;) {
            size_t done = attempt();
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return done;
            pollfd wait{socket_.native_handle(), event, 0};
            int ready;
            while ((ready = ::poll(&wait, 1, static_cast<int>(quiet_.count()))) < 0 && errno == EINTR) {
            }
            if (ready == 0) {
                ec = boost::asio::error::timed_out;
                return 0;
            }
            if (ready < 0) {
                ec.assign(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    boost::asio::ip::tcp::socket& socket_;
    std::chrono::milliseconds quiet_;
};

}  // namespace services
