#include "logging/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/day_file.h"
#include "logging/encrypted_writer.h"
#include "logging/log_public_key.h"
#include "util/core_lock.h"
#include "util/dates.h"
#include "util/process_fork.h"
#include "util/spawn.h"

namespace kavro::log {

using std::chrono::system_clock;

namespace {

bool is_notify(std::string_view target) {
  return target == kNotifyTarget;
}
bool is_not_notify(std::string_view target) {
  return target != kNotifyTarget;
}
bool is_client(std::string_view target) {
  return target == kClientTarget;
}

bool is_overly_verbose(std::string_view target) {
  if (!target.starts_with(kOverlyVerboseTarget)) return false;
  const auto rest = target.substr(kOverlyVerboseTarget.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

Level root_level(std::uint32_t verbosity) {
  switch (verbosity) {
    case 0:
      return Level::Info;
    case 1:
    case 2:
      return Level::Debug;
    default:
      return Level::Trace;
  }
}

Level level_for_target(std::uint32_t verbosity, std::string_view target) {
  if (verbosity <= 1 && is_overly_verbose(target)) return verbosity == 0 ? Level::Warn : Level::Info;
  return root_level(verbosity);
}

// A record waiting for the writer thread: a copy of its target and message in one text (one
// allocation per record), and the time stamp of each child (kNoStamp for a child whose filter
// refused it).
struct LogTree::Queued {
  Level level;
  std::size_t target_size;
  std::size_t message_size;
  Stamps stamps;
};

struct LogTree::RecordQueue {
  // Beyond this the texts' buffer is given back after its batch: a burst of long records does not
  // keep its memory for good.
  static constexpr std::size_t kKeptTextBytes = std::size_t{1} << 20;

  std::vector<Queued> records;
  std::string texts;  // each record's target then its message, in record order

  bool empty() const { return records.empty(); }
  std::size_t size() const { return records.size(); }
  // All or nothing: when it throws (no memory), the queue is as it was, so that the records after
  // it still find their texts where their sizes say.
  void push(const Record& record, const Stamps& stamps) {
    records.push_back(Queued{record.level, record.target.size(), record.message.size(), stamps});
    try {
      texts.reserve(texts.size() + record.target.size() + record.message.size());
    } catch (...) {
      records.pop_back();
      throw;
    }
    // Within the room just reserved: these allocate nothing and cannot throw.
    texts.append(record.target);
    texts.append(record.message);
  }
  void clear() {
    records.clear();
    if (texts.capacity() > kKeptTextBytes) {
      std::string().swap(texts);
    } else {
      texts.clear();
    }
  }
  void swap(RecordQueue& other) noexcept {
    records.swap(other.records);
    texts.swap(other.texts);
  }
};

struct LogTree::Writer {
  explicit Writer(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  util::CoreMutex mutex;
  std::condition_variable_any wake;  // the writer thread: records queued, a hurry, or stop
  util::CoreCondition room;          // callers' threads: the queue has room again
  util::CoreCondition written;       // callers' threads, flush(), write_in_place(), fork: a batch is written
  RecordQueue queue;                 // guarded by mutex
  std::uint64_t queued = 0;          // records ever queued; guarded by mutex
  std::uint64_t done = 0;            // of these, written; guarded by mutex
  std::chrono::steady_clock::time_point last_queued_at;  // the newest record's arrival; guarded by mutex
  // Records that could not be queued (a full queue, no memory) and are not yet reported; the
  // writer thread logs their number with its next batch. Guarded by mutex.
  std::uint64_t dropped = 0;
  // The writer thread writes without lingering until `done` reaches this; guarded by mutex.
  std::uint64_t hurry_until = 0;
  bool busy = false;       // the writer thread is writing a batch; guarded by mutex
  bool sleeping = false;   // the writer thread waits on `wake` for a record; guarded by mutex
  bool lingering = false;  // the writer thread waits for more records to join a batch; guarded by mutex
  // A wait on the writer ran out while it was behind (a stalled disk): until it writes its next batch,
  // no caller's thread waits on it. Guarded by mutex.
  bool stalled = false;
  bool in_place = false;  // records are written by the thread that logs; guarded by mutex
  // Threads writing their records in place at the moment; guarded by mutex.
  std::uint32_t writing_in_place = 0;
  // In a child of fork() (or a child's child): the writer thread was a parent's, and none runs until
  // the child makes one (resume_in_child). Guarded by mutex.
  bool parents_thread = false;
  // In a child of fork() made while the writer thread was writing, and in that child's children: an
  // output's lock may be held by that thread, which the child does not have, so the child's records
  // are dropped. Guarded by mutex.
  bool muted = false;
  bool busy_at_fork = false;  // between before_fork and the handler after it; guarded by mutex
  WriterCounts counts;        // guarded by mutex
  std::thread::id thread_id;  // the writer thread's; guarded by mutex
  std::unique_ptr<std::jthread> thread;
};

namespace {

constexpr system_clock::time_point kNoStamp = system_clock::time_point::min();
// The longest a caller's thread waits on the writer in one call, for room in a full queue and for
// its warning or error to be written; also how long flush(), write_in_place() and fork() wait for
// a writer that writes nothing before they give up on it.
constexpr std::chrono::seconds kStallLimit{1};

// The queue length at which a lingering writer thread stops waiting for more.
std::size_t batch_threshold(const LogTree::Writer& writer) {
  return std::max<std::size_t>(writer.capacity / 2, 1);
}

bool in_a_hurry(const LogTree::Writer& writer) {
  return writer.hurry_until > writer.done;
}

// Has the writer thread write up to record `ticket` without lingering. Caller holds the mutex.
void hurry(LogTree::Writer& writer, std::uint64_t ticket) {
  writer.hurry_until = std::max(writer.hurry_until, ticket);
  if (writer.sleeping || writer.lingering) writer.wake.notify_one();
}

// Waits, with the writer's mutex held by `lock`, until `done` holds or the writer thread has
// written nothing for kStallLimit; false in the second case, which marks the writer stalled.
template <typename Done>
bool wait_while_writing(LogTree::Writer& writer, std::unique_lock<util::CoreMutex>& lock, Done done) {
  for (;;) {
    const std::uint64_t before = writer.done;
    if (writer.written.wait_for(lock, kStallLimit, done)) return true;
    if (writer.done == before) {
      writer.stalled = true;
      return false;
    }
  }
}

// The writers whose threads a fork() must find idle, and whose children write in place.
util::CoreMutex g_writers_mutex;
std::vector<LogTree::Writer*>& live_writers() {
  static auto* const writers = new std::vector<LogTree::Writer*>;
  return *writers;
}

// Before fork(): no thread writes a writer's outputs (neither its writer thread, between batches,
// nor a thread writing its record in place) and its queue's mutex is held, so the child starts with
// no output lock held by a thread it does not have. A write stuck on a stalled disk is waited for
// kStallLimit at most: the fork goes ahead, and the child drops its records rather than wait for a
// lock nobody there will release.
void before_fork() {
  g_writers_mutex.lock();
  for (auto* writer : live_writers()) {
    std::unique_lock lock(writer->mutex);
    writer->busy_at_fork =
        !wait_while_writing(*writer, lock, [&] { return !writer->busy && writer->writing_in_place == 0; });
    lock.release();
  }
}
void after_fork_in_parent() {
  for (auto* writer : live_writers()) {
    writer->busy_at_fork = false;
    writer->mutex.unlock();
  }
  g_writers_mutex.unlock();
}
void after_fork_in_child() {
  for (auto* writer : live_writers()) {
    // The parent writes what was queued. No thread runs the writer here: its handle is left
    // unjoined, and its conditions, whose waiters were the parent's threads, are made anew (the old
    // ones are left as they are). Records are written in place until the child starts a writer
    // thread of its own (LogTree::resume_in_child).
    writer->queue.clear();
    writer->done = writer->queued;
    writer->dropped = 0;
    writer->hurry_until = 0;
    writer->busy = writer->sleeping = writer->lingering = writer->stalled = false;
    writer->writing_in_place = 0;
    // What the child inherits carries to its own children: a writer thread that a parent's parent
    // ran is no more the child's than its parent's was, and an output whose lock such a thread held
    // is held for good in every later child.
    writer->parents_thread = writer->parents_thread || !writer->in_place;
    writer->in_place = true;
    writer->muted = writer->muted || writer->busy_at_fork;
    writer->busy_at_fork = false;
    writer->counts = {};
    writer->thread_id = {};
    (void)writer->thread.release();
    new (&writer->wake) std::condition_variable_any;
    new (&writer->room) util::CoreCondition;
    new (&writer->written) util::CoreCondition;
    writer->mutex.unlock();
  }
  g_writers_mutex.unlock();
}
[[maybe_unused]] const bool g_log_writers_fork_step =
    (util::hold_across_forks(
         util::ForkStep::LogWriters,
         {.prepare = &before_fork, .parent = &after_fork_in_parent, .child = &after_fork_in_child}),
     true);

}  // namespace

LogTree::LogTree(std::uint32_t verbosity) : verbosity_(verbosity) {}

LogTree::~LogTree() {
  if (!writer_) return;
  {
    std::lock_guard lock(g_writers_mutex);
    std::erase(live_writers(), writer_.get());
  }
  // The writer thread writes what is queued before it ends. Nobody logs into a tree that is going.
  if (writer_->thread) {
    writer_->thread->request_stop();
    writer_->thread->join();
  }
}

void LogTree::add_child(Filter filter, Layout layout, std::shared_ptr<LogOutput> output) {
  if (children_.size() == kMaxChildren) throw std::length_error("a log tree has no room for another child");
  children_.push_back(Child{filter, layout, std::move(output)});
}

std::expected<void, std::string> LogTree::start_writer(std::size_t capacity) {
  if (writer_) return {};
  writer_ = std::make_unique<Writer>(std::max<std::size_t>(capacity, 1));
  std::lock_guard lock(g_writers_mutex);
  if (auto started = start_writer_thread(); !started) {
    writer_.reset();
    return started;
  }
  live_writers().push_back(writer_.get());
  return {};
}

std::expected<void, std::string> LogTree::start_writer_thread() {
  auto thread = util::spawn_thread([this](std::stop_token stop) {
    util::name_this_thread("kavro-log");
    run_writer(std::move(stop));
  });
  if (!thread) return std::unexpected(std::move(thread.error()));
  writer_->thread = std::make_unique<std::jthread>(std::move(*thread));
  return {};
}

void LogTree::resume_in_child() {
  if (!writer_) return;
  auto& w = *writer_;
  std::lock_guard lock(w.mutex);
  // A child made while a write was stuck keeps dropping its records: the outputs' locks may be held
  // by the parent's thread.
  if (!w.parents_thread || w.muted) return;
  // A thread that the system refuses leaves the child writing on its own threads, as before.
  if (!start_writer_thread()) return;
  w.parents_thread = false;
  w.in_place = false;
}

void LogTree::deliver(const Record& record, const system_clock::time_point* stamps) const {
  std::string line;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (stamps[i] == kNoStamp) continue;
    const auto& child = children_[i];
    line.clear();
    append_line(line, child.layout, stamps[i], record);
    child.output->write(util::local_date(stamps[i]), record, line);
  }
}

std::uint64_t LogTree::deliver_batch(const RecordQueue& queue, BatchScratch& scratch) const {
  const std::vector<Queued>& batch = queue.records;
  scratch.records.clear();
  try {
    scratch.records.reserve(batch.size());
  } catch (const std::exception&) {
    return batch.size();
  }
  const std::string_view texts(queue.texts);
  std::size_t at = 0;
  for (const auto& queued : batch) {
    scratch.records.push_back(Record{queued.level, texts.substr(at, queued.target_size),
                                     texts.substr(at + queued.target_size, queued.message_size)});
    at += queued.target_size + queued.message_size;
  }
  std::uint64_t lost = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    try {
      deliver_to_child(i, batch, scratch);
    } catch (const std::exception&) {
      // No memory to lay out or write the child's lines: they are lost, and counted.
      lost += static_cast<std::uint64_t>(
          std::ranges::count_if(batch, [i](const Queued& queued) { return queued.stamps[i] != kNoStamp; }));
    }
  }
  return lost;
}

void LogTree::deliver_to_child(std::size_t i, const std::vector<Queued>& batch, BatchScratch& scratch) const {
  const auto& child = children_[i];
  // All lines of the child in one text first (it may grow while they are laid out), then the
  // views into it.
  scratch.text.clear();
  scratch.ends.clear();
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (batch[k].stamps[i] == kNoStamp) continue;
    append_line(scratch.text, child.layout, batch[k].stamps[i], scratch.records[k]);
    scratch.ends.push_back(scratch.text.size());
  }
  if (scratch.ends.empty()) return;
  scratch.lines.clear();
  std::size_t start = 0, n = 0;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (batch[k].stamps[i] == kNoStamp) continue;
    const std::size_t end = scratch.ends[n++];
    scratch.lines.push_back(LogLine{util::local_date(batch[k].stamps[i]), &scratch.records[k],
                                    std::string_view(scratch.text).substr(start, end - start)});
    start = end;
  }
  child.output->write_batch(scratch.lines);
}

bool LogTree::stamp(const Record& record, Stamps& stamps) const {
  if (record.level == Level::Off || record.level > level_for_target(verbosity_, record.target)) return false;
  // Each child takes its own time stamp, as if it rendered its line at that moment; the date of
  // the stamp picks the child's day file.
  stamps.fill(kNoStamp);
  bool wanted = false;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i].filter(record.target)) continue;
    stamps[i] = util::current_clock().now();
    wanted = true;
  }
  return wanted;
}

