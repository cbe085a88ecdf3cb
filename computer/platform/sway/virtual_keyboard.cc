#include "computer/platform/sway/virtual_keyboard.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace norvale::computer::sway {
namespace {

using Clock = std::chrono::steady_clock;

// Xwayland applies a new keymap as soon as it reads it, and GTK on X11 looks
// keys up in the server's keymap when it gets to them: keys of an earlier
// text still on their way would be read with the new keymap. Before a
// keymap that gives a key another character, the keys sent so far are
// handed to Xwayland (a round trip with sway) and given this long to pass.
// Nothing on Wayland says when an X11 client has read them, so this narrows
// the window but does not close it; a text never changes keys within itself
// for X11 (see TypingKeymap). Native clients read keys and keymaps in order.
constexpr auto kXwaylandCatchUp = std::chrono::milliseconds(50);

// Requests queued between two flushes: far below what libwayland buffers
// (4 KiB; a stroke with its modifiers is at most 88 bytes).
constexpr std::size_t kStrokesPerFlush = 32;

std::uint32_t milliseconds() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

std::string describe(std::u32string_view characters) {
  std::string text;
  for (char32_t c : characters) {
    char code[16];
    std::snprintf(code, sizeof code, "%sU+%04X", text.empty() ? "" : " ", static_cast<unsigned>(c));
    text += code;
  }
  return text;
}

}  // namespace

struct VirtualKeyboard::Objects {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  ~Objects() {
    if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
  }
};

VirtualKeyboard::VirtualKeyboard(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<Objects> objects)
    : connection_(std::move(connection)), objects_(std::move(objects)) {}

VirtualKeyboard::~VirtualKeyboard() {
  objects_.reset();  // before the connection they belong to
  if (connection_ && !connection_->broken()) {
    try {
      connection_->flush(Clock::now() + connection_->timeout(), "releasing the keyboard");
    } catch (const WaylandError&) {
    }
  }
}

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::connect(const std::string& display,
                                                          std::chrono::milliseconds timeout) {
  auto connection = WaylandConnection::connect(display, timeout);
  auto objects = std::make_unique<Objects>();
  objects->seat = static_cast<wl_seat*>(connection->bind(wl_seat_interface, 1));
  objects->manager =
      static_cast<zwp_virtual_keyboard_manager_v1*>(connection->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  if (objects->seat == nullptr || objects->manager == nullptr) {
    throw WaylandError(WaylandFault::NoCompositor, "the compositor offers no seat or zwp_virtual_keyboard_manager_v1");
  }
  objects->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(objects->manager, objects->seat);
  std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard(std::move(connection), std::move(objects)));
  keyboard->upload(keyboard->keymap_.text());
  // An unauthorised client is ended with a protocol error: learn it here.
  keyboard->connection_->roundtrip("creating the virtual keyboard");
  return keyboard;
}

