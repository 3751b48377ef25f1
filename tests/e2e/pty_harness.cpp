/*
 * Runs a program on a pseudo-terminal and mirrors its output in a libvterm emulator, so that tests
 * can type keys, wait for a state and inspect the screen. The constructor prepares terminal,
 * emulator and any pipes before it forks; from then on the waiting methods drive everything by
 * polling. Output passes from drain through feed to the emulator, whose callbacks update the
 * cursor and screen state, while reap records the exit status once. That status ends the waits and
 * stops further signals to the process. Lines and columns count from 1 here and are converted to
 * libvterm's zero-based positions.
 */
#include "e2e/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sorvane::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// ANSI colour index 0 to 7 -> PC colour number: the two palettes order
// red/blue and yellow/cyan the other way round.
constexpr int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The default test comes first because a default colour also carries an indexed or RGB value.
// Indexed colours above 15 and RGB colours become COLOUR_OTHER. Bright index 9 gives 9 % 8 = 1,
// which maps to 4, plus 8 makes 12.
int pcColour(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return COLOUR_DEFAULT;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) return COLOUR_OTHER;
  const int index = colour.indexed.idx;
  return ANSI_TO_PC[index % 8] + (index >= 8 ? 8 : 0);
}

// The value's range decides the number of bytes, with six bits in each continuation byte. U+2500
// takes the three-byte branch and becomes E2 94 80.
void appendUtf8(std::string& out, char32_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string colourName(int colour) {
  if (colour == COLOUR_DEFAULT) return "d";
  if (colour == COLOUR_OTHER) return "?";
  return std::to_string(colour);
}

// Rounds down, so less than a full millisecond left counts as 0, which the waiting loops take as
// expired. The clamp matters because poll would treat a negative timeout as no time limit.
int millisecondsUntil(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

// libvterm's screen callbacks, forwarding to the session.
struct EmulatorEvents {
  // Runs inside vterm_input_write, so these fields are current as soon as that call returns;
  // feedEmulator relies on this when it tests altScreen_. Returning 1 reports the property as
  // handled, including those ignored here.
  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        session->cursorVisible_ = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        session->cursorShape_ = value->number;
        break;
      case VTERM_PROP_ALTSCREEN:
        session->altScreen_ = value->boolean != 0;
        break;
      default:
        break;
    }
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // Answers of the emulator (cursor position reports and the like) go back
  // to the program as terminal input.
  static void output(const char* bytes, std::size_t length, void* user) {
    auto* session = static_cast<PtySession*>(user);
    // Answers go through writeMaster and so raise readTarget_ like typed keys: waitUntilIdle also
    // waits until the program has read them.
    if (!session->options_.dropAnswers) session->writeMaster(std::string_view(bytes, length));
  }
};

namespace {

// Needs static lifetime because libvterm keeps the pointer. Damage and cursor moves need no
// callback, since cells and cursor position are read from the emulator on demand.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = &EmulatorEvents::setTermProp,
    .bell = &EmulatorEvents::bell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

}  // namespace

const CellView& ScreenSnapshot::cell(int line, int column) const {
  return cells.at(static_cast<std::size_t>((line - 1) * columns + (column - 1)));
}

std::string ScreenSnapshot::lineText(int line) const {
  std::string text;
  for (int column = 1; column <= columns; ++column) appendUtf8(text, cell(line, column).character);
  return text;
}

std::string ScreenSnapshot::dump() const {
  std::string out = "screen " + std::to_string(columns) + "x" + std::to_string(lines) +
                    (altScreen ? ", alternate screen" : ", normal screen") + ", cursor at line " +
                    std::to_string(cursorLine) + " column " + std::to_string(cursorColumn) +
                    (cursorVisible ? " shown" : " hidden") + " (shape " +
                    std::to_string(cursorShape) + ")\n";
  for (int line = 1; line <= lines; ++line) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", line);
    out += std::string(number) + " |" + lineText(line) + "|";
    // Colour runs: first-last fg/bg, "b" for blink.
    int start = 1;
    // Runs one column past the edge so that the last run is printed too. On 80 columns with a
    // change at column 11, column 11 prints 1-10 and column 81 prints 11-80.
    for (int column = 2; column <= columns + 1; ++column) {
      const CellView& first = cell(line, start);
      // Keeps the extra round at columns + 1 from reading a cell; it falls through to the printing
      // instead.
      if (column <= columns) {
        const CellView& here = cell(line, column);
        if (here.foreground == first.foreground && here.background == first.background &&
            here.blink == first.blink) {
          continue;
        }
      }
      out += " " + std::to_string(start) + "-" + std::to_string(column - 1) + ":" +
             colourName(first.foreground) + "/" + colourName(first.background) +
             (first.blink ? "b" : "");
      start = column;
    }
    out += "\n";
  }
  return out;
}