void LogTree::write(const Record& record) {
  Stamps stamps;
  if (!stamp(record, stamps)) return;
  if (writer_) {
    auto& w = *writer_;
    std::unique_lock lock(w.mutex);
    if (w.muted) return;
    if (!w.in_place) {
      // The library's own threads (the connection's, the handler's, the writer itself) never wait
      // for the writer thread: a stalled disk must not hold a reply, a push or another thread's
      // call. Only a caller's thread waits, for kStallLimit at most per call, and not at all
      // while the writer is known to be stalled.
      const bool caller = !util::is_library_thread();
      const bool urgent = record.level <= Level::Warn;
      std::optional<std::chrono::steady_clock::time_point> deadline;
      if (caller && !w.stalled && w.queue.size() >= w.capacity) {
        // A burst of the caller's own records is slowed down to the writer's pace, not cut.
        deadline = std::chrono::steady_clock::now() + kStallLimit;
        if (!w.room.wait_until(lock, *deadline, [&] { return w.queue.size() < w.capacity || w.in_place; }))
          w.stalled = true;
        if (w.in_place) {
          deliver_in_place(lock, record, stamps);
          return;
        }
      }
      std::uint64_t ticket = 0;
      if (w.queue.size() < w.capacity) {
        try {
          w.queue.push(record, stamps);
          ticket = ++w.queued;
          w.last_queued_at = std::chrono::steady_clock::now();
        } catch (const std::exception&) {
          // No memory for the record: it is counted with those a full queue refused.
        }
      }
      if (ticket == 0) {
        // The writer thread reports the count with its next batch; a sleeping one is woken for it.
        ++w.dropped;
        const bool wake = std::exchange(w.sleeping, false);
        lock.unlock();
        if (wake) w.wake.notify_one();
        return;
      }
      if (urgent) {
        // A warning or an error may be the last record before a crash: the writer thread writes it
        // without lingering, and a caller's call returns once it is in its files with everything
        // queued before it.
        hurry(w, ticket);
        if (caller && !w.stalled) {
          if (!deadline) deadline = std::chrono::steady_clock::now() + kStallLimit;
          if (!w.written.wait_until(lock, *deadline, [&] { return w.done >= ticket || w.in_place; }))
            w.stalled = true;
        }
        return;
      }
      // Only a sleeping writer needs the wake-up (a system call), or a lingering one once half
      // the queue is taken; a busy one takes the record with its next batch.
      const bool wake = w.sleeping || (w.lingering && w.queue.size() == batch_threshold(w));
      w.sleeping = false;
      lock.unlock();
      if (wake) w.wake.notify_one();
      return;
    }
    deliver_in_place(lock, record, stamps);
    return;
  }
  deliver(record, stamps.data());
}

