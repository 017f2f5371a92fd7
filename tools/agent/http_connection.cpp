#include "http_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <string>

#include "../services/service_basics.h"

namespace agent {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The connection's socket as beast reads and writes it, with every wait for the peer limited:
// asio's own blocking calls wait without end (a socket time-out only makes them poll again).
class QuietLimitedStream {
  public:
    QuietLimitedStream(tcp::socket& socket, std::chrono::milliseconds quiet)
        : socket_(socket), quiet_(quiet) {}

    using executor_type = tcp::socket::executor_type;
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

  private:
    // The socket is non-blocking: each try that would block waits for the peer, at most the
    // quiet time.
    template <class Try>
    size_t Transfer(short event, boost::system::error_code& ec, const Try& attempt) {
        for (;;) {
            size_t done = attempt();
            if (ec != asio::error::would_block && ec != asio::error::try_again) return done;
            pollfd wait{socket_.native_handle(), event, 0};
            int ready;
            while ((ready = ::poll(&wait, 1, static_cast<int>(quiet_.count()))) < 0 && errno == EINTR) {
            }
            if (ready == 0) {
                ec = asio::error::timed_out;
                return 0;
            }
            if (ready < 0) {
                ec.assign(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    tcp::socket& socket_;
    std::chrono::milliseconds quiet_;
};

}  // namespace

void ServeHttpConnection(AgentService* service, int fd, std::chrono::milliseconds quiet,
                         const std::function<void()>& afterReply) {
    tcp::socket socket(services::IoContext());
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    socket.non_blocking(true, ec);
    QuietLimitedStream stream(socket, quiet);
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        http::read_header(stream, buffer, parser, ec);
        if (ec) break;
        if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            http::write(stream, proceed, ec);
            if (ec) break;
        }
        if (!parser.is_done()) http::read(stream, buffer, parser, ec);
        if (ec) break;
        const auto& message = parser.get();
        AgentRequest request;
        request.transport = "http";
        request.method = std::string(message.method_string());
        request.path = std::string(message.target());
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        AgentReply reply = service->Handle(request);
        if (reply.drop) break;
        http::response<http::string_body> response;
        response.version(11);
        response.result(static_cast<unsigned>(reply.status));
        response.set(http::field::content_type, "application/json");
        response.body() = std::move(reply.body);
        response.keep_alive(message.keep_alive());
        response.prepare_payload();
        http::write(stream, response, ec);
        if (afterReply) afterReply();
        if (ec || !message.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace agent
