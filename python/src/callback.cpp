#include "callback.h"

#include "glue/error.h"
#include "glue/gil.h"
#include "logging/log.h"
#include "model_classes.h"
#include "py_model.h"
#include "util/interrupt.h"
#include "util/process_fork.h"
#include "util/spawn.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <malloc.h>

#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kavro::py {

// --- CallbackRegistry ---

CallbackRegistry::~CallbackRegistry() {
  bool any = false;
  for (PyObject* object : slots_) any = any || object != nullptr;
  if (!any || !Py_IsInitialized() || interpreter_finalizing()) return;
  AcquireGil gil;
  for (PyObject*& object : slots_) Py_CLEAR(object);
}

void CallbackRegistry::set(CallbackSlot slot, Ref callable) {
  if (callable.get() == Py_None) callable.reset();
  PyObject* replaced = nullptr;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(slots_[static_cast<std::size_t>(slot)], callable.release());
  }
  Py_XDECREF(replaced);
}

Ref CallbackRegistry::get(CallbackSlot slot) {
  std::lock_guard lock(mutex_);
  return Ref::borrow(slots_[static_cast<std::size_t>(slot)]);
}

bool CallbackRegistry::try_clear() {
  std::array<PyObject*, kCallbackSlotCount> cleared{};
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    cleared.swap(slots_);
  }
  for (PyObject* object : cleared) Py_XDECREF(object);
  return true;
}

int CallbackRegistry::traverse(visitproc visit, void* arg) const {
  // No lock: every holder of the mutex holds the interpreter lock and neither allocates nor runs
  // Python code under it, so no collection can begin while a slot is being changed.
  for (PyObject* object : slots_) Py_VISIT(object);
  return 0;
}

// --- the dispatcher ---

static_assert(static_cast<std::size_t>(CallbackMessage::Kind::SdkEvent) + 1 == kCallbackSlotCount);
static_assert(static_cast<std::size_t>(CallbackMessage::Kind::StockFill) ==
              static_cast<std::size_t>(CallbackSlot::OnFilled));

namespace {

// The dispatcher's one Python thread state. Made by the first take of the interpreter lock
// (through the GIL-state API, so that the thread counts as holding the lock for the teardown's
// check when a callable calls shutdown), kept across takes, deleted at the end when the
// interpreter still runs.
class DispatcherGil {
 public:
  DispatcherGil() = default;
  DispatcherGil(const DispatcherGil&) = delete;
  DispatcherGil& operator=(const DispatcherGil&) = delete;

  // Takes the lock; false (nothing taken) once the interpreter finalises.
  bool acquire() {
    if (interpreter_finalizing()) return false;
    if (!have_state_) {
      gilstate_ = PyGILState_Ensure();
      have_state_ = true;
    } else {
      PyEval_RestoreThread(saved_);
    }
    return true;
  }
  void release() { saved_ = PyEval_SaveThread(); }

  // Drops `registry` and the thread state with the lock held, when the interpreter still runs.
  void finish(std::shared_ptr<CallbackRegistry>& registry) {
    if (!have_state_) {
      registry.reset();  // a registry that still holds objects takes the lock itself
      return;
    }
    if (!acquire()) return;
    registry.reset();
    PyGILState_Release(gilstate_);  // deletes the thread state and releases the lock
  }

 private:
  bool have_state_ = false;
  PyGILState_STATE gilstate_{};
  PyThreadState* saved_ = nullptr;
};

// A text for a callable: never fails on bytes that are not UTF-8 (they become U+FFFD).
Ref text_arg(std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (str == nullptr) detail::fail_allocation();
  return Ref::steal(str);
}

Ref optional_text_arg(const std::optional<std::string>& text) {
  return text ? text_arg(*text) : Ref::none();
}

// The Python object of a pushed record. A record whose class the module does not have yet is an
// internal fault like a class that cannot be made.
template <typename R>
Ref record_arg(R&& record) {
  if constexpr (PyModel<std::remove_cvref_t<R>>) {
    return new_py_model(std::forward<R>(record));
  } else {
    throw Fault("no Python class for this pushed record");
  }
}

struct Arguments {
  Ref first;
  Ref second;
};

Arguments build_arguments(const CallbackMessage& message) {
  CallbackMessage::Payload unpacked = message.payload();
  return std::visit(
      [](auto& payload) -> Arguments {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, kavro::SdkEvent>) {
          return {text_arg(kavro::event_code(payload)), text_arg(kavro::fmt_sdk_event(payload))};
        } else {
          return {optional_text_arg(payload.message), record_arg(std::move(payload.record))};
        }
      },
      unpacked);
}