void LogTree::deliver_in_place(std::unique_lock<util::CoreMutex>& lock, const Record& record,
                               const Stamps& stamps) {
  auto& w = *writer_;
  ++w.writing_in_place;
  lock.unlock();
  struct Done {
    std::unique_lock<util::CoreMutex>& lock;
    Writer& w;
    ~Done() {
      lock.lock();
      // A fork waits for the writes in place to end.
      if (--w.writing_in_place == 0) w.written.notify_all();
    }
  } done{lock, w};
  deliver(record, stamps.data());
}

void LogTree::run_writer(std::stop_token stop) {
  auto& w = *writer_;
  std::unique_lock lock(w.mutex);
  w.thread_id = std::this_thread::get_id();
  // Records were still coming late in this thread's last linger: more are likely, so it lingers
  // once more before it sleeps, and the threads of a steady flow of records spend no wake-up on
  // it. A burst that ended early in the linger (an order's records come within a millisecond or
  // so) is written, and the thread sleeps.
  bool flowing = false;
  BatchScratch scratch;  // kept across batches: a steady flow of records allocates nothing here
  RecordQueue batch;     // the same
  const auto has_work = [&] { return !w.queue.empty() || w.dropped > 0; };
  // Appends to the batch the warning that records were dropped, where they would have been: a
  // full queue refuses records only until this thread takes it.
  const auto note_dropped = [&] {
    try {
      const std::string message =
          fmt::format("log records dropped: {} (the log queue was full or out of memory)", w.dropped);
      const Record note{Level::Warn, kLogTarget, message};
      Stamps stamps;
      if (stamp(note, stamps)) batch.push(note, stamps);
      w.dropped = 0;
    } catch (const std::exception&) {
      // Still no memory: the count is reported with a later batch.
    }
  };
  for (;;) {
    if (!has_work()) {
      // Ends at stop only with the queue empty: what was queued is written first.
      if (stop.stop_requested()) return;
      if (!flowing) {
        w.sleeping = true;
        ++w.counts.sleeps;
        const bool more = w.wake.wait(lock, stop, has_work);
        w.sleeping = false;
        if (!more) return;
      }
    }
    // The records of a burst (an order's) and of a few orders make one batch. A hurry (a
    // warning, a flush, the exit) or a filling queue cut the wait short.
    const std::size_t before = w.queue.size();
    if (!in_a_hurry(w) && w.queue.size() < batch_threshold(w)) {
      w.lingering = true;
      ++w.counts.lingers;
      w.wake.wait_for(lock, stop, kBatchLinger,
                      [&] { return in_a_hurry(w) || w.queue.size() >= batch_threshold(w); });
      w.lingering = false;
    }
    flowing =
        w.queue.size() > before && std::chrono::steady_clock::now() - w.last_queued_at < kBatchLinger / 2;
    if (!has_work()) continue;
    batch.swap(w.queue);
    const std::size_t taken = batch.size();
    if (w.dropped > 0) note_dropped();
    w.busy = true;
    lock.unlock();
    w.room.notify_all();
    const std::uint64_t lost = deliver_batch(batch, scratch);
    batch.clear();
    lock.lock();
    w.busy = false;
    w.done += taken;
    w.dropped += lost;
    w.stalled = false;
    ++w.counts.batches;
    w.written.notify_all();
  }
}

