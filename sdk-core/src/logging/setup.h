#pragma once
// The process-wide log outputs that a CoreSDK sets up when it is created.
//
// The logger is a tree: a root that applies the level (LogTree) and three children, each a target
// filter, a line layout and one output:
//   program  every target but "notify"   "[time LEVEL target] message"  EncryptedLogWriter
//   "<dir>/program.log." client   the target "client"         "[time LEVEL] message"         PlainDayFile
//   "<dir>/client.log." notify   the target "notify"         "[time LEVEL] message"         PlainDayFile
//   "<dir>/notify.log."
// Targets compare on the whole text, case-sensitively.
//
// init_logging(verbosity) builds the tree for "./log" with the build's log public key and installs
// it once per process (log::install_logger); every CoreSDK construction calls it with 2 and ignores
// its result. A failure before installation leaves nothing installed, so a later call may succeed.
//
// Writing: until `start_writer` the thread that logs renders and writes its record itself. After
// it (init_logging starts it before installing) that thread only takes the time stamps of the
// children that accept the record and queues it; the tree's writer thread renders the lines,
// seals the encrypted ones and writes the files, in the order the records were queued.
// That thread gathers the records of a few milliseconds into one batch and hands each child all
// its lines of the batch at once (one write per file). When records came while it waited for
// more, it waits once more before it sleeps, so that a steady flow of records costs the threads
// that log no wake-up; after an isolated burst it sleeps at once.
//
// Waiting for the disk: only a caller's thread (one the library did not start, see
// util::is_library_thread) ever waits for the writer thread, and for one second at most per call.
//  - A caller's warning or error returns once the record, and every record queued before it, is
//    in its files, so that a crash or `_exit` right after it keeps the records that explain it;
//    after a second it returns without that.
//  - A caller's record that meets a full queue (`kQueueCapacity` records) waits for room, within
//    the same second; then it is dropped.
//  - The library's own threads (the connection's I/O thread, the handler, the event and callback
//    threads, the writer itself) never wait: a warning is queued and written without delay, and a
//    record that meets a full queue is dropped.
//  - Once a wait has run out, the writer is taken as stalled: until it has written its next batch
//    no caller's thread waits at all, so a disk that hangs for minutes costs each caller one
//    second once, not one second per record.
// The writer thread reports the records dropped (a full queue, no memory for one, or a batch that
// it had no memory to write) with a warning "log records dropped: N ..." in its next batch, where
// they would have been.
// `flush` waits for what is queued, the destructor writes it before the thread stops, and at
// process exit `write_in_place` makes every later record be written by the thread that logs it and
// then waits for what is queued (a thread that keeps logging cannot hold it up: its records no
// longer join the queue); flush and write_in_place give up on a writer that has written nothing
// for a second. A child process made by fork() writes its records in place (the writer thread is not
// there) until it makes a CoreSDK, whose init_logging starts a writer thread of the child's own
// (resume_in_child); the records queued at the fork are the parent's to write. fork() waits for the
// writes under way (the writer thread's batch, records written in place) for a second at most; a
// child made while one still writes drops its records, since the outputs' locks may be held by a
// thread the child does not have.
//
// Thread-safety: LogTree::write is called from every thread that logs. Lock order: the queue's
// mutex is taken alone; the outputs' locks are taken only by whichever thread writes (the writer
// thread, or the logging thread when the tree writes in place), never under the queue's mutex.
// Known hazard: a caller's thread that logs a warning while it holds a lock that the library's
// threads take holds them up with it, for a second at most, when the disk stalls.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "logging/layout.h"
#include "logging/log.h"
#include "logging/targets.h"

namespace kavro::log {

// 0 -> Info, 1 and 2 -> Debug, anything else -> Trace. Also the facade's maximum level.
Level root_level(std::uint32_t verbosity);
// The level that applies to a record of `target` at the root.
Level level_for_target(std::uint32_t verbosity, std::string_view target);

class LogTree final : public Sink {
 public:
  using Filter = bool (*)(std::string_view target);
  static constexpr std::size_t kQueueCapacity = 4096;
  // How long the writer thread waits for more records before it writes what it has: records reach
  // their files this much later at most, unless the queue fills first.
  static constexpr std::chrono::milliseconds kBatchLinger{5};
  // The most children a tree takes (the file tree has three).
  static constexpr std::size_t kMaxChildren = 4;

  explicit LogTree(std::uint32_t verbosity);
  // Writes what is queued, then stops the writer thread.
  ~LogTree() override;
  LogTree(const LogTree&) = delete;
  LogTree& operator=(const LogTree&) = delete;

