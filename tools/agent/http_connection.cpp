/*
 * Answers HTTP requests on one connected socket, in turn, until the peer ends the connection, an
 * error occurs or the service asks for a drop. Each request is copied into an AgentRequest, passed
 * to the service's Handle, and its AgentReply is sent back as JSON. The function takes over the
 * descriptor and closes it on every return path.
 */
#include "http_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "../services/quiet_stream.h"
#include "../services/service_basics.h"

namespace agent {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void ServeHttpConnection(AgentService* service, int fd, std::chrono::milliseconds quiet,
                         const std::function<void()>& afterReply) {
    tcp::socket socket(services::IoContext());
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    // The socket object does not own the descriptor after a failed assign, so it is closed by
    // hand.
    if (ec) {
        ::close(fd);
        return;
    }
    services::QuietLimitedStream stream(socket, quiet);
    // Lives outside the loop because a read may already have fetched bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each round needs a new one. The body limit is 64
        // MiB, 67108864 bytes.
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        http::read_header(stream, buffer, parser, ec);
        if (ec) break;
        // The header is read on its own so that a client waiting for this interim answer gets it
        // before it sends the body.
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
        // Leaves without writing a response or calling afterReply; the client just sees the
        // connection close.
        if (reply.drop) break;
        http::response<http::string_body> response;
        response.version(11);
        response.result(static_cast<unsigned>(reply.status));
        response.set(http::field::content_type, "application/json");
        response.body() = std::move(reply.body);
        response.keep_alive(message.keep_alive());
        // Sets the length header from the body, so it has to come after the body is filled.
        response.prepare_payload();
        http::write(stream, response, ec);
        // Runs even when the write failed, since the request has been handled by then.
        if (afterReply) afterReply();
        if (ec || !message.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

}  // namespace agent