void LogTree::dropped() noexcept {
  if (!writer_) return;
  auto& w = *writer_;
  bool wake;
  {
    std::lock_guard lock(w.mutex);
    ++w.dropped;
    // The writer thread reports the count with its next batch; a sleeping one is woken for it.
    wake = std::exchange(w.sleeping, false);
  }
  if (wake) w.wake.notify_one();
}

void LogTree::flush() {
  if (!writer_) return;
  auto& w = *writer_;
  std::unique_lock lock(w.mutex);
  if (w.in_place || std::this_thread::get_id() == w.thread_id) return;
  const std::uint64_t target = w.queued;
  if (w.done >= target) return;
  hurry(w, target);
  wait_while_writing(w, lock, [&] { return w.done >= target; });
}

void LogTree::write_in_place() {
  if (!writer_) return;
  auto& w = *writer_;
  std::unique_lock lock(w.mutex);
  if (w.in_place || std::this_thread::get_id() == w.thread_id) return;
  // In place first, so that nothing joins the queue any more: a thread that keeps logging cannot
  // keep the wait below from ending (its records, written in place meanwhile, may come before the
  // last queued ones in the files).
  w.in_place = true;
  hurry(w, w.queued);
  lock.unlock();
  // Threads waiting for room or for their record write their records themselves now.
  w.room.notify_all();
  w.written.notify_all();
  lock.lock();
  wait_while_writing(w, lock, [&] { return w.queue.empty() && !w.busy && w.dropped == 0; });
}

