#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "batch/batch_walk.h"
#include "ending/shown_name.h"
#include "io/run_threads.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

// The name beside an output under which it is put before it is moved over
// another file (--force, a rekey), or where no unnamed file can be made.
constexpr std::string_view PART_SUFFIX = ".sorvane-part";
constexpr std::string_view CHANGED_INPUT = "changed while the batch ran";

struct FileJob {
  std::string input;
  std::string output;
  struct stat info {};  // the input's, as the walk saw it
};

// A file whose work has ended, and its output while it waits for its group.
struct FileResult {
  FileJob job;
  CipherOutcome outcome;
  bool skipped = false;    // a rule on its first bytes passed it over
  std::string shown{};     // the name a line names
  ByteFile output{};       // open while it waits for its group
  bool partNamed = false;  // the output stands at its part name already
  std::int64_t bytes = 0;
};

std::string partName(std::string_view output) {
  return std::string(output) + std::string(PART_SUFFIX);
}

std::string reasonOf(const CipherOutcome& outcome) {
  return outcome.reason.empty() ? std::string(std::strerror(outcome.error)) : outcome.reason;
}

CipherOutcome failure(int error, bool atOutput = false) {
  return CipherOutcome{CipherEnd::Failed, error, {}, atOutput};
}

// Whether the first bytes of `input` (a plain file, at position 0) pass the
// rules; the work then reads from its first byte again.
Decision checkHead(const BatchOptions& options, ByteFile& input, int& error) {
  std::uint8_t head[MAGIC.size()] = {};
  const std::size_t got = readInto(input, head, error);
  input.position = 0;
  return decideByHead(options, input.name, std::span(head, got));
}

// Takes away an output that is not to be: a file with no name goes with its
// descriptor.
void discardOutput(FileResult& result) {
  closeByteFile(result.output);
  if (result.partNamed) removeFile(partName(result.job.output));
  result.partNamed = false;
}

// Gives the output its name: where nothing stands, or over what stands
// there (--force, a rekey) through its part name.
int nameOutput(FileResult& result, bool replace) {
  const std::string& output = result.job.output;
  const std::string part = partName(output);
  if (!result.partNamed) {
    const int error = nameUnnamed(result.output, output);
    if (error != EEXIST || !replace) return error;
    if (const int named = nameUnnamed(result.output, part); named != 0) return named;
    result.partNamed = true;
  }
  const int error = replace ? renameFile(part, output) : renameWithoutReplacing(part, output);
  if (error == 0) result.partNamed = false;
  return error;
}

struct WatchState {
  const std::atomic<bool>* stop;
};

bool goOn(void* context, std::int64_t) {
  const auto* watch = static_cast<const WatchState*>(context);
  return watch->stop == nullptr || !watch->stop->load();
}

