// The coroutine type of the computer host. Every operation that waits (a
// pause, a platform completion, the origin request) is a Task and is awaited
// with co_await; the main-thread loop keeps receiving meanwhile.
//
// A Task starts when it is awaited and resumes its awaiter when it ends. A
// chain of Tasks is started on a Loop with spawn(). The operations at the end
// of a chain (a timer, the virtual clock, a network exchange) suspend it with
// suspendWith() and get a Resumer, which resumes the chain on a later turn of
// its loop. A Resumer dropped without resuming (its loop or clock went away)
// destroys the whole chain, so no frame is left behind.
//
// This header is included nearly everywhere, so it holds no Asio: only the
// files that run the loop include Asio (asio_loop.h and its users).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace norvale::computer {

// The main-thread loop as the coroutines see it.
class Loop {
 public:
  virtual ~Loop() = default;
  // Runs `work` on a later turn, after everything posted before it.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` once `seconds` have passed on the monotonic clock.
  virtual void postAfter(double seconds, std::function<void()> work) = 0;
  // Whether the caller runs inside this loop right now.
  virtual bool runningHere() const = 0;
};

template <typename T = void>
class Task;

namespace task_detail {

// What the coroutines of one spawned chain share.
struct Chain {
  Loop* loop = nullptr;
  std::coroutine_handle<> root;  // owns every frame of the chain
};

struct PromiseBase {
  Chain* chain = nullptr;
  std::coroutine_handle<> continuation;
  // While the awaiter starts the task: a task that ends without suspending
  // sets `finishedInline`, and the awaiter continues by itself, so a loop of
  // tasks that complete at once does not grow the stack.
  bool startingInline = false;
  bool finishedInline = false;
};

template <typename P>
Chain* chainOf(std::coroutine_handle<P> handle) {
  static_assert(std::is_base_of_v<PromiseBase, P>, "only a Task (or spawn) can await this");
  return handle.promise().chain;
}

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
    PromiseBase& promise = self.promise();
    if (promise.startingInline) {
      promise.finishedInline = true;
      return std::noop_coroutine();
    }
    return promise.continuation;
  }
  void await_resume() const noexcept {}
};

template <typename T>
struct ValuePromise : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;
  void return_value(T value) { result.template emplace<1>(std::move(value)); }
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct ValuePromise<void> : PromiseBase {
  std::exception_ptr error;
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace task_detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using value_type = T;

  struct promise_type : task_detail::ValuePromise<T> {
    Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    task_detail::FinalAwaiter final_suspend() noexcept { return {}; }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  auto operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  using Handle = std::coroutine_handle<promise_type>;
  explicit Task(Handle handle) : handle_(handle) {}

  struct Awaiter {
    Handle task;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> awaiting) noexcept {
      promise_type& promise = task.promise();
      promise.chain = task_detail::chainOf(awaiting);
      promise.continuation = awaiting;
      promise.startingInline = true;
      task.resume();
      promise.startingInline = false;
      return !promise.finishedInline;
    }
    T await_resume() { return task.promise().take(); }
  };

  Handle handle_;
};

// Resumes one suspended chain; see the top of this file.
class Resumer {
 public:
  Resumer() = default;
  Resumer(task_detail::Chain* chain, std::coroutine_handle<> waiting) noexcept : chain_(chain), waiting_(waiting) {}
  Resumer(Resumer&& other) noexcept : chain_(std::exchange(other.chain_, nullptr)), waiting_(other.waiting_) {}
  Resumer& operator=(Resumer&& other) noexcept {
    if (this != &other) {
      abandon();
      chain_ = std::exchange(other.chain_, nullptr);
      waiting_ = other.waiting_;
    }
    return *this;
  }
  ~Resumer() { abandon(); }

  Loop& loop() const { return *chain_->loop; }

  // Resumes the waiting coroutine on a later turn of its loop.
  void resume() && {
    Loop& target = loop();
    auto pending = std::make_shared<Resumer>(std::move(*this));
    target.post([pending] { pending->resumeNow(); });
  }
  // Resumes it once `seconds` have passed on the loop's monotonic clock.
  void resumeAfter(double seconds) && {
    Loop& target = loop();
    auto pending = std::make_shared<Resumer>(std::move(*this));
    target.postAfter(seconds, [pending] { pending->resumeNow(); });
  }
  // Resumes it here and now; only from the loop itself, outside the chain.
  void resumeNow() {
    chain_ = nullptr;
    waiting_.resume();
  }

 private:
  void abandon() noexcept {
    if (auto* chain = std::exchange(chain_, nullptr)) chain->root.destroy();
  }

  task_detail::Chain* chain_ = nullptr;
  std::coroutine_handle<> waiting_;
};

// co_await suspendWith(start): suspends the coroutine and calls start(Resumer)
// with the means to resume it. `start` must keep the Resumer (or resume it);
// dropping it destroys the chain.
template <typename Start>
class [[nodiscard]] Suspension {
 public:
  explicit Suspension(Start start) : start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) {
    start_(Resumer(task_detail::chainOf(awaiting), awaiting));
  }
  void await_resume() const noexcept {}

 private:
  Start start_;
};

template <typename Start>
Suspension<Start> suspendWith(Start start) {
  return Suspension<Start>(std::move(start));
}

// co_await nextTurn(): lets the loop run everything already posted first.
inline auto nextTurn() {
  return suspendWith([](Resumer resumer) { std::move(resumer).resume(); });
}

namespace task_detail {

struct Root {
  struct promise_type : PromiseBase {
    Chain ownChain;
    promise_type() { chain = &ownChain; }
    Root get_return_object() noexcept {
      auto handle = std::coroutine_handle<promise_type>::from_promise(*this);
      ownChain.root = handle;
      return Root{handle};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // Whoever spawns a task handles its failures inside it; what escapes is
    // dropped, like a detached thread of work.
    void unhandled_exception() noexcept {}
  };
  std::coroutine_handle<promise_type> handle;
};

inline Root runDetached(Task<void> task) { co_await std::move(task); }

}  // namespace task_detail

// Starts `task` on `loop`: at once when called from inside the loop, else on
// its next turn. The chain owns itself from then on.
inline void spawn(Loop& loop, Task<void> task) {
  auto root = task_detail::runDetached(std::move(task));
  task_detail::Chain* chain = &root.handle.promise().ownChain;
  chain->loop = &loop;
  if (loop.runningHere()) {
    root.handle.resume();
  } else {
    Resumer(chain, root.handle).resume();
  }
}

}  // namespace norvale::computer