LogTree::WriterCounts LogTree::writer_counts() const {
  if (!writer_) return {};
  std::lock_guard lock(writer_->mutex);
  WriterCounts counts = writer_->counts;
  counts.asleep = writer_->sleeping;
  return counts;
}

std::expected<std::shared_ptr<LogTree>, LogSetupError> build_log_tree(std::uint32_t verbosity,
                                                                      std::string_view dir,
                                                                      std::string_view public_key_pem) {
  auto key = new_log_key_material(public_key_pem);
  if (!key) return std::unexpected(LogSetupError{LogSetupError::Kind::InvalidData, key.error()});
  const std::string prefix(dir);
  auto program = std::make_shared<EncryptedLogWriter>(prefix + "/program.log.", std::move(*key));
  auto client = std::make_shared<PlainDayFile>(prefix + "/client.log.");
  auto notify = std::make_shared<PlainDayFile>(prefix + "/notify.log.");
  client->open_today();
  notify->open_today();

  auto tree = std::make_shared<LogTree>(verbosity);
  tree->add_child(is_not_notify, Layout::FourField, std::move(program));
  tree->add_child(is_client, Layout::ThreeField, std::move(client));
  tree->add_child(is_notify, Layout::ThreeField, std::move(notify));
  return tree;
}

std::string_view builtin_log_public_key() {
  return kBuiltinLogPublicKey;
}

std::expected<void, LogSetupError> init_logging(std::uint32_t verbosity) {
  constexpr std::string_view kDir = "./log";
  // Private to the user (the logs hold account numbers and personal IDs); an existing directory is
  // used as it is.
  if (::mkdir(std::string(kDir).c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(LogSetupError{LogSetupError::Kind::Io, std::generic_category().message(errno)});
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(kDir), ec)) {
    return std::unexpected(LogSetupError{LogSetupError::Kind::Io, std::generic_category().message(ENOTDIR)});
  }
  auto tree = build_log_tree(verbosity, kDir, builtin_log_public_key());
  if (!tree) return std::unexpected(tree.error());
  if (auto started = (*tree)->start_writer(); !started)
    return std::unexpected(LogSetupError{LogSetupError::Kind::NoThread, std::move(started.error())});
  const Level max_level = (*tree)->max_level();
  // On failure the tree built here is the only owner of its outputs: its files close as it goes.
  if (!install_logger(std::move(*tree), max_level)) {
    resume_logger_in_child();
    return std::unexpected(
        LogSetupError{LogSetupError::Kind::AlreadyInstalled, "a logger is already installed"});
  }
  return {};
}

}  // namespace kavro::log