// Delivers one message; interpreter lock held. A message whose slot is empty, or that arrives
// after the stop flag was set, is dropped. A callable's exception is discarded; a message that
// cannot become Python objects is reported on the unraisable hook (MemoryError when there was no
// memory for them, else PanicException) and dropped.
void dispatch_message(CallbackMessage& message, CallbackRegistry& registry, const StopFlag& stop) {
  const auto slot = static_cast<CallbackSlot>(message.kind());
  Ref callable = registry.get(slot);
  if (stop.is_set() || !callable) return;
  Arguments args;
  try {
    args = build_arguments(message);
  } catch (const ErrorAlreadySet&) {
    PyErr_WriteUnraisable(callable.get());
    return;
  } catch (const AllocationFault&) {
    // No memory is a failure of the system, not a fault of the library.
    PyErr_NoMemory();
    PyErr_WriteUnraisable(callable.get());
    return;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    PyErr_WriteUnraisable(callable.get());
    return;
  } catch (const std::exception& e) {
    set_panic(e.what());
    PyErr_WriteUnraisable(callable.get());
    return;
  }
  PyObject* call_args[] = {args.first.get(), args.second.get()};
  try {
    Ref result = Ref::steal(PyObject_Vectorcall(callable.get(), call_args, 2, nullptr));
    if (!result) PyErr_Clear();
  } catch (abi::__forced_unwind&) {
    // The interpreter ends this thread inside the call (it began to finalise while the callable
    // had released the lock): the lock is not held, so the references are left behind.
    (void)callable.release();
    (void)args.first.release();
    (void)args.second.release();
    throw;
  }
}

// Forked: a callable forked, and this is the child (Dispatcher::inherited).
enum class Ending { None, Stopped, Dropped, Disconnected, Finalizing, Forked };

void log_ending(Ending ending) {
  switch (ending) {
    case Ending::Stopped:
      KLOG_INFO(kCallbackTarget, "====stop callback loop====");
      break;
    case Ending::Dropped:
      KLOG_INFO(kCallbackTarget, "====stop callback loop (message dropped)====");
      break;
    case Ending::Disconnected:
      KLOG_INFO(kCallbackTarget, "====callback channel disconnected====");
      break;
    case Ending::Forked:
      KLOG_INFO(kCallbackTarget, "====stop callback loop (a callable forked: this is the child)====");
      break;
    case Ending::Finalizing:
    case Ending::None:
      break;
  }
}

// Delivers `first` and then every message already waiting, in one take of the lock (held by the
// caller). Returns how the loop ends, or None to go on waiting. A callable that forked returns, in the
// child, to a dispatcher that is the parent's: it delivers nothing more there.
Ending deliver_waiting(CallbackMessage first, CallbackReceiver& receiver, CallbackRegistry& registry,
                       const StopFlag& stop, const Dispatcher& handle) {
  dispatch_message(first, registry, stop);
  for (;;) {
    if (handle.inherited()) return Ending::Forked;
    if (stop.is_set()) return Ending::Stopped;
    auto next = receiver.try_recv();
    if (!next) return next.error() == RecvError::Disconnected ? Ending::Disconnected : Ending::None;
    if (stop.is_set()) return Ending::Dropped;
    dispatch_message(*next, registry, stop);
  }
}

Ending run_loop(CallbackReceiver& receiver, CallbackRegistry& registry, const StopFlag& stop,
                DispatcherGil& gil, const Dispatcher& handle) {
  if (stop.is_set()) return Ending::Stopped;
  const std::stop_token wake = stop.token();
  for (;;) {
    auto message = receiver.recv_for(wake, kDispatcherIdleWait);
    if (message) {
      if (stop.is_set()) return Ending::Dropped;
      if (!gil.acquire()) return Ending::Finalizing;
      const Ending ending = deliver_waiting(std::move(*message), receiver, registry, stop, handle);
      gil.release();
      if (ending != Ending::None) return ending;
    } else if (message.error() == RecvError::Disconnected) {
      return Ending::Disconnected;
    }
    if (stop.is_set()) return Ending::Stopped;
  }
}

