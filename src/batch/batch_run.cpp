#include "batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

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

// Whether the first bytes of `input` pass the rules; reads them where they
// lie, so that the input stays at position 0.
Decision checkHead(const BatchOptions& options, const ByteFile& input, int& error) {
  std::uint8_t head[MAGIC.size()] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    std::size_t moved = 0;
    error = fileSystem().read(input.handle, std::span(head + got, sizeof head - got),
                              static_cast<std::int64_t>(got), moved);
    if (error == EINTR) continue;
    if (error != 0 || moved == 0) break;
    got += moved;
  }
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
  std::int64_t length = 0;
  if (error = queryLength(input, length); error != 0) return endWith(failure(error));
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

// The files under way, the finished ones and the threads that work on them.
class Workers {
 public:
  Workers(const BatchRequest& request) : request_(request) {
    if (request.jobs <= 1) return;
    for (unsigned i = 0; i < request.jobs; ++i) threads_.emplace_back([this] { serve(); });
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
    return threads_.empty() || pending_ < 2 * threads_.size();
  }

  void hand(FileJob job) {
    if (threads_.empty()) {
      finished_.push_back(workFile(request_, std::move(job)));
      return;
    }
    {
      const std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
      ++pending_;
    }
    waiting_.notify_one();
  }

  // The files finished since, waiting up to `wait` for one while any is
  // under way.
  std::vector<FileResult> collect(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (finished_.empty() && pending_ > 0) {
      done_.wait_for(guard, wait, [this] { return !finished_.empty(); });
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
    return left;
  }

 private:
  void serve() {
    learnThreadStack();
    const bool entered = enterRunThread();
    serveJobs();
    if (entered) leaveRunThread();
  }

  void serveJobs() {
    for (;;) {
      std::unique_lock guard(lock_);
      waiting_.wait(guard, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      FileJob job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      FileResult result = workFile(request_, std::move(job));
      guard.lock();
      finished_.push_back(std::move(result));
      --pending_;
      guard.unlock();
      done_.notify_one();
    }
  }

  const BatchRequest& request_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable waiting_;  // for jobs, by the threads
  std::condition_variable done_;     // for finished files, by the caller
  std::deque<FileJob> jobs_;
  std::deque<FileResult> finished_;
  std::size_t pending_ = 0;  // handed to the threads and not yet finished
  bool closing_ = false;
};

class BatchRunner {
 public:
  explicit BatchRunner(const BatchRequest& request)
      : request_(request), group_{request.bounds}, workers_(request) {}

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
      for (FileResult& result : workers_.collect(wait)) settle(std::move(result));
      if (flushDue(BatchClock::now())) flush();
      tell();
    }
    if (stopped()) {
      result_.stopped = true;
      result_.tally.left += workers_.withdraw().size();
      // The files under way stop at their next block; the ones done stay done.
      while (!workers_.idle()) {
        for (FileResult& result : workers_.collect(STOP_LOOK_INTERVAL)) {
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
    EntryFacts facts{entry.info.st_mode, entry.info.st_nlink};
    const std::string output = outputName(request_.options, entry.path);
    if (S_ISREG(entry.info.st_mode) && !output.empty() && output != entry.path) {
      struct stat taken {};
      facts.outputExists = fileSystem().pathStatus(output.c_str(), false, taken) != ENOENT;
    }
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

  // The group to the disk, by the steps of planFlush; a member whose step
  // failed takes no later step and keeps its input. By whole file systems,
  // the group named here waits for the next flush, which puts its names on
  // the disk before its inputs go: it keeps its descriptors until then.
  void flush() {
    if (pending_.empty() && named_.empty()) return;
    std::vector<FileResult*> all;
    std::vector<GroupMember> members;
    const bool removes = request_.options.kind != BatchKind::Rekey;
    for (FileResult& result : pending_) all.push_back(&result);
    for (FileResult& result : named_) all.push_back(&result);
    for (std::size_t i = 0; i < all.size(); ++i) {
      members.push_back(GroupMember{holdingDirectory(all[i]->job.output), all[i]->output.device,
                                    removes, i >= pending_.size()});
    }
    std::vector<int> failed(all.size(), 0);
    std::vector<FlushStep> failedAt(all.size(), FlushStep::SyncOutput);
    const bool replace = request_.options.force || request_.options.kind == BatchKind::Rekey;
    for (const FlushAction& action : planFlush(members, request_.flush)) {
      FileResult& member = *all[action.member];
      if (failed[action.member] != 0) continue;
      int error = 0;
      switch (action.step) {
        case FlushStep::SyncOutput:
          error = syncFile(member.output);
          break;
        case FlushStep::NameOutput:
          error = nameOutput(member, replace);
          break;
        case FlushStep::SyncDirectory:
          error = syncDirectory(members[action.member].directory);
          break;
        case FlushStep::SyncStore:
          error = syncFileSystemOf(member.output);
          break;
        case FlushStep::RemoveInput:
          error = removeFile(member.job.input);
          break;
      }
      if (error == 0) continue;
      for (std::size_t i = 0; i < all.size(); ++i) {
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
    const bool carried = request_.flush == FlushMethod::WholeStore;
    std::vector<FileResult> next;
    for (std::size_t i = 0; i < all.size(); ++i) {
      FileResult& member = *all[i];
      if (failed[i] == 0 && carried && !members[i].named) {
        next.push_back(std::move(member));
        continue;
      }
      if (failed[i] == 0) {
        ++result_.tally.done;
      } else if (failedAt[i] == FlushStep::RemoveInput) {
        // The output is whole on the disk: only the input stays beside it.
        line(member.job.input, std::strerror(failed[i]));
        ++result_.tally.failed;
      } else {
        line(member.job.output, std::strerror(failed[i]) + std::string("; the input is kept"));
        ++result_.tally.failed;
      }
      if (member.output.handle >= 0) discardOutput(member);
    }
    pending_.clear();
    named_ = std::move(next);
    namedAt_ = BatchClock::now();
    closeGroup(group_);
  }

  // The group at hand is due, or the names of the one before have waited
  // as long as a group may, with no group after them to take them along.
  bool flushDue(BatchClock::time_point now) const {
    if (groupDue(group_, now)) return true;
    return group_.files == 0 && !named_.empty() && now - namedAt_ >= group_.bounds.latency;
  }

  // Every group to the disk, the last one's names included.
  void flushAll() {
    while (!pending_.empty() || !named_.empty()) flush();
  }

  const BatchRequest& request_;
  GroupCommit group_;
  std::vector<FileResult> pending_;  // the current group, waiting for its flush
  std::vector<FileResult> named_;    // the group before, named, its names not yet on the disk
  BatchClock::time_point namedAt_{};
  BatchResult result_;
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
