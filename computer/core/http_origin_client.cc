// The only file that includes Beast: it costs many seconds to compile.
#include "computer/core/origin_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace norvale::computer {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto token = asio::as_tuple(asio::use_awaitable);

class HttpOriginClient : public OriginClient {
 public:
  explicit HttpOriginClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Task<std::optional<OriginResponse>> post(const Origin& origin, std::string body) override {
    // The url was checked when the lease was read: http://127.0.0.1:<port>/computer-origin.
    auto hostStart = origin.url.find("//") + 2;
    auto portStart = origin.url.find(':', hostStart) + 1;
    auto pathStart = origin.url.find('/', portStart);
    auto port = static_cast<unsigned short>(std::stoul(origin.url.substr(portStart, pathStart - portStart)));
    std::string target = origin.url.substr(pathStart);

    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(timeout_);
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    auto [connectError] = co_await stream.async_connect(endpoint, token);
    if (connectError) co_return std::nullopt;

    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, origin.url.substr(hostStart, pathStart - hostStart));
    request.set(http::field::authorization, "Bearer " + origin.token);
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    auto [writeError, written] = co_await http::async_write(stream, request, token);
    if (writeError) co_return std::nullopt;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kMaxOriginBody);
    auto [headerError, headerBytes] = co_await http::async_read_header(stream, buffer, parser, token);
    OriginResponse response;
    // A declared length past the limit is refused while the header is read.
    if (headerError == http::error::body_limit && parser.is_header_done()) {
      response.status = static_cast<int>(parser.get().result_int());
      response.bodyTooLong = true;
      co_return response;
    }
    if (headerError) co_return std::nullopt;
    response.status = static_cast<int>(parser.get().result_int());
    auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, token);
    if (readError == http::error::body_limit) {
      response.bodyTooLong = true;
    } else if (readError) {
      co_return std::nullopt;
    } else {
      response.body = std::move(parser.get().body());
    }
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    co_return response;
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<OriginClient> makeHttpOriginClient(std::chrono::milliseconds timeout) {
  return std::make_unique<HttpOriginClient>(timeout);
}

}  // namespace norvale::computer
