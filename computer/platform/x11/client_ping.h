// Asks the client of a window to answer a _NET_WM_PING and tells when the
// answer has come. A client reads the server's events in order, so its
// answer means it has read everything it was sent before the ping: the keys
// typed into it included. The ping has a connection of its own, so its
// answers never mix with the desktop connection's events.
#pragma once

#include <memory>

namespace norvale::computer::x11 {

class ClientPing {
 public:
  // Opens a second connection to the display of `display` (an Xlib
  // Display); null when it cannot.
  static std::unique_ptr<ClientPing> open(void* display);
  ~ClientPing();
  ClientPing(const ClientPing&) = delete;
  ClientPing& operator=(const ClientPing&) = delete;

  // Pings the client of `window`; false when the client does not take part
  // in the protocol (then nothing is sent).
  bool send(unsigned long window);
  // Whether the answer to the last ping has arrived; never waits.
  bool answered();
  // Stops listening for the answer.
  void finish();

 private:
  explicit ClientPing(void* display);

  void* display_;
  unsigned long root_ = 0;
  unsigned long protocols_ = 0;
  unsigned long ping_ = 0;
  long stamp_ = 0x5a000000;
  bool answered_ = false;
};

}  // namespace norvale::computer::x11
