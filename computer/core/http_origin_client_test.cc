#include "computer/core/origin_client.h"

#include "computer/vocabulary/asio_loop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace norvale::computer {
namespace {

// A loopback endpoint that serves one connection with a canned answer and
// records the exact bytes of the request it received.
class LoopbackEndpoint {
 public:
  explicit LoopbackEndpoint(std::string answer, bool hang = false) : answer_(std::move(answer)), hang_(hang) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackEndpoint() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    ++connections_;
    char buffer[4096];
    while (true) {
      auto headerEnd = request_.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        auto lengthAt = request_.find("Content-Length: ");
        std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(request_.substr(lengthAt + 16));
        if (request_.size() >= headerEnd + 4 + length) break;
      }
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    if (!hang_) {
      // A client that gave up already (a loaded machine) must not end the
      // test with SIGPIPE.
      ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    } else {
      // Hold the connection open without answering until the client gives up.
      while (::read(client, buffer, sizeof buffer) > 0) {
      }
    }
    ::close(client);
  }

  std::string answer_;
  bool hang_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
  std::atomic<int> connections_{0};
};

std::optional<OriginResponse> post(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  AsioLoop loop;
  auto client = makeHttpOriginClient(loop, timeout);
  Origin origin{"http://127.0.0.1:" + std::to_string(port) + "/computer-origin", std::string(32, 'T')};
  std::optional<OriginResponse> response;
  bool done = false;
  loop.spawn(
      [](OriginClient& client, Origin origin, std::optional<OriginResponse>& response, bool& done) -> Task<void> {
        response = co_await client.post(origin, R"({"threadId":"a","turnId":"b"})");
        done = true;
      }(*client, origin, response, done));
  while (!done) loop.runOneFor(std::chrono::seconds(1));
  return response;
}

std::string answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

TEST(HttpOriginClient, SendsExactlyThisRequest) {
  LoopbackEndpoint endpoint(answer("200 OK", R"({"allowed":true})"));
  auto response = post(endpoint.port());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"allowed":true})");
  EXPECT_EQ(endpoint.request(),
            "POST /computer-origin HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(endpoint.port()) +
                "\r\n"
                "Authorization: Bearer " +
                std::string(32, 'T') +
                "\r\n"
                "Content-Type: application/json\r\n"
                "Content-Length: 29\r\n"
                "\r\n"
                R"({"threadId":"a","turnId":"b"})");
}

TEST(HttpOriginClient, RedirectIsTheAnswerAndIsNotFollowed) {
  LoopbackEndpoint target(answer("200 OK", R"({"allowed":true})"));
  LoopbackEndpoint endpoint(
      answer("302 Found", "", "Location: http://127.0.0.1:" + std::to_string(target.port()) + "/computer-origin\r\n"));
  auto response = post(endpoint.port());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(target.connections(), 0);
}

TEST(HttpOriginClient, BodyPastTheLimitIsNotRead) {
  LoopbackEndpoint exact(answer("200 OK", std::string(1024, 'x')));
  auto fits = post(exact.port());
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->bodyTooLong);
  EXPECT_EQ(fits->body.size(), 1024u);

  LoopbackEndpoint big(answer("200 OK", std::string(2048, 'x')));
  auto response = post(big.port());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->bodyTooLong);
  EXPECT_TRUE(response->body.empty());

  // Without a length the body runs to the end of the connection; still bounded.
  LoopbackEndpoint unframed("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'y'));
  auto streamed = post(unframed.port());
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(streamed->bodyTooLong);
}

TEST(HttpOriginClient, HangAndRefusalAreTransportFailures) {
  LoopbackEndpoint hanging("", /*hang=*/true);
  EXPECT_FALSE(post(hanging.port(), std::chrono::milliseconds(200)));

  int port;
  {
    LoopbackEndpoint closed(answer("200 OK", "{}"));
    port = closed.port();
    post(port);
  }
  EXPECT_FALSE(post(port));
}

TEST(HttpOriginClient, GarbageAnswerIsATransportFailure) {
  LoopbackEndpoint endpoint("this is not http\r\n\r\n");
  EXPECT_FALSE(post(endpoint.port()));
}

}  // namespace
}  // namespace norvale::computer