  // Children see a record in the order they were added. Before start_writer only; at most
  // kMaxChildren (std::length_error beyond).
  void add_child(Filter filter, Layout layout, std::shared_ptr<LogOutput> output);
  Level max_level() const { return root_level(verbosity_); }

  // Hands the writing to the tree's own thread, with a queue of `capacity` records (at least 1).
  // Once per tree, before the tree is shared with threads that log. "failed to spawn thread: ..."
  // when the system refuses the thread: the tree then goes on writing on the threads that log.
  std::expected<void, std::string> start_writer(std::size_t capacity = kQueueCapacity);

  void write(const Record& record) override;
  void flush() override;
  void write_in_place() override;
  void resume_in_child() override;
  void dropped() noexcept override;

  // What the writer thread has done since start_writer, for tests and measurements.
  struct WriterCounts {
    std::uint64_t batches = 0;
    std::uint64_t lingers = 0;  // waits of a few milliseconds for more records to join a batch
    std::uint64_t sleeps = 0;   // waits until a thread that logs wakes it
    bool asleep = false;        // it is in such a wait now, nothing queued
  };
  WriterCounts writer_counts() const;

  // The queue and the writer thread; named here only for the source's fork handlers.
  struct Writer;

 private:
  struct Child {
    Filter filter;
    Layout layout;
    std::shared_ptr<LogOutput> output;
  };
  using Stamps = std::array<std::chrono::system_clock::time_point, kMaxChildren>;
  struct Queued;
  // Records waiting for the writer thread: their texts lie one after another in one buffer. The
  // writer swaps the whole queue for the batch it has written, emptied, so that a steady flow of
  // records reuses the same two sets of buffers and logging allocates nothing.
  struct RecordQueue;

  // The writer thread's buffers for laying out a batch.
  struct BatchScratch {
    std::vector<Record> records;
    std::string text;
    std::vector<std::size_t> ends;
    std::vector<LogLine> lines;
  };

  // The time stamp of every child that takes the record, kNoStamp for the others; false when no
  // child takes it (or its level is off).
  bool stamp(const Record& record, Stamps& stamps) const;
  // Renders the record for every child that has a time stamp in `stamps` and writes it there.
  void deliver(const Record& record, const std::chrono::system_clock::time_point* stamps) const;
  // The same for a batch: each child gets all its lines of the batch at once. A child whose lines
  // cannot be laid out or written for want of memory loses them; returns the number of records lost
  // so, which the writer thread reports as dropped.
  std::uint64_t deliver_batch(const RecordQueue& batch, BatchScratch& scratch) const;
  void deliver_to_child(std::size_t child, const std::vector<Queued>& batch, BatchScratch& scratch) const;
  void run_writer(std::stop_token stop);
  // Starts the writer thread of writer_.
  std::expected<void, std::string> start_writer_thread();
  // Writes `record` on the calling thread, counted as a write in place (a fork waits for it to end).
  // `lock` holds the writer's mutex, and holds it again on return.
  void deliver_in_place(std::unique_lock<util::CoreMutex>& lock, const Record& record, const Stamps& stamps);

  const std::uint32_t verbosity_;
  std::vector<Child> children_;
  std::unique_ptr<Writer> writer_;  // set by start_writer
};

struct LogSetupError {
  enum class Kind : std::uint8_t {
    Io,                // "./log" could not be created
    InvalidData,       // the key set-up failed
    AlreadyInstalled,  // an earlier set-up's tree is in force
    NoThread,          // the system refused the writer thread ("failed to spawn thread: ...")
  };
  Kind kind;
  std::string text;
};

// The three-child tree writing into `dir` ("<dir>/program.log." ...), with today's client and
// notify files opened. Installs nothing. Fails (InvalidData) when the key set-up fails.
std::expected<std::shared_ptr<LogTree>, LogSetupError> build_log_tree(std::uint32_t verbosity,
                                                                      std::string_view dir,
                                                                      std::string_view public_key_pem);

// The build's log public key (PEM), set with the CMake setting KAVRO_LOG_PUBLIC_KEY.
std::string_view builtin_log_public_key();

// Creates "./log" (0777 before the umask, missing parents too), builds the tree with the built-in
// key and installs it as the process's logger with the facade's maximum level. When a logger is
// installed already, in the child of a fork() it has it write on a thread of the child's own.
std::expected<void, LogSetupError> init_logging(std::uint32_t verbosity);

}  // namespace kavro::log