// Compares member by member, since a bytewise comparison could also see padding.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The flags are printed in octal and the control characters as plain numbers, so unprintable ones
// stay legible in a failure message.
std::string describeSettings(const termios& settings) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "iflag %#o oflag %#o cflag %#o lflag %#o speed %u/%u cc",
                settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag,
                cfgetispeed(&settings), cfgetospeed(&settings));
  std::string out = buffer;
  for (const cc_t c : settings.c_cc) out += " " + std::to_string(c);
  return out;
}

PtySession::PtySession(PtyOptions options) : options_(std::move(options)) {
  if (options_.workingDirectory.empty()) {
    ownDirectory_ = std::make_unique<TempDirectory>();
    directory_ = ownDirectory_->path;
  } else {
    directory_ = options_.workingDirectory;
  }

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.lines);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  // The size is set as the terminal is opened, so the program finds it on its first query.
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed: " + std::string(std::strerror(errno)));
  }
  // The program must not inherit the master: a copy held there would keep the terminal from
  // hanging up when closeTerminal closes ours.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Taken before the fork, so it shows the settings before the program could change them.
  tcgetattr(slave_, &initialSettings_);

  vterm_ = vterm_new(options_.lines, options_.columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &EmulatorEvents::output, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Without this libvterm keeps no alternate buffer. The callbacks are set before the reset so
  // that the initial cursor properties reach the session as well.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &SCREEN_CALLBACKS, this);
  vterm_screen_reset(screen_, 1);
  if (!options_.terminalBefore.empty()) {
    // Goes straight to the emulator, bypassing feed, so it shows on the screen but is not counted
    // in output_ as something the program wrote.
    vterm_input_write(vterm_, options_.terminalBefore.data(), options_.terminalBefore.size());
  }

  // Typed ahead: in the terminal's input queue before the program exists.
  if (!options_.typedAhead.empty()) writeMaster(options_.typedAhead);

  // An end left at -1 marks an unused pipe; the child and the parent both test for that below.
  int pipeEnds[2] = {-1, -1};
  if (options_.outputToPipe && pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed: " + std::string(std::strerror(errno)));
  }
  int inputEnds[2] = {-1, -1};
  if (options_.inputFromPipe) {
    // Writing to a program that has ended must give EPIPE, not end the tests.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps the program from holding the writing end of its own input, which would
    // prevent end of file. The descriptor made by dup2 in the child does not carry the flag and
    // survives the exec.
    if (pipe2(inputEnds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed: " + std::string(std::strerror(errno)));
    }
  }
  // Built before the fork, which leaves the child only its descriptors to arrange before
  // execProgram.
  const std::vector<std::string> environment =
      programEnvironment(directory_, options_.extraEnvironment);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
  if (pid_ == 0) {
    // login_tty: a new session with the terminal as controlling terminal and
    // as standard input, output and error.
    const int slave = dup(slave_);
    if (slave < 0 || login_tty(slave) != 0) _exit(127);
    // The pipes come after login_tty, which would otherwise overwrite them. Standard error stays
    // on the terminal. A failure leaves by _exit, so the child neither runs the test process's
    // exit handlers nor flushes its copied buffers.
    if (pipeEnds[1] >= 0 && dup2(pipeEnds[1], STDOUT_FILENO) < 0) _exit(127);
    if (inputEnds[0] >= 0 && dup2(inputEnds[0], STDIN_FILENO) < 0) _exit(127);
    execProgram(options_.program, directory_, environment, options_.arguments);
  }
  // While the parent held the writing end, reading the pipe would never report end of file.
  // Non-blocking mode lets drain stop when the pipe is empty.
  if (pipeEnds[1] >= 0) {
    close(pipeEnds[1]);
    pipe_ = pipeEnds[0];
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
  }
  // With our copy of the reading end closed, writing fails with EPIPE once no process holds that
  // end. Non-blocking mode makes a full pipe return EAGAIN, which writeTo answers by taking
  // output.
  if (inputEnds[0] >= 0) {
    close(inputEnds[0]);
    inputPipe_ = inputEnds[1];
    fcntl(inputPipe_, F_SETFL, fcntl(inputPipe_, F_GETFL) | O_NONBLOCK);
  }
  // drain reads until EAGAIN, so the master must not block. The flag belongs to the master's own
  // open description and does not affect the program's descriptors.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  processHandle_ = openProcessHandle(pid_);
}

PtySession::~PtySession() {
  // Once status_ is set the process has been reaped and its number may belong to another, so it
  // must not be signalled. Otherwise the blocking waitpid collects the killed child and leaves no
  // zombie.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int ignored = 0;
    waitpid(pid_, &ignored, 0);
  }
  for (const int fd : {master_, slave_, pipe_, inputPipe_, processHandle_}) {
    if (fd >= 0) close(fd);
  }
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void PtySession::writeMaster(std::string_view bytes) {
  writeTo(master_, bytes);
}

// Writes to the terminal or to standard input's pipe.
void PtySession::writeTo(int fd, std::string_view bytes) {
  // A closed terminal or absent pipe makes the write a silent no-op.
  if (fd < 0) return;
  // The program has taken these keys once it has read this many more bytes.
  if (pid_ > 0 && !status_) {
    // Set before writing, since the program may read the first bytes while the rest are being
    // sent. The maximum keeps earlier unread keys in the sum: with a target of 20, 12 read and 3
    // sent, it becomes 23; with a target of 5 it becomes 15.
    readTarget_ = std::max(readTarget_, bytesReadBy(pid_).value_or(0)) + bytes.size();
  } else if (pid_ <= 0) {
    // Before the fork there is no process to ask, so typed-ahead bytes count from zero.
    readTarget_ += bytes.size();
  }
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The queue is full: take output meanwhile, so a program that
        // writes while it reads cannot block us both.
        pollfd out[2] = {{fd, POLLOUT, 0}, {master_, POLLIN, 0}};
        // Waits at most 100 ms before trying the write again. Without a master only the first
        // entry is polled, and out[1].revents keeps its initial 0.
        poll(out, master_ >= 0 ? 2 : 1, 100);
        if ((out[1].revents & POLLIN) != 0) drain();
        continue;
      }
      // Records a test failure instead of throwing; the remaining bytes are dropped.
      ADD_FAILURE() << "writing to the program failed: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PtySession::sendKeys(std::string_view bytes) {
  writeMaster(bytes);
}