// The work on one file, up to its output complete and waiting for its name.
FileResult workFile(const BatchRequest& request, FileJob job) {
  const BatchOptions& options = request.options;
  FileResult result;
  result.job = std::move(job);
  result.shown = result.job.input;
  // A file not begun when the stop came is left as it was, even one that a
  // worker takes from its queue while the main thread waits for a flush.
  if (request.stop != nullptr && request.stop->load()) {
    result.outcome = CipherOutcome{CipherEnd::Stopped};
    return result;
  }
  if (const std::string& output = result.job.output; refusesExistingOutput(options)) {
    struct stat taken {};
    if (fileSystem().pathStatus(output.c_str(), false, taken) != ENOENT) {
      result.skipped = true;
      result.shown = output;
      result.outcome = CipherOutcome{CipherEnd::Failed, 0, std::string(EXISTING_OUTPUT_REASON)};
      return result;
    }
  }
  ByteFile input;
  if (const int error = openInput(result.job.input, input); error != 0) {
    result.outcome = failure(error);
    return result;
  }
  const auto endWith = [&](CipherOutcome outcome) {
    closeByteFile(input);
    if (outcome.end != CipherEnd::Done) discardOutput(result);
    result.outcome = std::move(outcome);
    if (result.outcome.atOutput) result.shown = result.job.output;
    return std::move(result);
  };
  // The file opened must be the one looked at: not a link or another file
  // put at its name since.
  if (input.device != result.job.info.st_dev || input.inode != result.job.info.st_ino) {
    return endWith(CipherOutcome{CipherEnd::Failed, 0, std::string(CHANGED_INPUT)});
  }
  int error = 0;
  const Decision head = checkHead(options, input, error);
  if (error != 0) return endWith(failure(error));
  if (head.verdict == Verdict::Skip) {
    result.skipped = true;
    return endWith(CipherOutcome{CipherEnd::Failed, 0, head.reason});
  }
  const std::int64_t length = input.size;
  // Readable and writable by the user alone until it is whole.
  const std::string directory = holdingDirectory(result.job.output);
  error = createUnnamed(directory, S_IRUSR | S_IWUSR, result.output);
  if (unnamedRefused(error)) {
    error = createExclusive(partName(result.job.output), S_IRUSR | S_IWUSR, result.output);
    result.partNamed = error == 0;
  }
  if (error != 0) return endWith(failure(error, true));
  WatchState watch{request.stop};
  CipherOutcome outcome =
      request.cipher.transform(request.cipher.context, options.kind, input, length, result.output,
                               CipherWatch{goOn, &watch});
  if (outcome.end != CipherEnd::Done) return endWith(std::move(outcome));
  result.bytes = result.output.position;
  if (error = takeOverOwnerAndMode(result.output, result.job.info); error != 0) {
    return endWith(failure(error, true));
  }
  // Last: every write before it changed the times.
  if (error = copyTimes(result.output, result.job.info); error != 0) {
    return endWith(failure(error, true));
  }
  if (options.keep) {
    if (error = nameOutput(result, options.force); error != 0) return endWith(failure(error, true));
    closeByteFile(result.output);
  }
  return endWith(CipherOutcome{});
}

