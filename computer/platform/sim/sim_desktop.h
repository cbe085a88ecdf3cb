// SimDesktop: a simulated desktop behind the Platform interface, for tests and
// for end-to-end runs of the real binary (loaded from a scene file, see
// README.md beside this file). Time is a VirtualClock: it moves only when the
// test advances it, or when a slow accessibility read spends it.
//
// It holds running applications with accessibility trees, installed bundles,
// a window list (front to back) whose windows draw deterministic pixels, a
// frontmost application and a display scale. It reacts as a desktop does:
// activation, "AXRaise", focus following clicks, typed characters, value
// writes and fields that reformat what is written. Faults are switches on the
// records (failing or slow reads, a window that moves during capture, an
// application that never takes focus, secure input, a relaunch).
#pragma once

#include "computer/platform/platform.h"
#include "computer/vocabulary/virtual_clock.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace norvale::computer {

// An element reference inside the simulation: the element's number; 0 means
// none.
struct SimRef {
  int id = 0;
  bool operator==(const SimRef&) const = default;
};
using SimRefList = std::vector<SimRef>;
using SimValue = std::variant<AXOther, std::string, AXNumber, Point, Size, AXRange, SimRef, SimRefList>;

// How a field rewrites a value written to it.
enum class SimReformat {
  None,
  Uppercase,
  Trim,
  Grouping,  // digits grouped by threes with commas, as number fields do
};

// Something that happens once a number of key strokes (key-ups) has been
// posted: the user brings an application forward, raises another window,
// or an application turns secure input on.
struct SimStrokeTrigger {
  int strokes = 0;
  std::int32_t frontmost = 0;       // this application comes forward
  int raise = 0;                    // this element is raised (its window takes focus)
  std::optional<bool> secureInput;  // secure input turns on or off
};

// A file or folder of the simulated file system; a link names its target.
struct SimFile {
  enum class Kind { Regular, Folder, Link };
  Kind kind = Kind::Regular;
  std::string target;  // for links: an absolute path, or one relative to the link's folder
  // The file's identity, as an inode number: a renamed entry keeps it.
  // 0 until the file is first held, which numbers it.
  int inode = 0;
};

// One accessibility element.
struct SimElement {
  int id = 0;
  std::int32_t pid = 0;
  int parent = 0;  // 0 for a top-level element: its parent is the application
  std::vector<int> children;
  // Stored attributes by name ("AXRole", "AXTitle", "AXValue", "AXEnabled",
  // "AXSelectedTextRange", "AXZoomButton", ...). "AXPosition" and "AXSize"
  // come from `frame`; "AXParent" (unless set here: chains that loop or lead
  // elsewhere), "AXChildren" and "AXFocused" from the tree and the
  // application's focus; "AXWindow" and "AXTopLevelUIElement" default to the
  // nearest enclosing "AXWindow" unless set here (SimRef{0} = absent).
  std::map<std::string, SimValue, std::less<>> attributes;
  std::optional<Rect> frame;
  std::set<std::string, std::less<>> settable;
  std::vector<std::string> actions;
  SimReformat reformat = SimReformat::None;
  // A write of "AXValue" or "AXSelectedTextRange" that succeeds shows up
  // this many seconds later; or never, when the field ignores writes.
  double writeDelay = 0;
  bool ignoresWrites = false;
  std::map<std::string, std::pair<double, SimValue>, std::less<>> pendingWrites;  // due time, value
  // Faults: a read of the attribute fails with this code, or takes this long
  // on the clock (a read longer than the messaging timeout gives up).
  std::map<std::string, std::int32_t, std::less<>> readErrors;
  std::map<std::string, double, std::less<>> readDelays;
  bool gone = false;  // destroyed: every request answers "invalid element"
  // What performing one of its listed actions does besides succeeding (a
  // menu that opens, an item that toggles its title: sim_menus.h).
  std::function<void(std::string_view action)> onAction;
};

