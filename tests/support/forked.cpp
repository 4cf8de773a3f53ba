/*
 * Children answer through pipes, and the parent reads an answer after the child has ended within
 * its deadline. Since nobody reads while the child runs, an answer must fit in the pipe's buffer.
 * The race and the holder also use a pipe as a gate: a child blocks reading it until the parent
 * closes the write end. Children leave through _exit, so they don't run the parent's exit handlers
 * or flush its copied buffers.
 */
#include "support/forked.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace orvane::test {
namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take just part of the text, so the loop goes on from where it stopped; on an error
    // the rest is dropped.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reaps the child, killing its process group once the deadline has passed.
bool reap(int pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child is still running.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child that died from a signal or left with another code counts as not ended, just like one
  // that was killed here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> run_forked(const std::function<std::string()>& body, std::chrono::milliseconds deadline) {
  int answer[2];
  if (::pipe(answer) != 0) return std::nullopt;
  // Parent and child both call setpgid, so the group exists whichever of them runs first; reap
  // needs it to kill the child's own children too.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(answer[0]);
    write_all(answer[1], body());
    ::_exit(0);
  }
  ::close(answer[1]);
  if (pid < 0) {
    ::close(answer[0]);
    return std::nullopt;
  }
  ::setpgid(pid, pid);
  bool ended = reap(pid, deadline);
  std::string text;
  char block[4096];
  // A child that failed is not read at all, so a partial answer is dropped. A body that returns an
  // empty text gives an empty string, not none.
  for (ssize_t n; ended && (n = ::read(answer[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(answer[0]);
  if (!ended) return std::nullopt;
  return text;
}

std::vector<std::optional<std::string>> run_forked_race(int count, const std::function<std::string()>& body,
                                                        std::chrono::milliseconds deadline) {
  std::vector<std::optional<std::string>> answers(static_cast<std::size_t>(count));
  // End of file arrives once all write ends are closed, so each child closes its own copy before
  // waiting on the gate.
  int start[2];
  if (::pipe(start) != 0) return answers;
  struct Child {
    pid_t pid = -1;
    int answer = -1;
  };
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    int answer[2];
    if (::pipe(answer) != 0) {
      // An empty slot keeps children[i] in line with answers[i]; its pid of -1 makes the loop
      // below skip it.
      children.push_back({});
      continue;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::close(start[1]);
      ::close(answer[0]);
      char byte;
      (void)::read(start[0], &byte, 1);  // end of file once every child exists
      write_all(answer[1], body());
      ::_exit(0);
    }
    ::close(answer[1]);
    if (pid < 0) {
      ::close(answer[0]);
      children.push_back({});
      continue;
    }
    ::setpgid(pid, pid);
    children.push_back({pid, answer[0]});
  }
  ::close(start[0]);
  ::close(start[1]);  // releases them all at once
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].pid < 0) continue;
    // The deadline starts anew for each child when its turn comes: three hung children at 20
    // seconds take about a minute.
    bool ended = reap(children[i].pid, deadline);
    std::string text;
    char block[4096];
    for (ssize_t n; ended && (n = ::read(children[i].answer, block, sizeof block)) > 0;)
      text.append(block, static_cast<std::size_t>(n));
    ::close(children[i].answer);
    if (ended) answers[i] = text;
  }
  return answers;
}

ForkedHolder::ForkedHolder(const std::function<bool()>& hold) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::close(ready[0]);
    ::close(release[1]);
    // The parent blocks until this byte arrives, with no deadline, so `hold` has to return.
    char ok = hold() ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    char byte;
    // Ends at end of file, which also comes when the parent dies, because the system then closes
    // its write end.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  // Stays 'n' if the child dies before it reports, so ready() is false then.
  char ok = 'n';
  if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) ready_ = ok == 'y';
  ::close(ready[0]);
}

void ForkedHolder::release() {
  // Must come before reap: the child waits for this close and would otherwise be killed after 20
  // seconds. Resetting both fields lets the destructor call this again after an explicit release.
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) reap(pid_, std::chrono::seconds(20));
  pid_ = -1;
}

ForkedHolder::~ForkedHolder() { release(); }

}  // namespace orvane::test