// Starts a thread running `body` into `threads`; false where the system
// refuses one (EAGAIN: a limit on processes or threads, or no memory).
template <typename Body>
bool startThread(std::vector<std::thread>& threads, Body body) {
  try {
    threads.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Files handed out per worker at most: enough that the workers never wait
// while the main thread flushes a group, and that it refills their queue in
// runs rather than a file at a time.
constexpr std::size_t QUEUED_PER_WORKER = 32;

// The files under way, the finished ones and the threads that work on them.
// The caller is woken when its queue has run down to half, or has run dry,
// and not for each file: on a machine whose wake-ups are dear, waking it for
// every small file cost more than the work.
class Workers {
 public:
  Workers(const BatchRequest& request) : request_(request) {
    if (request.jobs <= 1) return;
    // As many as the system gives (a limit on processes or threads may give
    // fewer); with none, the caller works on each file itself.
    for (unsigned i = 0; i < request.jobs && startThread(threads_, [this] { serve(); }); ++i) {
    }
  }
  ~Workers() {
    {
      const std::lock_guard guard(lock_);
      closing_ = true;
    }
    waiting_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Whether another job may be handed out now.
  bool room() {
    const std::lock_guard guard(lock_);
    return threads_.empty() || pending_ < depth();
  }

  void hand(FileJob job) {
    if (threads_.empty()) {
      finished_.push_back(workFile(request_, std::move(job)));
      return;
    }
    bool idle = false;
    {
      const std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
      ++pending_;
      idle = idle_ > 0;
    }
    if (idle) waiting_.notify_one();
  }

  // The files finished since, waiting up to `wait` while files are under
  // way for the queue to want more (or, with `drain`, for all of them).
  std::vector<FileResult> collect(std::chrono::milliseconds wait, bool drain = false) {
    std::unique_lock guard(lock_);
    if (wait.count() > 0 && pending_ > 0) {
      const std::size_t low = drain ? 0 : depth() / 2;
      ++callerWaiting_;
      callerMark_ = low;
      done_.wait_for(guard, wait, [&] { return pending_ <= low; });
      --callerWaiting_;
    }
    std::vector<FileResult> taken(std::make_move_iterator(finished_.begin()),
                                  std::make_move_iterator(finished_.end()));
    finished_.clear();
    return taken;
  }

  bool idle() {
    const std::lock_guard guard(lock_);
    return pending_ == 0 && finished_.empty();
  }

  // The jobs handed out and not begun, given back.
  std::vector<FileJob> withdraw() {
    const std::lock_guard guard(lock_);
    std::vector<FileJob> left(std::make_move_iterator(jobs_.begin()),
                              std::make_move_iterator(jobs_.end()));
    pending_ -= jobs_.size();
    jobs_.clear();
    if (callerWaiting_ > 0) done_.notify_one();
    return left;
  }

 private:
  void serve() {
    learnThreadStack();
    const RunThreadEntry entry;
    serveJobs();
  }

  void serveJobs() {
    for (;;) {
      std::unique_lock guard(lock_);
      ++idle_;
      waiting_.wait(guard, [this] { return closing_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      FileJob job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      FileResult result = workFile(request_, std::move(job));
      guard.lock();
      finished_.push_back(std::move(result));
      --pending_;
      const bool wake = callerWaiting_ > 0 && pending_ <= callerMark_;
      guard.unlock();
      if (wake) done_.notify_one();
    }
  }

  // The files handed out at most: a queue for each thread the system gave.
  std::size_t depth() const { return QUEUED_PER_WORKER * threads_.size(); }

  const BatchRequest& request_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable waiting_;  // for jobs, by the threads
  std::condition_variable done_;     // for finished files, by the caller
  std::deque<FileJob> jobs_;
  std::deque<FileResult> finished_;
  std::size_t pending_ = 0;  // handed to the threads and not yet finished
  std::size_t idle_ = 0;     // threads waiting for a job
  std::size_t callerWaiting_ = 0;
  std::size_t callerMark_ = 0;  // the caller wakes once pending_ is down to it
  bool closing_ = false;
};

// The removals handed to the crew and not yet begun at most before a flush
// waits for them: about a group's.
constexpr std::size_t REMOVALS_WAITING_MOST = 2048;

// An input to take away once its output's name is on the disk, and what
// came of it.
struct Removal {
  std::string input;
  int error = 0;
};

// Threads that take the steps of a flush, each step another member's. Most
// of a step's time may be a wait for the medium (a removal frees its file's
// blocks, which a medium that is told of freed blocks answers only then), so
// they overlap those waits on any number of processors, and take little
// processor time of their own. One of them, the lead, takes a flush in
// flight while the caller goes on; the others take its runs of steps with
// it, and, between them, the removals, which no later step waits for. With
// no crew, the caller takes every step itself, in order.
class FlushCrew {
 public:
  // As many as the system gives, up to `threads`.
  explicit FlushCrew(unsigned threads) {
    if (threads == 0 || !startThread(threads_, [this] { lead(); })) return;
    for (unsigned i = 1; i < threads && startThread(threads_, [this] { serve(); }); ++i) {
    }
  }
  ~FlushCrew() {
    {
      const std::lock_guard guard(lock_);
      closing_ = true;
    }
    work_.notify_all();
    leadWork_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  FlushCrew(const FlushCrew&) = delete;
  FlushCrew& operator=(const FlushCrew&) = delete;

  // Runs `task` on the lead thread (on the caller's, with no crew), which
  // may call runAll and remove; one task at a time.
  void launch(std::function<void()> task) {
    if (threads_.empty()) {
      task();
      return;
    }
    {
      const std::lock_guard guard(lock_);
      task_ = std::move(task);
      launched_ = true;
    }
    leadWork_.notify_one();
  }

  // Whether a task launched may still be under way.
  bool inFlight() const { return !threads_.empty(); }

  // Returns once the task launched has returned.
  void awaitLaunched() {
    std::unique_lock guard(lock_);
    signalled_.wait(guard, [this] { return !launched_; });
  }

  // step(0) to step(count - 1), on the crew and the caller; returns once
  // every one has returned.
  void runAll(std::size_t count, const std::function<void(std::size_t)>& step) {
    if (threads_.size() < 2 || count < 2) {
      for (std::size_t i = 0; i < count; ++i) step(i);
      return;
    }
    {
      const std::lock_guard guard(lock_);
      step_ = &step;
      count_ = count;
      next_ = 0;
      finished_ = 0;
    }
    work_.notify_all();
    while (takeStep()) {
    }
    std::unique_lock guard(lock_);
    signalled_.wait(guard, [this] { return finished_ == count_; });
    step_ = nullptr;
  }

  // Takes the inputs away in the background (at once, with no crew).
  void remove(std::vector<std::string> inputs) {
    if (threads_.size() < 2) {
      for (std::string& input : inputs) {
        const int error = removeFile(input);
        const std::lock_guard guard(lock_);
        removed_.push_back(Removal{std::move(input), error});
      }
      return;
    }
    {
      // Where the medium takes removals more slowly than the files come,
      // the flush waits for it, so that what waits stays bounded.
      std::unique_lock guard(lock_);
      ++removalWaiters_;
      signalled_.wait(guard, [&] { return removals_.size() <= REMOVALS_WAITING_MOST; });
      --removalWaiters_;
      for (std::string& input : inputs) removals_.push_back(std::move(input));
    }
    work_.notify_all();
  }

  // The removals done since; with `all`, once none is left to do.
  std::vector<Removal> takeRemoved(bool all = false) {
    std::unique_lock guard(lock_);
    if (all) signalled_.wait(guard, [this] { return removals_.empty() && removing_ == 0; });
    std::vector<Removal> done = std::move(removed_);
    removed_.clear();
    return done;
  }

 private:
  void lead() {
    const RunThreadEntry entry;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock_);
        leadWork_.wait(guard, [this] { return closing_ || task_ != nullptr; });
        if (task_ == nullptr) return;
        task = std::move(task_);
        task_ = nullptr;
      }
      task();
      {
        const std::lock_guard guard(lock_);
        launched_ = false;
      }
      signalled_.notify_all();
    }
  }

  // A round's steps first, then the removals.
  void serve() {
    const RunThreadEntry entry;
    for (;;) {
      std::unique_lock guard(lock_);
      work_.wait(guard, [this] {
        return closing_ || (step_ != nullptr && next_ < count_) || !removals_.empty();
      });
      if (closing_) return;
      if (step_ != nullptr && next_ < count_) {
        guard.unlock();
        takeStep();
        continue;
      }
      std::string input = std::move(removals_.front());
      removals_.pop_front();
      ++removing_;
      guard.unlock();
      const int error = removeFile(input);
      guard.lock();
      removed_.push_back(Removal{std::move(input), error});
      --removing_;
      const bool wake = (removalWaiters_ > 0 && removals_.size() <= REMOVALS_WAITING_MOST) ||
                        (removals_.empty() && removing_ == 0);
      guard.unlock();
      if (wake) signalled_.notify_all();
    }
  }

  // One step of the round, if one is left.
  bool takeStep() {
    const std::function<void(std::size_t)>* step = nullptr;
    std::size_t index = 0;
    {
      const std::lock_guard guard(lock_);
      if (step_ == nullptr || next_ >= count_) return false;
      step = step_;
      index = next_++;
    }
    (*step)(index);
    bool last = false;
    {
      const std::lock_guard guard(lock_);
      last = ++finished_ == count_;
    }
    if (last) signalled_.notify_all();
    return true;
  }

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable work_;       // steps or removals, for the crew
  std::condition_variable leadWork_;   // a task, for the lead
  std::condition_variable signalled_;  // a task, a round or the removals done
  std::function<void()> task_;
  bool launched_ = false;
  const std::function<void(std::size_t)>* step_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::deque<std::string> removals_;
  std::size_t removing_ = 0;
  std::size_t removalWaiters_ = 0;
  std::vector<Removal> removed_;
  bool closing_ = false;
};

class BatchRunner {
 public:
  explicit BatchRunner(const BatchRequest& request)
      : request_(request), group_{request.bounds}, crew_(request.flushThreads), workers_(request) {}

  BatchResult run() {
    BatchWalk walk = startWalk(request_.operands, request_.options.recursive);
    WalkEntry entry;
    bool more = true;
    while (!stopped()) {
      if (more && workers_.room()) {
        more = nextWalkEntry(walk, entry);
        if (more) consider(entry);
      } else if (!more && workers_.idle()) {
        break;
      }
      const bool waitForWork = !more || !workers_.room();
      const std::chrono::milliseconds wait =
          waitForWork ? std::min(groupWait(group_, BatchClock::now()), STOP_LOOK_INTERVAL)
                      : std::chrono::milliseconds{0};
      for (FileResult& result : workers_.collect(wait, !more)) settle(std::move(result));
      takeRemovals();
      if (flushDue(BatchClock::now())) flush();
      tell();
    }
    if (stopped()) {
      result_.stopped = true;
      result_.tally.left += workers_.withdraw().size();
      // The files under way stop at their next block; the ones done stay done.
      while (!workers_.idle()) {
        for (FileResult& result : workers_.collect(STOP_LOOK_INTERVAL, true)) {
          settle(std::move(result));
        }
      }
      if (more) countLeft(walk);
    }
    flushAll();
    tell();
    return result_;
  }

 private:
  bool stopped() const { return request_.stop != nullptr && request_.stop->load(); }

  void tell() {
    if (request_.progress.tick != nullptr)
      request_.progress.tick(request_.progress.context, result_.tally);
  }

  // The names the walk had not reached when the stop came: each one the
  // batch would have worked on is left as it was.
  void countLeft(BatchWalk& walk) {
    WalkEntry entry;
    while (nextWalkEntry(walk, entry)) {
      if (entry.error == 0 &&
          decideEntry(request_.options, entry.path,
                      EntryFacts{entry.info.st_mode, entry.info.st_nlink}, entry.origin)
                  .verdict == Verdict::Work) {
        ++result_.tally.left;
      }
    }
  }

  void line(std::string_view name, std::string_view reason) {
    request_.lines.line(request_.lines.context, name, reason);
  }

  void consider(const WalkEntry& entry) {
    if (entry.error != 0) {
      line(entry.path, std::strerror(entry.error));
      ++result_.tally.failed;
      return;
    }
    // Whether something stands at the output's name is the worker's to
    // look at, off this thread.
    const EntryFacts facts{entry.info.st_mode, entry.info.st_nlink};
    const Decision decision = decideEntry(request_.options, entry.path, facts, entry.origin);
    switch (decision.verdict) {
      case Verdict::Work:
        workers_.hand(FileJob{entry.path, decision.output, entry.info});
        return;
      case Verdict::Skip:
        line(decision.shown, decision.reason);
        ++result_.tally.skipped;
        return;
      case Verdict::Descend:
      case Verdict::PassOver:
        return;
    }
  }

  void settle(FileResult result) {
    if (result.outcome.end == CipherEnd::Stopped) {
      ++result_.tally.left;
      return;
    }
    if (result.outcome.end == CipherEnd::Failed) {
      line(result.shown, reasonOf(result.outcome));
      ++(result.skipped ? result_.tally.skipped : result_.tally.failed);
      return;
    }
    if (request_.options.keep) {
      ++result_.tally.done;
      return;
    }
    joinGroup(group_, result.bytes, BatchClock::now());
    pending_.push_back(std::move(result));
  }

  static int takeStep(FlushStep step, FileResult& member, const GroupMember& facts, bool replace) {
    switch (step) {
      case FlushStep::SyncOutput:
        return syncFile(member.output);
      case FlushStep::NameOutput:
        return nameOutput(member, replace);
      case FlushStep::SyncDirectory:
        return syncDirectory(facts.directory);
      case FlushStep::SyncStore:
        return syncFileSystemOf(member.output);
      case FlushStep::RemoveInput:
        return removeFile(member.job.input);
    }
    return 0;
  }

  // The steps plan[begin] to plan[end - 1] in the order the crew takes
  // them: one of each directory in turn, so that the threads at work at
  // once are mostly in different directories, each of which takes one
  // name or removal at a time.
  static std::vector<std::size_t> acrossDirectories(const std::vector<FlushAction>& plan,
                                                    std::size_t begin, std::size_t end,
                                                    const std::vector<GroupMember>& members) {
    std::unordered_map<std::string_view, std::size_t> seen;
    std::vector<std::pair<std::size_t, std::size_t>> turns;  // (turn in its directory, index)
    for (std::size_t k = begin; k < end; ++k) {
      turns.emplace_back(seen[members[plan[k].member].directory]++, k);
    }
    std::stable_sort(turns.begin(), turns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order;
    order.reserve(turns.size());
    for (const auto& turn : turns) order.push_back(turn.second);
    return order;
  }

  // A failed step fails every member it concerns: a directory's, a file
  // system's, or its own member.
  static void markFailed(const FlushAction& action, int error,
                         const std::vector<GroupMember>& members, std::vector<int>& failed,
                         std::vector<FlushStep>& failedAt) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const bool shared = action.step == FlushStep::SyncDirectory
                              ? members[i].directory == members[action.member].directory
                          : action.step == FlushStep::SyncStore
                              ? members[i].device == members[action.member].device
                              : i == action.member;
      if (shared && failed[i] == 0) {
        failed[i] = error;
        failedAt[i] = action.step;
      }
    }
  }

  // The group to the disk, by the steps of planFlush; a member whose step
  // failed takes no later step and keeps its input. By whole file systems,
  // the group named here waits for the next flush, which puts its names on
  // the disk before its inputs go: it keeps its descriptors until then.
  //
  // With a crew, the steps are taken in flight while this thread goes on
  // with the files, and what they came to is taken in at the next flush;
  // one flush is in flight at most, so the order of the steps is the same.
  void flush() {
    land();
    if (pending_.empty() && named_.empty()) return;
    Flight& flight = flight_;
    flight.fresh = pending_.size();
    const bool removes = request_.options.kind != BatchKind::Rekey;
    for (FileResult& result : pending_) flight.results.push_back(std::move(result));
    for (FileResult& result : named_) flight.results.push_back(std::move(result));
    for (std::size_t i = 0; i < flight.results.size(); ++i) {
      const FileResult& result = flight.results[i];
      flight.members.push_back(GroupMember{holdingDirectory(result.job.output),
                                           result.output.device, removes, i >= flight.fresh});
    }
    flight.failed.assign(flight.results.size(), 0);
    flight.failedAt.assign(flight.results.size(), FlushStep::SyncOutput);
    flight.removing.assign(flight.results.size(), false);
    pending_.clear();
    named_.clear();
    namedAt_ = BatchClock::now();
    closeGroup(group_);
    flying_ = true;
    crew_.launch([this] { takeFlight(flight_); });
    if (!crew_.inFlight()) land();
  }

  struct Flight {
    std::vector<FileResult> results;  // the group at hand first, then the one before
    std::size_t fresh = 0;            // how many are the group at hand
    std::vector<GroupMember> members;
    std::vector<int> failed;  // the errno of the step a member failed at, or 0
    std::vector<FlushStep> failedAt;
    std::vector<bool> removing;  // its input handed to the crew's removals
  };

  // The plan in runs of one step. The steps of a run are each another
  // member's (or another directory's, another file system's), so they are
  // taken at once; a failure bars the members it concerns from the runs
  // after.
  void takeFlight(Flight& flight) {
    const bool replace = request_.options.force || request_.options.kind == BatchKind::Rekey;
    const std::vector<FlushAction> plan = planFlush(flight.members, request_.flush);
    std::vector<int> errors(plan.size(), 0);
    for (std::size_t begin = 0; begin < plan.size();) {
      std::size_t end = begin;
      while (end < plan.size() && plan[end].step == plan[begin].step) ++end;
      // No later step waits for a removal: the crew takes them meanwhile.
      if (plan[begin].step == FlushStep::RemoveInput) {
        std::vector<std::string> inputs;
        for (std::size_t k = begin; k < end; ++k) {
          const std::size_t member = plan[k].member;
          if (flight.failed[member] != 0) continue;
          flight.removing[member] = true;
          inputs.push_back(flight.results[member].job.input);
        }
        crew_.remove(std::move(inputs));
        begin = end;
        continue;
      }
      const std::vector<std::size_t> order = acrossDirectories(plan, begin, end, flight.members);
      crew_.runAll(end - begin, [&](std::size_t k) {
        const FlushAction& action = plan[order[k]];
        if (flight.failed[action.member] != 0) return;
        errors[order[k]] = takeStep(action.step, flight.results[action.member],
                                    flight.members[action.member], replace);
      });
      for (std::size_t k = begin; k < end; ++k) {
        if (errors[k] != 0) {
          markFailed(plan[k], errors[k], flight.members, flight.failed, flight.failedAt);
        }
      }
      begin = end;
    }
  }

  // What the flush in flight came to, once it has landed: its lines, its
  // tally, and the group it named, which the next flush takes along.
  void land() {
    if (!flying_) return;
    crew_.awaitLaunched();
    flying_ = false;
    Flight flight = std::move(flight_);
    flight_ = Flight{};
    const bool carried = request_.flush == FlushMethod::WholeStore;
    for (std::size_t i = 0; i < flight.results.size(); ++i) {
      FileResult& member = flight.results[i];
      const int failed = flight.failed[i];
      if (failed == 0 && carried && !flight.members[i].named) {
        named_.push_back(std::move(member));
        continue;
      }
      if (flight.removing[i]) {
        // Counted once its removal is done.
      } else if (failed == 0) {
        ++result_.tally.done;
      } else {
        line(member.job.output, std::strerror(failed) + std::string("; the input is kept"));
        ++result_.tally.failed;
      }
      if (member.output.handle >= 0) discardOutput(member);
    }
    takeRemovals();
  }

  // The removals the crew has done: each file is done, or, where its input
  // could not be taken away, whole on the disk with its input beside it.
  void takeRemovals(bool all = false) {
    for (const Removal& removal : crew_.takeRemoved(all)) {
      if (removal.error == 0) {
        ++result_.tally.done;
      } else {
        line(removal.input, std::strerror(removal.error));
        ++result_.tally.failed;
      }
    }
  }

  // The group at hand is due, or the names of the one before have waited
  // as long as a group may, with no group after them to take them along.
  bool flushDue(BatchClock::time_point now) const {
    if (groupDue(group_, now)) return true;
    return group_.files == 0 && (flying_ || !named_.empty()) &&
           now - namedAt_ >= group_.bounds.latency;
  }

  // Every group to the disk, the last one's names included.
  void flushAll() {
    while (flying_ || !pending_.empty() || !named_.empty()) flush();
    takeRemovals(true);
  }

  const BatchRequest& request_;
  GroupCommit group_;
  std::vector<FileResult> pending_;  // the current group, waiting for its flush
  std::vector<FileResult> named_;    // the group before, named, its names not yet on the disk
  BatchClock::time_point namedAt_{};
  Flight flight_;
  bool flying_ = false;
  BatchResult result_;
  FlushCrew crew_;
  Workers workers_;
};

}  // namespace

std::string batchUsageError(const BatchRequest& request) {
  if (request.options.recursive) return {};
  for (const std::string& operand : request.operands) {
    struct stat info {};
    if (fileSystem().pathStatus(operand.c_str(), false, info) == 0 && S_ISDIR(info.st_mode)) {
      return "'" + shownName(operand) + "' is a directory; -r walks it";
    }
  }
  return {};
}

BatchResult runBatch(const BatchRequest& request) {
  BatchRunner runner(request);
  return runner.run();
}

BatchTotals countBatch(const BatchRequest& request) {
  BatchTotals totals;
  BatchWalk walk = startWalk(request.operands, request.options.recursive);
  WalkEntry entry;
  while (nextWalkEntry(walk, entry)) {
    if (entry.error != 0) continue;
    const EntryFacts facts{entry.info.st_mode, entry.info.st_nlink};
    if (decideEntry(request.options, entry.path, facts, entry.origin).verdict == Verdict::Work) {
      ++totals.files;
      totals.bytes += entry.info.st_size;
    }
  }
  return totals;
}

}  // namespace sorvane