struct SimApp {
  std::int32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundleIdentifier;
  int activationPolicy = kActivationPolicyRegular;
  bool terminated = false;
  std::optional<double> launchDate;
  int element = 0;                 // the application element
  std::vector<int> axWindows;      // "AXWindows", in order
  int focusedWindow = 0;           // "AXFocusedWindow"
  int focusedElement = 0;          // "AXFocusedUIElement"
  bool neverFocuses = false;       // accepts activation and "AXRaise" but never comes forward
  bool refusesActivation = false;  // activation requests answer false
  double activationDelay = 0;      // seconds until an accepted activation takes effect
};

struct SimWindow {
  std::uint32_t windowID = 0;
  std::int32_t pid = 0;
  std::optional<std::string> title;
  Rect frame;
  bool onScreen = true;
  bool shareable = true;           // listed by the shareable window list
  std::uint32_t parentWindow = 0;  // drawn over this window when children are captured
  // An unmanaged window (a popup, a menu, a notification bubble): the window
  // list leaves it out, yet it takes the pointer events over its frame.
  bool managed = true;
  // Faults of the capture service.
  bool captureFails = false;
  std::int64_t captureWidthDelta = 0;   // added to the delivered image width
  std::function<void()> duringCapture;  // runs while the capture is under way
};

struct SimBundle {
  std::string location;                           // e.g. "/Applications/TextEdit.app"
  std::string lookupIdentifier;                   // the identifier the workspace finds it by
  std::optional<std::string> declaredIdentifier;  // what the bundle itself says
  std::optional<std::string> name;
  bool opensFiles = true;  // whether it may open a file of the project
};

class SimDesktop : public Platform {
 public:
  SimDesktop();
  ~SimDesktop() override;

  // --- Building the scene -------------------------------------------------

  // Adds a running application with its application element; returns it.
  SimApp& addApp(std::int32_t pid, std::string name, std::string bundleIdentifier);
  // Adds an element under `parent` (0: a top-level element of `pid`; it is
  // then also appended to the application's "AXWindows").
  SimElement& addElement(std::int32_t pid, int parent, std::string role, std::optional<Rect> frame = std::nullopt,
                         std::string title = "");
  SimWindow& addWindow(std::uint32_t windowID, std::int32_t pid, std::string title, Rect frame);
  SimBundle& addBundle(std::string location, std::string identifier);

  SimApp& app(std::int32_t pid);
  SimElement& element(int id);
  SimWindow& window(std::uint32_t windowID);
  bool hasApp(std::int32_t pid) const;

  // Focus as the application sees it, and the frontmost application.
  void focus(int elementID);
  void setFrontmost(std::int32_t pid);
  std::int32_t frontmostPID() const;
  // Quits the application and starts it again under `newPID` with a later
  // launch date; its elements and windows move over.
  void relaunch(std::int32_t pid, std::int32_t newPID);
  // Moves a window and the element that stands for it.
  void moveWindow(std::uint32_t windowID, double dx, double dy, int elementID = 0);
  void closeWindow(std::uint32_t windowID, int elementID = 0);
  // Moves a window to the front of the window list (it then covers the
  // others for the hit test and the pixels).
  void orderFront(std::uint32_t windowID);

  // The colour drawn at a screen point by a window (RGBA).
  std::uint32_t pixelAt(std::uint32_t windowID, Point screenPoint) const;

  // --- Platform -------------------------------------------------------------

  bool accessibilityTrusted() override { return accessibility; }
  void requestAccessibility() override { ++accessibilityRequests; }
  bool screenCaptureAllowed() override { return screenCapture; }
  void requestScreenCapture() override { ++screenCaptureRequests; }
  double uptimeSeconds() override { return clock.now(); }
  Task<void> pause(double seconds) override;
  double wallClockSeconds() override { return wallClockOffset + clock.now(); }

  AXElement axApplication(std::int32_t pid) override;
  void axSetMessagingTimeout(const AXElement& element, double seconds) override;
  AXRead axAttribute(const AXElement& element, std::string_view attribute) override;
  AXResult<std::int32_t> axProcessID(const AXElement& element) override;
  AXResult<bool> axIsSettable(const AXElement& element, std::string_view attribute) override;
  AXResult<std::vector<std::string>> axActionNames(const AXElement& element) override;
  std::int32_t axPerformAction(const AXElement& element, std::string_view action) override;
  std::int32_t axSetAttribute(const AXElement& element, std::string_view attribute, const AXValue& value) override;
  AXResult<AXElement> axElementAtPosition(float x, float y) override;
  bool axEqual(const AXElement& a, const AXElement& b) override;