void VirtualKeyboard::upload(const std::string& keymap) {
  if (keymap == uploaded_) return;
  // The compositor maps the file and reads a NUL-terminated text.
  int fd = ::memfd_create("norvale-keymap", MFD_CLOEXEC);
  if (fd < 0) throw KeymapError(std::string("keymap: shared memory: ") + std::strerror(errno));
  std::size_t size = keymap.size() + 1;
  bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                 ::pwrite(fd, keymap.c_str(), size, 0) == static_cast<ssize_t>(size);
  if (!written) {
    ::close(fd);
    throw KeymapError(std::string("keymap: shared memory: ") + std::strerror(errno));
  }
  zwp_virtual_keyboard_v1_keymap(objects_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  ::close(fd);  // libwayland sends a duplicate
  uploaded_ = keymap;
  modifiers_ = 0;  // a new keymap starts without modifiers
}

void VirtualKeyboard::send(const KeyStroke& stroke) {
  if (stroke.modifiers != modifiers_) {
    zwp_virtual_keyboard_v1_modifiers(objects_->keyboard, stroke.modifiers, 0, 0, 0);
    modifiers_ = stroke.modifiers;
  }
  const std::uint32_t evdev = stroke.keycode - 8;
  zwp_virtual_keyboard_v1_key(objects_->keyboard, milliseconds(), evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(objects_->keyboard, milliseconds(), evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboard::finish(const std::string& what) {
  if (modifiers_ != 0) {
    zwp_virtual_keyboard_v1_modifiers(objects_->keyboard, 0, 0, 0, 0);
    modifiers_ = 0;
  }
  connection_->roundtrip(what);
}

void VirtualKeyboard::type(std::u32string_view text, KeycodeRange range) {
  connection_->checkUsable("typing");
  if (std::u32string bad = keymap_.untypable(text); !bad.empty()) {
    throw UntypableText(bad, "no key types " + describe(bad));
  }
  if (!keymap_.typable(text, range)) {
    throw UntypableText({}, "the text has more characters outside the US layout than an X11 window can take at once (" +
                                std::to_string(keymap_.spareKeys(range)) + ")");
  }
  std::vector<TypingChunk> chunks = keymap_.plan(text, range);
  std::size_t queued = 0;
  for (const TypingChunk& chunk : chunks) {
    if (range == KeycodeRange::X11 && chunk.reassignsKeys && chunk.keymap != uploaded_) {
      connection_->roundtrip("handing the keys to Xwayland");
      std::this_thread::sleep_for(kXwaylandCatchUp);
    }
    upload(chunk.keymap);
    for (const KeyStroke& stroke : chunk.strokes) {
      send(stroke);
      if (++queued % kStrokesPerFlush == 0) connection_->flush(Clock::now() + connection_->timeout(), "while typing");
    }
  }
  finish("typing");
}

void VirtualKeyboard::pressKey(std::uint32_t keysym, std::uint32_t modifiers, KeycodeRange range) {
  connection_->checkUsable("pressing a key");
  std::optional<KeyStroke> stroke = keymap_.baseStroke(keysym, range);
  if (!stroke) throw UntypableText({}, "the keyboard has no key for keysym " + std::to_string(keysym));
  upload(keymap_.text());
  send({stroke->keycode, stroke->modifiers | modifiers});
  finish("pressing a key");
}

bool VirtualKeyboard::key(std::uint32_t keysym, bool press, std::uint32_t modifiers, KeycodeRange range) {
  connection_->checkUsable("pressing a key");
  std::uint32_t keycode = 0;
  std::uint32_t mask = modifiers;
  if (auto held = pressed_.find(keysym); !press && held != pressed_.end()) {
    keycode = held->second;
    pressed_.erase(held);
  } else {
    std::optional<KeyStroke> stroke = keymap_.baseStroke(keysym, range);
    if (!stroke) return false;
    keycode = stroke->keycode;
    mask |= stroke->modifiers;
    if (press) pressed_[keysym] = keycode;
  }
  upload(keymap_.text());
  if (mask != modifiers_) {
    zwp_virtual_keyboard_v1_modifiers(objects_->keyboard, mask, 0, 0, 0);
    modifiers_ = mask;
  }
  zwp_virtual_keyboard_v1_key(objects_->keyboard, milliseconds(), keycode - 8,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The modifiers are held around the key only: once no key is down, a
  // later scroll or click must not arrive with Control still held.
  if (!press && pressed_.empty() && modifiers_ != 0) {
    zwp_virtual_keyboard_v1_modifiers(objects_->keyboard, 0, 0, 0, 0);
    modifiers_ = 0;
  }
  // The pointer has its own connection: a click or wheel turn sent next
  // must find sway done with these keys and modifiers.
  connection_->roundtrip("pressing a key");
  return true;
}

void VirtualKeyboard::holdModifiers(std::uint32_t modifiers) {
  connection_->checkUsable("holding modifiers");
  if (modifiers != modifiers_) {
    zwp_virtual_keyboard_v1_modifiers(objects_->keyboard, modifiers, 0, 0, 0);
    modifiers_ = modifiers;
    // Handled before the click that follows on the pointer's connection.
    connection_->roundtrip("holding modifiers");
  }
}

// sway writes to its clients, ours and the application's in turn, after the
// loop turn that answered a roundtrip: the answer to a second comes only
// once that turn's writes are all out, the keys in the application's socket.
void VirtualKeyboard::sync() {
  connection_->roundtrip("waiting for the keys");
  connection_->roundtrip("waiting for the keys");
}

}  // namespace norvale::computer::sway
