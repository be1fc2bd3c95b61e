/*
 * Takes, publishes and reads the data directory's claim to serve. tryAcquire and tryAcquireShared
 * wrap the descriptor from lockDataDirectory in an InstanceLock. Only the exclusive holder keeps
 * the record file open, so that publish can rewrite the record once the server listens, and its
 * destructor empties the record. readRecord parses the record file. readRunningInstance and
 * claimInstance poll it until a usable record appears, the file disappears, or the wait runs out.
 */
#include "host/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "common/ids.h"
#include "common/os_failure.h"
#include "common/json.h"
#include "host/instance_lock.h"

namespace qn {

namespace fs = std::filesystem;

namespace {
constexpr const char* kRecordGone =
    "灯芯文坊已在运行，但找不到它的地址（锁文件已被删除），请先关闭正在运行的灯芯文坊";
}  // namespace

// The token sits in the URL fragment, which browsers leave out of the HTTP request.
std::string RunningInstance::url() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token;
}

// dirFd_ is closed last, so the record is emptied before the directory lock is released to another
// process.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) {
    // Leave no stale token behind; the next owner empties it anyway.
    if (::ftruncate(fd_, 0) != 0) { /* nothing more to do on the way out */ }
    ::close(fd_);
  }
  ::close(dirFd_);
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::tryAcquire(const fs::path& dataDir) {
  QN_ASSIGN_OR_RETURN(const int dirFd, lockDataDirectory(dataDir, false));
  // A negative descriptor with no error means another process holds the lock: the result is a null
  // pointer, not a failure.
  if (dirFd < 0) return std::unique_ptr<InstanceLock>();
  const fs::path path = dataDir / kLockFileName;
  // O_NOFOLLOW refuses a symlink at the record's name; the 0600 mode applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    ::close(dirFd);
    return withContext("无法打开锁文件: ", osFailure(e));
  }
  // fchmod narrows a file that already existed with looser rights, and truncation removes an
  // earlier owner's record, so readers wait until publish runs.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    ::close(dirFd);
    return withContext("无法写入锁文件: ", osFailure(e));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(dirFd, fd));
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::tryAcquireShared(const fs::path& dataDir) {
  QN_ASSIGN_OR_RETURN(const int dirFd, lockDataDirectory(dataDir, true));
  if (dirFd < 0) return std::unique_ptr<InstanceLock>();
  // The record file exists while the lock is held, so that a launch finding
  // the lock held and no file knows the file was deleted.
  const int fd = ::open((dataDir / kLockFileName).c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A failure to create the file is ignored, because a shared holder needs only the lock.
  if (fd >= 0) ::close(fd);
  return std::unique_ptr<InstanceLock>(new InstanceLock(dirFd, -1));
}

Status InstanceLock::publish(int port, const std::string& token, const std::string& localToken) {
  // A shared holder has no record descriptor and so cannot publish.
  if (fd_ < 0) return err("无法写入锁文件");
  const std::string text = dumpJson(Json{{"pid", static_cast<long>(::getpid())},
                                         {"port", port},
                                         {"token", token},
                                         {"localToken", localToken}}) +
                           "\n";
  if (::ftruncate(fd_, 0) != 0) return withContext("无法写入锁文件: ", osFailure(errno));
  size_t done = 0;
  // Each write goes to an explicit offset; the loop retries on EINTR and continues after short
  // writes until the whole line is written.
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return withContext("无法写入锁文件: ", osFailure(errno));
    }
    done += static_cast<size_t>(n);
  }
  ::fsync(fd_);
  return okStatus();
}

namespace {

// The record as it stands now; nothing while it is empty or half-written,
// and `gone` set when there is no record file at all.
std::optional<RunningInstance> readRecord(const fs::path& path, bool& gone) {
  // gone is set only for ENOENT; any other open failure just yields nothing, so callers keep
  // waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  gone = fd < 0 && errno == ENOENT;
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Reading stops at end of file, on an error, or once more than 4096 bytes have been collected.
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const Json j = parseJsonOrDiscard(text);
  // Text that does not yield a JSON object, such as a half-written line, counts as not ready
  // rather than as an error.
  if (!j.is_object()) return std::nullopt;
  const auto port = j.find("port");
  const auto token = j.find("token");
  if (port == j.end() || !port->is_number_integer() || token == j.end() || !token->is_string()) {
    return std::nullopt;
  }
  RunningInstance r;
  r.pid = j.value("pid", 0L);
  r.port = port->get<int>();
  r.token = token->get<std::string>();
  if (const auto local = j.find("localToken"); local != j.end() && local->is_string()) {
    r.localToken = local->get<std::string>();
  }
  // A port of 0 or above 65535, or an empty token, also counts as not ready.
  if (r.port <= 0 || r.port > 65535 || r.token.empty()) return std::nullopt;
  return r;
}

}  // namespace

Result<RunningInstance> readRunningInstance(const fs::path& dataDir,
                                            std::chrono::milliseconds wait) {
  const fs::path path = dataDir / kLockFileName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool gone = false;
    // A usable record wins first, then a missing file fails at once; the deadline is checked only
    // after that, so a zero wait still reads once.
    if (auto r = readRecord(path, gone)) return *r;
    if (gone) return err(kRecordGone);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return err("灯芯文坊已在运行，但尚未就绪，请稍后再试");
}

Result<InstanceClaim> claimInstance(const fs::path& dataDir, bool shared,
                                    std::chrono::milliseconds wait) {
  const fs::path path = dataDir / kLockFileName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Each round tries for the lock before reading the record, so a server that has just exited
    // lets this process take over.
    auto lock = shared ? InstanceLock::tryAcquireShared(dataDir) : InstanceLock::tryAcquire(dataDir);
    if (!lock.ok()) return lock.takeError();
    if (*lock) return InstanceClaim{std::move(*lock), {}};
    bool gone = false;
    if (auto r = readRecord(path, gone)) return InstanceClaim{nullptr, *r};
    if (gone) return err(kRecordGone);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return err("灯芯文坊已在运行，但尚未就绪，请稍后再试");
}

}  // namespace qn
