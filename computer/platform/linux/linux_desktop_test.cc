// The Linux desktop on a scripted window system: what it asks of the window
// system and what it makes of the answers, whatever the system is.
#include "computer/platform/linux/linux_desktop.h"

#include "computer/platform/fake_window_system.h"
#include "computer/vocabulary/asio_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace norvale::computer::linux_desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr WindowId kBeyond32Bits = 0x1'0000'0007;

class LinuxDesktopTest : public ::testing::Test {
 protected:
  LinuxDesktopTest() {
    auto fake = std::make_unique<FakeWindowSystem>();
    system_ = fake.get();
    desktop_ = std::make_unique<LinuxDesktop>(std::move(fake));
  }

  FakeWindowSystem::Window window(WindowId id, Rect frame, WindowKind kind = WindowKind::Normal) {
    FakeWindowSystem::Window w;
    w.id = id;
    w.pid = static_cast<std::int32_t>(::getpid());
    w.windowClass = WindowClass{"probe", "Probe"};
    w.title = "window " + std::to_string(id);
    w.kind = kind;
    w.frame = frame;
    w.content = frame;
    return w;
  }

  // Runs a task that does not wait on the loop's timers to its end.
  template <typename T>
  T run(Task<T> task) {
    AsioLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    loop.spawn([](Task<T> task, std::optional<T>& result, std::exception_ptr& error) -> Task<void> {
      try {
        result = co_await std::move(task);
      } catch (...) {
        error = std::current_exception();
      }
    }(std::move(task), result, error));
    for (int turn = 0; turn < 100 && !result && !error; ++turn) loop.runOneFor(std::chrono::milliseconds(10));
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("the task did not end");
    return std::move(*result);
  }

  FakeWindowSystem* system_ = nullptr;
  std::unique_ptr<LinuxDesktop> desktop_;
};

// Points become the window system's pixels at its scale, Command is the
// Control key, a key's characters are typed once on its press, and only
// what the host's key table knows becomes a key.
TEST_F(LinuxDesktopTest, EventsReachTheWindowSystemInPixelsWithTheirModifiers) {
  system_->scale = 2;
  struct Case {
    const char* name;
    InputEvent event;
    std::vector<std::string> posted;
  };
  auto mouse = [](EventType type, Point at, std::uint64_t flags = 0) {
    InputEvent e;
    e.type = type;
    e.location = at;
    e.flags = flags;
    return e;
  };
  auto key = [](std::uint16_t code, bool down, std::uint64_t flags = 0, std::u16string characters = u"") {
    InputEvent e;
    e.type = down ? EventType::KeyDown : EventType::KeyUp;
    e.keyCode = code;
    e.flags = flags;
    e.characters = std::move(characters);
    return e;
  };
  InputEvent wheel;
  wheel.type = EventType::ScrollWheel;
  wheel.location = Point{1, 1.5};
  wheel.wheel1 = 3;
  wheel.wheel2 = -1;
  const Case cases[] = {
      {"left press", mouse(EventType::LeftMouseDown, {10.5, 20}), {"move 21,40", "button left down 0", "sync"}},
      {"right release with Command",
       mouse(EventType::RightMouseUp, {1, 2}, kEventFlagCommand),
       {"move 2,4", "button right up 2", "sync"}},
      {"drag step", mouse(EventType::LeftMouseDragged, {3, 4}), {"move 6,8", "sync"}},
      {"pointer move", mouse(EventType::MouseMoved, {0, 0}), {"move 0,0", "sync"}},
      {"a with Shift and Option", key(0, true, kEventFlagShift | kEventFlagAlternate), {"key 97 down 5", "sync"}},
      {"Return released with Control", key(36, false, kEventFlagControl), {"key 65293 up 2", "sync"}},
      {"characters on the press", key(0, true, 0, u"\u00e4\U0001F44D\U0001F3FD"), {"type 5 units"}},
      {"characters on the release", key(0, false, 0, u"\u00e4"), {}},
      {"a code the table lacks", key(52, true), {"sync"}},
      {"scroll", wheel, {"move 2,3", "scroll 3,-1", "sync"}},
  };
  for (const Case& c : cases) {
    system_->log.clear();
    desktop_->postEvent(c.event);
    EXPECT_THAT(system_->log, ElementsAreArray(c.posted)) << c.name;
  }
}

