// The only file that includes Beast: it costs many seconds to compile.
#include "computer/core/origin_client.h"

#include "computer/vocabulary/asio_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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
  HttpOriginClient(AsioLoop& loop, std::chrono::milliseconds timeout) : loop_(loop), timeout_(timeout) {}

  // The exchange runs as an Asio coroutine on the loop's context; the caller
  // waits for its answer like for any other completion.
  Task<std::optional<OriginResponse>> post(const Origin& origin, std::string body) override {
    std::optional<OriginResponse> answer;
    co_await suspendWith([&](Resumer resumer) {
      asio::co_spawn(loop_.context(), exchange(origin, std::move(body)),
                     [&answer, resumer = std::move(resumer)](std::exception_ptr error,
                                                             std::optional<OriginResponse> response) mutable {
                       if (!error) answer = std::move(response);
                       std::move(resumer).resume();
                     });
    });
    co_return answer;
  }

 private:
  asio::awaitable<std::optional<OriginResponse>> exchange(Origin origin, std::string body) {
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

  AsioLoop& loop_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<OriginClient> makeHttpOriginClient(AsioLoop& loop, std::chrono::milliseconds timeout) {
  return std::make_unique<HttpOriginClient>(loop, timeout);
}

}  // namespace norvale::computer