// Marks the handle finished when the thread function leaves, however it leaves; in a fork's child,
// whose handle is the parent's, nobody waits for it.
struct FinishedGuard {
  Dispatcher& handle;
  ~FinishedGuard() {
    if (!handle.inherited()) handle.mark_finished();
  }
};

void dispatcher_main(std::shared_ptr<Dispatcher> handle, CallbackReceiver receiver,
                     std::shared_ptr<CallbackRegistry> registry, std::shared_ptr<StopFlag> stop) {
  util::name_this_thread("kavro-callback");
  handle->mark_started();
  FinishedGuard guard{*handle};
  DispatcherGil gil;
  const Ending ending = run_loop(receiver, *registry, *stop, gil, *handle);
  log_ending(ending);
  if (ending == Ending::Forked) {
    // The child of a callable's fork ends with this thread, its only one, as a process ends with its
    // last thread (exit status 0). The messages and the channel are the parent's; the callables and
    // the thread state stay as they are (for the interpreter this is the child's main thread).
    util::leave_to_parent(std::move(receiver), std::move(registry));
    return;
  }
  // Later sends fail from here on; anything still queued is destroyed (plain C++ values).
  receiver.close();
  if (ending != Ending::Finalizing) gil.finish(registry);
}

}  // namespace

std::expected<std::shared_ptr<Dispatcher>, std::string> Dispatcher::start(
    CallbackReceiver receiver, std::shared_ptr<CallbackRegistry> registry, std::shared_ptr<StopFlag> stop) {
  auto handle = std::make_shared<Dispatcher>();
  handle->closer_ = receiver.closer();
  auto started =
      util::spawn_detached_thread([handle, receiver = std::move(receiver), registry = std::move(registry),
                                   stop = std::move(stop)]() mutable {
        dispatcher_main(std::move(handle), std::move(receiver), std::move(registry), std::move(stop));
      });
  if (!started) return std::unexpected(std::move(started.error()));
  return handle;
}

void Dispatcher::mark_started() {
  std::lock_guard lock(mutex_);
  id_ = std::this_thread::get_id();
}

bool Dispatcher::on_dispatcher_thread() const {
  std::lock_guard lock(mutex_);
  return id_ == std::this_thread::get_id();
}

bool Dispatcher::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::size_t Dispatcher::drop_backlog() const {
  return closer_.close();
}

bool Dispatcher::wait_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The check runs without the mutex: a callable that calls shutdown() holds the interpreter lock
  // that the check takes, and asks for the mutex (on_dispatcher_thread).
  return util::wait_interruptibly(done_, lock, timeout, [&] { return finished_; }) == util::WaitEnd::Done;
}

void Dispatcher::mark_finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
}

// --- teardown ---

namespace {

// A backlog of this many messages or more held enough memory to be worth handing back.
constexpr std::size_t kTrimmedBacklog = 4096;

// The allocator keeps the pages of freed messages for later use; after a large backlog they are
// handed back to the system, so that the process shrinks again once shutdown() returns.
void release_backlog(std::size_t dropped) {
#ifdef __GLIBC__
  if (dropped >= kTrimmedBacklog) ::malloc_trim(0);
#else
  (void)dropped;
#endif
}

}  // namespace

void stop_callbacks(CallbackRegistry& registry, StopFlag& stop, const Dispatcher& dispatcher, Caller caller) {
  const bool held = holds_gil();
  {
    std::optional<AcquireGil> gil;
    if (!held) gil.emplace();
    if (!registry.try_clear()) {
      KLOG_WARN(kPythonModuleTarget, "callbacks mutex held without the GIL during teardown; skipping clear");
    }
  }
  // In a fork's child the dispatcher is the parent's: nothing of it is stopped, dropped or waited for.
  if (dispatcher.inherited()) return;
  stop.set();
  const bool wait = !dispatcher.on_dispatcher_thread() && !dispatcher.finished();
  auto finish = [&] {
    release_backlog(dispatcher.drop_backlog());
    return !wait || dispatcher.wait_finished(kDispatcherWait);
  };
  bool ended = true;
  if (!held) {
    ended = finish();
  } else if (caller == Caller::Dealloc) {
    without_gil_in_dealloc([&] { ended = finish(); });
  } else {
    ended = without_gil(finish);
  }
  if (!ended)
    KLOG_WARN(kPythonModuleTarget, "callback thread still running at teardown; continuing without it");
}

}  // namespace kavro::py