void PtySession::sendInput(std::string_view bytes) {
  if (inputPipe_ < 0) ADD_FAILURE() << "standard input is not a pipe of the session";
  writeTo(inputPipe_, bytes);
}

void PtySession::resize(int lines, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(lines);
  size.ws_col = static_cast<unsigned short>(columns);
  // The emulator changes size first, because TIOCSWINSZ can send the program SIGWINCH and its
  // repaint must meet an emulator of the new size.
  vterm_set_size(vterm_, lines, columns);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::sendSignal(int signal) {
  // A reaped process number may have been reused, so nothing is sent after the end.
  if (!status_) kill(pid_, signal);
}

void PtySession::closeTerminal() {
  // Output still waiting in the terminal would be lost with the master. Setting master_ to -1 then
  // turns later reads and writes of the terminal into no-ops.
  drain();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::feed(const char* bytes, std::size_t length) {
  // output_ receives all bytes at once, including those that feedEmulator still holds back.
  output_.append(bytes, length);
  feedEmulator(std::string_view(bytes, length));
}

// Feeds the emulator, stopping just before every sequence that leaves the
// alternate screen (CSI ? 47 / 1047 / 1049 l) to keep a picture of it.
void PtySession::feedEmulator(std::string_view incoming) {
  // Joins the unfinished sequence of the previous call to the new bytes. If a read ends in ESC [ ?
  // 10 and the next begins with 49l, the first part is held and the whole is recognised the second
  // time.
  std::string data = heldBack_;
  data.append(incoming);
  heldBack_.clear();
  std::size_t fedUpTo = 0;
  // The end of the data means that nothing is held back.
  std::size_t holdFrom = data.size();
  std::size_t i = 0;
  while (i < data.size()) {
    if (data[i] != '\x1b') {
      ++i;
      continue;
    }
    // Fewer than two bytes after ESC are not enough to tell, so the emulator gets them only with
    // later output.
    if (i + 2 >= data.size()) {
      holdFrom = i;
      break;
    }
    if (data[i + 1] != '[' || data[i + 2] != '?') {
      ++i;
      continue;
    }
    std::size_t j = i + 3;
    // Starts with one parameter of 0 and adds one at each semicolon: 1;1049 gives 1 and 1049. The
    // cap at 100000 keeps long digit strings from overflowing, as ten times that plus 9 still fits
    // an int.
    std::vector<int> parameters(1, 0);
    while (j < data.size() &&
           (std::isdigit(static_cast<unsigned char>(data[j])) || data[j] == ';')) {
      if (data[j] == ';') {
        parameters.push_back(0);
      } else {
        parameters.back() = std::min(parameters.back() * 10 + (data[j] - '0'), 100000);
      }
      ++j;
    }
    if (j >= data.size()) {
      holdFrom = i;
      break;
    }
    const bool leavesAltScreen =
        data[j] == 'l' && std::any_of(parameters.begin(), parameters.end(),
                                      [](int p) { return p == 47 || p == 1047 || p == 1049; });
    if (leavesAltScreen) {
      // Everything before the sequence must reach the emulator first, so that altScreen_ and the
      // cells are current for the picture. The sequence itself goes in with the next write. A
      // later exit replaces the earlier picture.
      vterm_input_write(vterm_, data.data() + fedUpTo, i - fedUpTo);
      fedUpTo = i;
      if (altScreen_) altScreenAtExit_ = snapshot();
    }
    i = j + 1;
  }
  // Feeds the rest up to the held part, which is empty when no sequence was cut off.
  if (holdFrom > fedUpTo) vterm_input_write(vterm_, data.data() + fedUpTo, holdFrom - fedUpTo);
  heldBack_ = data.substr(holdFrom);
}

void PtySession::drain() {
  char buffer[8192];
  while (master_ >= 0) {
    // A non-blocking read that finds nothing has first waited for the
    // terminal's pending buffer work, so "nothing" means nothing written.
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) {
      feed(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EAGAIN, or EIO once the terminal has gone
  }
  while (pipe_ >= 0) {
    const ssize_t got = read(pipe_, buffer, sizeof buffer);
    if (got > 0) {
      pipedOutput_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // End of file: the pipe is closed and forgotten, or receive would wake at once for it each
    // time.
    if (got == 0) {
      close(pipe_);
      pipe_ = -1;
    }
    break;
  }
}

void PtySession::reap() {
  if (status_) return;
  int waitStatus = 0;
  // WNOHANG makes this a mere check; while the program runs, 0 comes back and nothing changes.
  if (waitpid(pid_, &waitStatus, WNOHANG) != pid_) return;
  status_ = ExitStatus::fromWaitStatus(waitStatus);
  close(processHandle_);
  processHandle_ = -1;
  // Output written just before the end may still be waiting, so it is collected before callers see
  // the program as ended.
  drain();
}

void PtySession::receive(int timeoutMs) {
  pollfd fds[3];
  nfds_t count = 0;
  for (const int fd : {master_, pipe_, processHandle_}) {
    // Closed descriptors are left out, so the array holds just the live ones. A timeout or an
    // interrupted poll returns without reading; the callers loop and look again.
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (count == 0) return;
  if (poll(fds, count, timeoutMs) <= 0) return;
  drain();
  reap();
}

::testing::AssertionResult PtySession::waitFor(const std::function<bool()>& condition,
                                               std::string_view what,
                                               std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    drain();
    // Tested before the exit status and the deadline, so a program that shows the text and ends at
    // once still passes, and a deadline of zero gets one check.
    if (condition()) return ::testing::AssertionSuccess();
    if (status_) {
      return ::testing::AssertionFailure() << "the program ended (" << status_->describe()
                                           << ") while waiting for: " << what << "\n"
                                           << dump();
    }
    const int left = millisecondsUntil(end);
    if (left == 0) {
      return ::testing::AssertionFailure()
             << "gave up after " << deadline.count() << " ms waiting for: " << what << "\n"
             << dump();
    }
    receive(left);
  }
}

::testing::AssertionResult PtySession::waitForText(int line, std::string_view text,
                                                   std::chrono::milliseconds deadline) {
  return waitFor(
      [&] {
        int lines = 0, columns = 0;
        vterm_get_size(vterm_, &lines, &columns);
        // The size is asked anew each time, since a resize may have left fewer lines than the one
        // wanted.
        return line <= lines && lineText(line).starts_with(text);
      },
      "line " + std::to_string(line) + " to begin with \"" + std::string(text) + "\"", deadline);
}

::testing::AssertionResult PtySession::waitForTextAnywhere(std::string_view text,
                                                           std::chrono::milliseconds deadline) {
  return waitFor(
      [&] {
        const ScreenSnapshot now = snapshot();
        for (int line = 1; line <= now.lines; ++line) {
          // Each line is searched by itself, so text wrapped on to the next line is not found.
          if (now.lineText(line).find(text) != std::string::npos) return true;
        }
        return false;
      },
      "some line to hold \"" + std::string(text) + "\"", deadline);
}

::testing::AssertionResult PtySession::waitUntilIdle(std::chrono::milliseconds deadline) {
  // A test that gets here unwatchable lacks its skip: say so at once.
  if (!canWatchPrograms()) {
    return ::testing::AssertionFailure()
           << "cannot tell whether the program is idle: " << UNWATCHABLE_REASON;
  }
  const auto end = Clock::now() + deadline;
  for (;;) {
    drain();
    reap();
    if (status_) {
      return ::testing::AssertionFailure() << "the program ended (" << status_->describe()
                                           << ") while waiting for it to be idle\n"
                                           << dump();
    }
    int unread = 0;
    // An empty terminal queue is not enough: FIONREAD does not see the input pipe, nor, in
    // canonical mode, a line not yet finished. The count of bytes read covers these cases.
    const bool inputTaken = slave_ >= 0 && ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0 &&
                            bytesReadBy(pid_).value_or(0) >= readTarget_;
    // Checked after the input: a program found asleep first could still be about to wake for keys
    // on their way.
    if (inputTaken && sleepsWithoutTimeout(pid_)) {
      // It sleeps with nothing to read: whatever it wrote before is ours now.
      drain();
      return ::testing::AssertionSuccess();
    }
    const int left = millisecondsUntil(end);
    if (left == 0) {
      return ::testing::AssertionFailure()
             << "gave up after " << deadline.count()
             << " ms waiting for the program to take every key and sleep without a time limit"
             << " (unread " << unread << ", read " << bytesReadBy(pid_).value_or(0) << " of "
             << readTarget_ << ")\n"
             << dump();
    }
    // Nothing to wait on but the program's own progress: look again shortly.
    receive(std::min(left, 2));
  }
}

void PtySession::observeFor(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  // Goes on for the whole span, even when output arrives early, because each receive may return
  // before its time is up.
  for (int left = millisecondsUntil(end); left > 0; left = millisecondsUntil(end)) receive(left);
  drain();
}

::testing::AssertionResult PtySession::waitForExit(std::chrono::milliseconds deadline) {
  return awaitExit(deadline, true);
}

::testing::AssertionResult PtySession::waitForExitUnread(std::chrono::milliseconds deadline) {
  // Leaves output untaken while the program runs, so a program that fills the terminal meets a
  // full one; reap collects what is left after the end.
  return awaitExit(deadline, false);
}

::testing::AssertionResult PtySession::awaitExit(std::chrono::milliseconds deadline,
                                                 bool receiving) {
  const auto end = Clock::now() + deadline;
  while (!status_) {
    const int left = millisecondsUntil(end);
    if (left == 0) {
      return ::testing::AssertionFailure()
             << "the program was still running after " << deadline.count() << " ms\n"
             << dump();
    }
    if (receiving) {
      receive(left);
    } else {
      // Polls the process handle alone, so output does not wake this wait and is not read.
      pollfd handle{processHandle_, POLLIN, 0};
      poll(&handle, 1, left);
      reap();
    }
  }
  // Also covers a program that was already reaped before this call, when the loop does not run.
  if (receiving) drain();
  return ::testing::AssertionSuccess();
}

ScreenSnapshot PtySession::snapshot() const {
  ScreenSnapshot shot;
  // Uses the emulator's current size, not the one in the options, so the picture follows a resize.
  // The cells are added in the order that ScreenSnapshot::cell expects.
  vterm_get_size(vterm_, &shot.lines, &shot.columns);
  shot.cells.reserve(static_cast<std::size_t>(shot.lines * shot.columns));
  for (int row = 0; row < shot.lines; ++row) {
    for (int column = 0; column < shot.columns; ++column) {
      shot.cells.push_back(cell(row + 1, column + 1));
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  shot.cursorLine = cursor.row + 1;
  shot.cursorColumn = cursor.col + 1;
  shot.cursorVisible = cursorVisible_;
  shot.cursorShape = cursorShape_;
  shot.altScreen = altScreen_;
  return shot;
}

std::string PtySession::lineText(int line) const {
  int lines = 0, columns = 0;
  vterm_get_size(vterm_, &lines, &columns);
  std::string text;
  for (int column = 1; column <= columns; ++column) appendUtf8(text, cell(line, column).character);
  return text;
}

CellView PtySession::cell(int line, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{line - 1, column - 1}, &cell);
  CellView view;
  // An empty cell reads as a space, so erased and written blanks compare equal. Only the first
  // code point is kept; combining marks are left out.
  view.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  view.foreground = pcColour(cell.fg, true);
  view.background = pcColour(cell.bg, false);
  view.blink = cell.attrs.blink != 0;
  return view;
}

int PtySession::cursorLine() const {
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  return cursor.row + 1;
}

int PtySession::cursorColumn() const {
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  return cursor.col + 1;
}

std::size_t PtySession::fillTerminalOutput() {
  // A description of the terminal's own: non-blocking without making the
  // program's descriptors so.
  const int writer = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) {
    ADD_FAILURE() << "opening the terminal: " << std::strerror(errno);
    return 0;
  }
  const std::string blanks(4096, ' ');
  std::size_t filled = 0;
  std::size_t piece = blanks.size();
  for (;;) {
    const ssize_t written = write(writer, blanks.data(), piece);
    if (written > 0) {
      filled += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // Room too small for a large piece may still take a small one.
    if (piece > 1) {
      piece /= 2;
      continue;
    }
    // The terminal moves what it holds on to the reader's side in the
    // background, which makes room again: full is when no room comes.
    pollfd room{writer, POLLOUT, 0};
    if (poll(&room, 1, 50) <= 0) break;
  }
  close(writer);
  return filled;
}

int PtySession::unreadInput() const {
  int unread = 0;
  // On failure the test is marked as failed and 0 is returned. In canonical mode the count covers
  // finished lines only.
  if (ioctl(slave_, FIONREAD, &unread) != 0) ADD_FAILURE() << "FIONREAD: " << std::strerror(errno);
  return unread;
}

termios PtySession::terminalSettings() const {
  termios now{};
  // The settings belong to the terminal, not to a descriptor, so reading them through slave_ shows
  // what the program has changed.
  if (tcgetattr(slave_, &now) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return now;
}

}  // namespace sorvane::e2e