// Only the pointer's kinds become mouse events; every event carries what
// it was created with.
TEST_F(LinuxDesktopTest, WithInputEventsAreCreatedOfTheirKindOnly) {
  struct Case {
    EventType type;
    bool created;
  };
  const Case cases[] = {
      {EventType::LeftMouseDown, true}, {EventType::LeftMouseUp, true}, {EventType::RightMouseDown, true},
      {EventType::RightMouseUp, true},  {EventType::MouseMoved, true},  {EventType::LeftMouseDragged, true},
      {EventType::KeyDown, false},      {EventType::KeyUp, false},      {EventType::ScrollWheel, false},
  };
  for (const Case& c : cases) {
    const std::optional<InputEvent> event = desktop_->createMouseEvent(c.type, {3, 4.5}, MouseButton::Right);
    ASSERT_EQ(event.has_value(), c.created) << static_cast<int>(c.type);
    if (!event) continue;
    EXPECT_EQ(event->type, c.type);
    EXPECT_EQ(event->location.x, 3);
    EXPECT_EQ(event->location.y, 4.5);
    EXPECT_EQ(event->button, MouseButton::Right);
  }
  for (bool down : {true, false}) {
    const std::optional<InputEvent> key = desktop_->createKeyboardEvent(36, down);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, down ? EventType::KeyDown : EventType::KeyUp);
    EXPECT_EQ(key->keyCode, 36);
  }
  const std::optional<InputEvent> wheel = desktop_->createScrollWheelEvent(-2, 5);
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->type, EventType::ScrollWheel);
  EXPECT_EQ(wheel->wheel1, -2);
  EXPECT_EQ(wheel->wheel2, 5);
}

TEST_F(LinuxDesktopTest, WithoutInputNothingIsCreatedOrPosted) {
  system_->input = false;
  EXPECT_FALSE(desktop_->createMouseEvent(EventType::LeftMouseDown, {1, 1}, MouseButton::Left));
  EXPECT_FALSE(desktop_->createKeyboardEvent(0, true));
  EXPECT_FALSE(desktop_->createScrollWheelEvent(1, 0));
  EXPECT_FALSE(desktop_->canTypeExactly(u"a"));
  InputEvent press;
  press.type = EventType::LeftMouseDown;
  desktop_->postEvent(press);
  EXPECT_THAT(system_->log, IsEmpty());
}

TEST_F(LinuxDesktopTest, TypingIsRefusedWholeWhenOneCharacterCannotBeTyped) {
  system_->untypable = u"\u20ac";
  EXPECT_TRUE(desktop_->canTypeExactly(u"abc \u00e4"));
  EXPECT_FALSE(desktop_->canTypeExactly(u"abc \u20ac def"));
}

// The shareable list leaves out the desktop and docks and ids the host
// cannot name, keeps hidden windows as not on screen, and is in points.
TEST_F(LinuxDesktopTest, TheWindowListIsInPointsWithoutDesktopDocksOrWideIds) {
  system_->scale = 2;
  auto hidden = window(3, {0, 0, 100, 100});
  hidden.viewable = false;
  system_->windows = {window(1, {20, 40, 200, 100}), window(2, {0, 0, 2560, 60}, WindowKind::Dock), hidden,
                      window(4, {0, 0, 2560, 1600}, WindowKind::Desktop), window(kBeyond32Bits, {0, 0, 10, 10})};
  const std::vector<CaptureWindow> list = run(desktop_->shareableWindows());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].windowID, 1u);
  EXPECT_EQ(list[0].frame, (Rect{10, 20, 100, 50}));
  EXPECT_TRUE(list[0].onScreen);
  EXPECT_EQ(list[0].title, "window 1");
  EXPECT_EQ(list[0].owningProcessID, ::getpid());
  EXPECT_EQ(list[1].windowID, 3u);
  EXPECT_FALSE(list[1].onScreen);
  std::vector<std::uint32_t> onScreen;
  for (const WindowInfo& info : desktop_->onScreenWindowInfo()) onScreen.push_back(info.number.value_or(0));
  EXPECT_THAT(onScreen, ElementsAre(1u, 2u, 4u));
}

// A capture asks the window system whether the window is shown where the
// list had it (in pixels), and only then for its pixels; a refusal fails
// the capture.
TEST_F(LinuxDesktopTest, ACaptureIsTakenOnlyWhereTheListHadTheWindowAndARefusalFailsIt) {
  system_->scale = 2;
  system_->windows = {window(7, {20, 40, 200, 100})};
  const CaptureWindow listed = run(desktop_->shareableWindows()).front();
  CaptureConfiguration configuration;
  configuration.width = 100;
  configuration.height = 50;

  system_->pixels = Image{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 9)};
  const Image image = run(desktop_->captureWindow(listed, configuration));
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.rgba.size(), 100u * 50 * 4);
  EXPECT_THAT(system_->log, ElementsAre("shownAt 7 20,40 200x100", "pixels 7 100x50"));

  system_->log.clear();
  system_->pixels.reset();
  EXPECT_THROW(run(desktop_->captureWindow(listed, configuration)), PlatformError);

  system_->log.clear();
  configuration.width = 0;
  EXPECT_THROW(run(desktop_->captureWindow(listed, configuration)), PlatformError);
  EXPECT_THAT(system_->log, IsEmpty()) << "an empty size is refused before the window system is asked";
}