  std::vector<RunningApp> runningApplications() override;
  std::vector<RunningApp> runningApplications(std::string_view bundleIdentifier) override;
  RunningApp frontmostApplication() override;
  // The window of the frontmost application's focused window element: the
  // frontmost of its windows at that element's frame.
  std::optional<std::uint32_t> keyboardWindow() override;
  std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) override;
  std::optional<std::string> bundleIdentifierAt(std::string_view location) override;
  Task<RunningApp> openApplication(std::string location) override;
  std::optional<ResolvedFile> resolveFile(std::string_view path) override;
  // Walks the path below the root through folders only: a link anywhere, or
  // anything but a regular file at the end, is outside.
  HeldFile holdFile(std::string_view root, std::string_view path) override;
  bool opensFile(std::string_view applicationLocation, const HeldFile& file) override;
  // Opens the held file when its path still leads to it (the same inode).
  Task<void> openFile(HeldFile file, std::string applicationLocation) override;

  Task<std::vector<CaptureWindow>> shareableWindows() override;
  ContentFilter contentFilter(const CaptureWindow& window) override;
  Task<Image> captureWindow(const CaptureWindow& window, CaptureConfiguration configuration) override;
  Task<std::unique_ptr<PendingCapture>> beginCapture(const CaptureWindow& window, CaptureConfiguration configuration,
                                                     WhenDrawn whenDrawn) override;
  std::vector<WindowInfo> windowInfo(std::uint32_t windowID) override;
  std::vector<WindowInfo> onScreenWindowInfo() override;

  std::optional<InputEvent> createMouseEvent(EventType type, Point location, MouseButton button) override;
  std::optional<InputEvent> createKeyboardEvent(std::uint16_t keyCode, bool keyDown) override;
  std::optional<InputEvent> createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) override;
  void postEvent(const InputEvent& event) override;
  // On while the switch is on, and whenever the frontmost application's
  // focused element is a password field.
  bool secureEventInputEnabled() override;
  std::optional<InputWindow> pointerWindowAt(Point point) override;
  std::optional<InputWindow> keyboardFocusWindow() override;
  bool pointerGrabbed() override { return pointerGrab.has_value(); }
  bool keyboardGrabbed() override { return keyboardGrab.has_value(); }
  bool canTypeExactly(std::u16string_view characters) override {
    return characters.find_first_of(untypable) == std::u16string_view::npos;
  }
  Task<void> keysTaken(KeysTaken until) override {
    keysTakenWaits.push_back(until);
    co_return;
  }

  // The id of the element a handle refers to (0 for null or foreign handles).
  static int idOf(const AXElement& element);
  // A handle to an element, as the platform would give it out.
  AXElement handle(int elementID);

  // --- Switches and records -------------------------------------------------

  VirtualClock clock;
  bool accessibility = true;
  bool screenCapture = true;
  // Captures drawn as a compositor draws them, elsewhere while the caller
  // works: the image (and a window's duringCapture) comes at take(), which
  // hands it to the caller's WhenDrawn first.
  bool capturesDrawnElsewhere = false;
  bool secureInput = false;
  double scale = 2;                // pixels per point of the display
  bool screenContentRect = false;  // content filters report screen rectangles
  bool windowListFails = false;    // the shareable window list cannot be fetched
  bool launchFails = false;
  double wallClockOffset = 1'765'000'000;  // epoch seconds at uptime 0
  double defaultMessagingTimeout = 6;
  // Pauses complete at once and move the clock (scene files: nobody is there
  // to advance it).
  bool autoAdvance = false;
  // The hit test fails with this code.
  std::optional<std::int32_t> hitTestError;
  // Event creation: this many more events can be created, then none.
  std::optional<int> eventsCreatable;
  // A grab of the pointer or the keyboard, by this process (0: a client the
  // desktop cannot name); while it is held, the grabbing client gets the
  // events, wherever they are aimed.
  std::optional<std::int32_t> pointerGrab;
  std::optional<std::int32_t> keyboardGrab;
  // The window that has the keyboard focus when it is not the frontmost
  // application's focused window (a window that took the focus itself).
  std::optional<std::uint32_t> focusWindow;
  // Characters the keyboard cannot type as themselves.
  std::u16string untypable;
  // Happenings after so many key strokes.
  std::vector<SimStrokeTrigger> strokeTriggers;
  // Runs as each pause starts, with its number (counting from 1) and length;
  // it may change the desktop (a user, a cancellation arriving), and when it
  // throws, the pause fails with that error.
  std::function<void(int, double)> duringPause;
  // Runs before every attribute read, with the element and the attribute:
  // the application changing something between two reads of the host.
  std::function<void(int, std::string_view)> beforeRead;
  // Run after the desktop's own reaction to each posted event (dragging:
  // sim_drags.h).
  std::vector<std::function<void(const InputEvent&)>> eventListeners;
  // The file system "open_file" resolves paths in, by absolute path.
  std::map<std::string, SimFile, std::less<>> files;
  // Runs once a file has been held, before the application is asked: the
  // file system changing under the check.
  std::function<void()> afterHold;

  int accessibilityRequests = 0;
  int screenCaptureRequests = 0;
  int activations = 0;                                        // activation requests
  std::vector<std::pair<int, std::string>> performedActions;  // (element, action)
  std::vector<InputEvent> postedEvents;
  // Who got each posted event: the window (none for a grab or for nobody)
  // and its process (0 for nobody, or a grab by an unnamed client).
  struct Delivery {
    InputEvent event;
    std::optional<std::uint32_t> windowID;
    std::int32_t pid = 0;
  };
  std::vector<Delivery> deliveries;
  // The events that reached another process than `pid`.
  std::vector<Delivery> deliveredElsewhere(std::int32_t pid) const;
  int strokes = 0;                                               // key-ups posted
  std::vector<KeysTaken> keysTakenWaits;                         // waits for the application to take the keys
  int hitTests = 0;                                              // element-at-position requests
  std::vector<double> pauses;                                    // the length of every pause taken
  std::vector<std::pair<std::string, std::string>> openedFiles;  // (file, application)
  std::vector<int> openedInodes;                                 // the inode of each opened file

 private:
  // The image of a capture, as the capture service draws it.
  Image drawWindow(const CaptureWindow& requested, CaptureConfiguration configuration);
  struct Handle;
  class App;

  AXRead read(int id, std::string_view attribute);
  std::optional<SimValue> computed(const SimElement& element, std::string_view attribute) const;
  int enclosingWindow(const SimElement& element) const;
  AXValue toAX(const SimValue& value);
  SimElement* live(const AXElement& element);
  void raise(SimElement& element);
  void typeCharacters(const std::u16string& characters);
  void pressKey(const InputEvent& event);
  SimElement* focusedTextElement();
  void settle(SimElement& element);
  void stroked();
  // The window under a point that takes input there, unmanaged ones included.
  const SimWindow* windowTakingInputAt(Point point) const;
  // Where the event goes, as a display server would send it.
  Delivery receiverOf(const InputEvent& event);
  RunningApp appObject(std::int32_t pid);
  int newElementID() { return nextElement_++; }

  std::map<int, SimElement> elements_;
  std::map<std::int32_t, SimApp> apps_;  // by pid; launch order is kept in `launchOrder_`
  std::vector<std::int32_t> launchOrder_;
  std::deque<SimWindow> windows_;  // front to back
  std::deque<SimBundle> bundles_;
  std::int32_t frontmost_ = 0;
  std::int32_t pendingFrontmost_ = 0;
  double pendingAt_ = 0;
  int nextElement_ = 1;
  std::int32_t nextPID_ = 90000;
  int nextInode_ = 1;
};

}  // namespace norvale::computer