// A window listed as hidden a moment ago gets time to paint itself before
// its first capture, and not again before the next ones while it stays
// shown; listed hidden again, it gets that time again.
TEST_F(LinuxDesktopTest, AWindowJustShownWaitsToRepaintOnceNotAtEveryCapture) {
  auto shown = window(7, {20, 40, 200, 100});
  auto hidden = shown;
  hidden.viewable = false;
  system_->windows = {hidden};
  run(desktop_->shareableWindows());
  system_->windows = {shown};
  const CaptureWindow listed = run(desktop_->shareableWindows()).front();
  CaptureConfiguration configuration;
  configuration.width = 200;
  configuration.height = 100;
  system_->pixels = Image{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 9)};
  auto looks = [&] {
    system_->log.clear();
    run(desktop_->captureWindow(listed, configuration));
    return std::count_if(system_->log.begin(), system_->log.end(),
                         [](const std::string& line) { return line.starts_with("shownAt"); });
  };
  EXPECT_GT(looks(), 1) << "the first capture waits for the window to repaint";
  EXPECT_EQ(looks(), 1) << "the second does not wait again";
  system_->windows = {hidden};
  run(desktop_->shareableWindows());
  system_->windows = {shown};
  EXPECT_GT(looks(), 1) << "hidden again, it waits again";
}

TEST_F(LinuxDesktopTest, TheKeyWindowIsNamedOnlyWhenItsIdFitsAndItsProcessLives) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  auto gone = window(9, {0, 0, 10, 10});
  gone.pid = ended;
  system_->windows = {window(1, {0, 0, 10, 10}), gone, window(kBeyond32Bits, {0, 0, 10, 10})};

  system_->active = 1;
  EXPECT_EQ(desktop_->keyboardWindow(), 1u);
  EXPECT_EQ(desktop_->frontmostProcessID(), ::getpid());
  system_->active = kBeyond32Bits;
  EXPECT_EQ(desktop_->keyboardWindow(), std::nullopt);
  system_->active = 9;
  EXPECT_EQ(desktop_->frontmostProcessID(), std::nullopt) << "the active window's process has ended";
  system_->active.reset();
  EXPECT_EQ(desktop_->keyboardWindow(), std::nullopt);
  EXPECT_EQ(desktop_->frontmostProcessID(), std::nullopt);
}

// Bringing an application forward activates the modal dialog open over
// its front window: the window behind it never gets the keys meant for it.
TEST_F(LinuxDesktopTest, ActivatingAnApplicationActivatesTheModalDialogOverItsWindow) {
  auto dialog = window(5, {10, 10, 50, 50}, WindowKind::Dialog);
  dialog.transientFor = 4;
  dialog.modal = true;
  system_->windows = {window(4, {0, 0, 100, 100}), dialog};
  const std::vector<RunningApp> apps = desktop_->runningApplications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps.front()->activate(kActivateAllWindows));
  EXPECT_THAT(system_->log, ElementsAre("activate 5"));

  // A dialog that declares nothing keeps the keys too (GTK 4's Open File
  // and LibreOffice's Tip of the Day declare no modality); a transient
  // window of another kind does not.
  system_->log.clear();
  system_->windows[1].modal = false;
  EXPECT_TRUE(apps.front()->activate(kActivateAllWindows));
  EXPECT_THAT(system_->log, ElementsAre("activate 5"));
  system_->log.clear();
  system_->windows[1].kind = WindowKind::Utility;
  EXPECT_TRUE(apps.front()->activate(kActivateAllWindows));
  EXPECT_THAT(system_->log, ElementsAre("activate 4"));
}

// The delivery questions are the window system's, asked in its pixels.
TEST_F(LinuxDesktopTest, WhereInputGoesIsAskedOfTheWindowSystem) {
  system_->scale = 2;
  system_->pointerTarget = InputWindow{7, std::nullopt, 42};
  system_->focusTarget = InputWindow{std::nullopt, std::nullopt, 43};
  system_->pointerGrab = true;
  EXPECT_EQ(desktop_->pointerWindowAt(Point{5, 6.5}), system_->pointerTarget);
  EXPECT_THAT(system_->log, ElementsAre("pointerAt 10,13"));
  EXPECT_EQ(desktop_->keyboardFocusWindow(), system_->focusTarget);
  EXPECT_TRUE(desktop_->pointerGrabbed());
  EXPECT_FALSE(desktop_->keyboardGrabbed());
  system_->readable = false;
  EXPECT_FALSE(desktop_->screenCaptureAllowed());
}

}  // namespace
}  // namespace norvale::computer::linux_desktop
