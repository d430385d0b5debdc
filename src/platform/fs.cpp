// File-system services over POSIX. Paths arrive as Latin-1 script texts and are converted to the file
// system's UTF-8 first (then resolved), so a name with accented letters finds its file; names handed back
// are brought to Latin-1 where they round-trip.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/child_process.h"
#include "platform/platform.h"

// Serves file and folder requests by converting script paths with qzosToFileSystemPath, making the
// POSIX call and bringing names back through qzosFromSystemText. A qzLock ties a resolved path to
// an open directory stream or a read-only descriptor: qzosLock makes it, the examine and scan
// calls work on it, and qzosUnlock ends it. The scan position lives in the lock's own stream, so
// one lock carries one scan at a time, started by qzosStartDirScan. The calls that take a path
// instead of a lock keep nothing open once they return.
struct qzLock {
  std::string path;       // absolute, in the file system's encoding
  DIR* dir = nullptr;     // directory lock: the listing
  int fd = -1;            // file lock: read-only descriptor
  std::string entryPath;  // path of the entry being examined while listing
  // qzosNextDirEntry hands out a pointer to this buffer, so a name lasts only until the next entry
  // is read or the lock is released.
  char name[512] = {};    // the current entry's name (Latin-1 where possible)

  ~qzLock() {
    // closedir also closes the descriptor that fdopendir took over, so only a file lock closes its
    // own.
    if (dir) closedir(dir);
    else if (fd >= 0) close(fd);
  }
};

namespace {

qz::DirEntryHook gDirEntryHook = nullptr;

// realpath needs every part of the path to exist and also resolves links and dot parts. An empty
// result means that it failed.
std::string resolved(const char* path) {
  std::string out;
  if (char* real = realpath(path, nullptr)) {
    out = real;
    free(real);
  }
  return out;
}

// Cuts the text to fit and always terminates it: "unimplemented" in a 5-byte buffer becomes
// "unim". An empty buffer must return early, or size() - 1 would wrap round.
void copyOut(std::span<char> buffer, std::string_view text) {
  if (buffer.empty()) return;
  std::size_t n = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = '\0';
}

// Mode 0644 gives READ_USR, WRITE_USR, READ_GRP and READ_OTH; the set-id and sticky bits have no
// counterpart here and are dropped.
uint32_t protectionFromMode(mode_t mode) {
  uint32_t bits = 0;
  if (mode & S_IRUSR) bits |= QZOS_FILEATTR_READ_USR;
  if (mode & S_IWUSR) bits |= QZOS_FILEATTR_WRITE_USR;
  if (mode & S_IXUSR) bits |= QZOS_FILEATTR_EXECUTE_USR;
  if (mode & S_IRGRP) bits |= QZOS_FILEATTR_READ_GRP;
  if (mode & S_IWGRP) bits |= QZOS_FILEATTR_WRITE_GRP;
  if (mode & S_IXGRP) bits |= QZOS_FILEATTR_EXECUTE_GRP;
  if (mode & S_IROTH) bits |= QZOS_FILEATTR_READ_OTH;
  if (mode & S_IWOTH) bits |= QZOS_FILEATTR_WRITE_OTH;
  if (mode & S_IXOTH) bits |= QZOS_FILEATTR_EXECUTE_OTH;
  return bits;
}

void fillInfo(const struct stat& st, qzFileInfo* info) {
  info->directory = S_ISDIR(st.st_mode) ? 1 : 0;
  info->size = static_cast<int64_t>(st.st_size);
  info->protection = protectionFromMode(st.st_mode);
  info->accessTime = static_cast<uint32_t>(st.st_atim.tv_sec);
  info->modifyTime = static_cast<uint32_t>(st.st_mtim.tv_sec);
  info->changeTime = static_cast<uint32_t>(st.st_ctim.tv_sec);
}

}  // namespace

// The hook runs in qzosNextDirEntry before the entry's status is read; null turns it off.
void qz::setDirEntryHook(DirEntryHook hook) { gDirEntryHook = hook; }

bool qzosToFileSystemPath(std::string_view path, std::string* out) {
  // A system call stops at the first zero byte and would act on a shorter name, so such a path is
  // refused and *out stays as it was.
  if (path.find('\0') != std::string_view::npos) return false;
  *out = qzosToSystemText(path);
  return true;
}

// The caller owns the returned lock and gives it back through qzosUnlock; null stands for every
// kind of failure.
qzLock* qzosLock(std::string_view path, int mode) {
  if (mode != QZOS_LOCK_READ) {
    qzosDebugPrintf("QZOS_LOCK_WRITE unsupported.\n");
    return nullptr;
  }
  std::string fsPath;
  if (!qzosToFileSystemPath(path, &fsPath)) return nullptr;
  // realpath fails on an empty string, so an empty path is made to mean the current folder.
  if (fsPath.empty()) fsPath = ".";
  std::string absolute = resolved(fsPath.c_str());
  if (absolute.empty()) return nullptr;

  auto lock = std::make_unique<qzLock>();
  lock->path = absolute;
  struct stat st {};
  if (stat(absolute.c_str(), &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) {
    int fd = open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // From here the stream owns fd. If fdopendir fails, the lock knows nothing of the descriptor
    // and it must be closed by hand.
    lock->dir = fdopendir(fd);
    if (!lock->dir) {
      close(fd);
      return nullptr;
    }
  } else if (S_ISREG(st.st_mode)) {
    // Non-blocking, so a file swapped for a pipe after the status check cannot hang the open.
    int fd = open(absolute.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    // Stored before the second check, so that the early return there closes it through the
    // destructor.
    lock->fd = fd;
    struct stat again {};
    if (fstat(fd, &again) != 0 || !S_ISREG(again.st_mode)) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else {
    return nullptr;  // devices, pipes, sockets
  }
  return lock.release();
}

// The destructor of doomed frees the lock and closes what it holds; null does nothing.
void qzosUnlock(qzLock* lock) { std::unique_ptr<qzLock> doomed(lock); }

// Asks through the open descriptor, so the answer describes the object that was locked even if its
// path has been renamed since.
int qzosExamineLock(qzLock* lock, qzFileInfo* info) {
  struct stat st {};
  int fd = lock->dir ? dirfd(lock->dir) : lock->fd;
  if (fstat(fd, &st) == 0) fillInfo(st, info);
  return 0;
}

int qzosStartDirScan(qzLock* lock, int* context) {
  if (!lock->dir) {
    SetFileErrorText(qzosFromSystemText(lock->path).c_str());  // "%s is not a directory!"
    return kErrNotADirectory;
  }
  rewinddir(lock->dir);
  // The context is a constant, since the position is kept in the directory stream that was just
  // rewound.
  if (context) *context = 1;
  return 0;
}

bool qzosNextDirEntry(qzLock* lock, int, const char** name, int* isDirectory, qzFileInfo* info) {
  if (!lock->dir) return false;
  for (;;) {
    dirent* e = readdir(lock->dir);
    if (!e) return false;
    // These two lead back to the folder and its parent; a caller walking a tree would never
    // finish.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    lock->entryPath = lock->path;
    // Only the root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    if (lock->entryPath.empty() || lock->entryPath.back() != '/') lock->entryPath.push_back('/');
    lock->entryPath += e->d_name;
    if (gDirEntryHook) gDirEntryHook(lock->entryPath.c_str());
    struct stat st {};
    // A link is listed by what it names; a dangling link by itself, so that tree operations still see it (a
    // folder holding one could otherwise be neither emptied nor copied whole).
    if (fstatat(dirfd(lock->dir), e->d_name, &st, 0) != 0 &&
        fstatat(dirfd(lock->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone or unreadable: skip
    copyOut(lock->name, qzosFromSystemText(e->d_name));
    if (name) *name = lock->name;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    if (info) fillInfo(st, info);
    return true;
  }
}

void qzosEndDirScan(int) {}

// When the path does not fit, the result is false and the buffer holds an empty text, not a cut
// path.
bool qzosGetLockPath(const qzLock* lock, std::span<char> buffer) { return qzosFromSystemText(lock->path, buffer); }

// Returns the folder that was current before, whether or not the change worked. Nothing is
// returned, and no change tried, when that folder cannot be read.
std::optional<std::string> qzosChangeDir(std::string_view path) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return std::nullopt;
  std::string previous = qzosFromSystemText(cwd);
  free(cwd);
  std::string fsPath;
  if (qzosToFileSystemPath(path, &fsPath) && chdir(fsPath.c_str()) != 0) {
    // Not reported: the caller carries on in the old folder.
  }
  return previous;
}

// Appends to the text already in the buffer, which stays untouched on failure. "/tmp" and "a" need
// 4 + 1 + 1 + 1 = 7 bytes with slash and terminator; an empty text gets no slash.
bool qzosJoinPath(std::span<char> buffer, std::string_view name) {
  if (buffer.empty() || name.find('\0') != std::string_view::npos) return false;
  std::size_t len = strnlen(buffer.data(), buffer.size());
  if (len == buffer.size()) return false;  // not a terminated text
  bool slash = len > 0 && buffer[len - 1] != '/';
  std::size_t need = len + (slash ? 1 : 0) + name.size() + 1;
  if (need > buffer.size()) return false;
  if (slash) buffer[len++] = '/';
  std::memcpy(buffer.data() + len, name.data(), name.size());
  buffer[len + name.size()] = '\0';
  return true;
}

// An existing name is resolved by realpath. A missing one cannot be, so an absolute name is
// returned as given and a relative one is joined to the current folder with its dot parts kept:
// "../x" in "/home" gives "/home/../x".
bool qzosFullPath(std::string_view name, std::span<char> buffer) {
  if (buffer.empty()) return false;
  buffer[0] = '\0';
  std::string fsName;
  if (!qzosToFileSystemPath(name, &fsName)) return false;
  std::string absolute = resolved(fsName.c_str());
  if (!absolute.empty()) return qzosFromSystemText(absolute, buffer);
  if (!name.empty() && name[0] == '/') {
    // Tested first because copyOut would cut the path without telling.
    if (name.size() >= buffer.size()) return false;
    copyOut(buffer, name);
    return true;
  }
  std::string cwd = resolved(".");
  if (!qzosFromSystemText(cwd, buffer)) return false;
  if (!qzosJoinPath(buffer, name)) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

// remove also takes an empty directory, and deletes a link itself, not what it names.
bool qzosDeleteFile(std::string_view path) {
  std::string fs;
  return qzosToFileSystemPath(path, &fs) && std::remove(fs.c_str()) == 0;
}

// An existing file at the new path is replaced; a move to another file system fails.
bool qzosRename(std::string_view oldPath, std::string_view newPath) {
  std::string from, to;
  if (!qzosToFileSystemPath(oldPath, &from) || !qzosToFileSystemPath(newPath, &to)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool qzosSetFileDate(std::string_view path, uint32_t accessTime, uint32_t modifyTime) {
  std::string fs;
  if (!qzosToFileSystemPath(path, &fs)) return false;
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  return utimensat(AT_FDCWD, fs.c_str(), times, 0) == 0;
}

// NORMAL overrides the other bits and gives 0644. Otherwise the mode is built from zero, so a bit
// left out is taken away: READ_USR with WRITE_USR gives 0600.
bool qzosSetProtection(std::string_view path, uint32_t bits) {
  std::string fs;
  if (!qzosToFileSystemPath(path, &fs)) return false;
  mode_t mode = 0;
  if (bits & QZOS_FILEATTR_NORMAL) {
    mode = 0644;
  } else {
    if (bits & QZOS_FILEATTR_READ_USR) mode |= 0400;
    if (bits & QZOS_FILEATTR_WRITE_USR) mode |= 0200;
    if (bits & QZOS_FILEATTR_EXECUTE_USR) mode |= 0100;
    if (bits & QZOS_FILEATTR_READ_GRP) mode |= 040;
    if (bits & QZOS_FILEATTR_WRITE_GRP) mode |= 020;
    if (bits & QZOS_FILEATTR_EXECUTE_GRP) mode |= 010;
    if (bits & QZOS_FILEATTR_READ_OTH) mode |= 04;
    if (bits & QZOS_FILEATTR_WRITE_OTH) mode |= 02;
    if (bits & QZOS_FILEATTR_EXECUTE_OTH) mode |= 01;
  }
  return chmod(fs.c_str(), mode) == 0;
}

int qzosMakeDir(std::string_view path) {
  std::string fs;
  if (!qzosToFileSystemPath(path, &fs)) return kErrCreatingDirectory;
  // Makes one level only, and an existing folder counts as an error. The process's umask may
  // narrow 0755.
  return mkdir(fs.c_str(), 0755) == 0 ? 0 : kErrCreatingDirectory;
}

int qzosSetFileComment(std::string_view, std::string_view) { return 0; }

int qzosGetVolumeName(std::string_view, std::span<char> buffer) {
  copyOut(buffer, "unimplemented");
  return 0;
}

int qzosGetVolumeInfo(std::string_view, uint64_t* a, uint64_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
  return 0;
}

int qzosAllocPattern() { return 1; }

bool qzosParsePattern(std::string_view, int) { return false; }

bool qzosMatchPattern(int, std::string_view) { return false; }

void qzosFreePattern(int) {}

int qzosOpenWithDefaultApp(std::string_view path) {
  qz::Platform& p = qz::platform();
  if (!p.launcher) return -1;
  std::string fs;
  if (!qzosToFileSystemPath(path, &fs)) return -1;
  std::string absolute = resolved(fs.c_str());
  // A path that realpath cannot resolve is still passed on, in its converted form.
  return p.launcher->openDocument(absolute.empty() ? fs : absolute);
}

bool qzosIsRegularStream(std::FILE* stream) {
  struct stat st {};
  return stream != nullptr && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

bool qzosIsSameFile(std::FILE* stream, std::string_view path) {
  std::string fs;
  struct stat a {
  }, b{};
  if (stream == nullptr || !qzosToFileSystemPath(path, &fs) || fstat(fileno(stream), &a) != 0) return false;
  if (fs.empty() || stat(fs.c_str(), &b) != 0) return false;
  // Device and inode together identify a file, so a hard link or a path through a symbolic link
  // also counts as the same.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Links are followed, so QZOS_PATH_LINK never comes back from here and a dangling link counts as
// missing.
qzosPathKind qzosGetPathKind(std::string_view path) { return qzosStatPath(path, nullptr, true); }

qzosPathKind qzosStatPath(std::string_view path, qzFileInfo* info, bool followLinks) {
  std::string fs;
  struct stat st {};
  if (!qzosToFileSystemPath(path, &fs) || fs.empty()) return QZOS_PATH_MISSING;
  if ((followLinks ? stat(fs.c_str(), &st) : lstat(fs.c_str(), &st)) != 0) return QZOS_PATH_MISSING;
  if (info) fillInfo(st, info);
  if (S_ISLNK(st.st_mode)) return QZOS_PATH_LINK;
  if (S_ISREG(st.st_mode)) return QZOS_PATH_FILE;
  if (S_ISDIR(st.st_mode)) return QZOS_PATH_DIRECTORY;
  return QZOS_PATH_OTHER;
}

bool qzosCopyLink(std::string_view path, std::string_view linkPath) {
  std::string from, to;
  if (!qzosToFileSystemPath(path, &from) || !qzosToFileSystemPath(linkPath, &to)) return false;
  std::string target(QZOS_PATH_MAX, '\0');
  const ssize_t n = readlink(from.c_str(), target.data(), target.size());
  // readlink neither terminates nor reports a cut, so a completely filled buffer is taken as a
  // target that did not fit. The target is copied as text: a relative one is then read from the
  // new link's folder.
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(n));
  return symlink(target.c_str(), to.c_str()) == 0;
}

bool qzosCreateSiblingTemp(std::string_view path, std::string* tempPath) {
  std::string fs;
  if (!qzosToFileSystemPath(path, &fs) || fs.empty()) return false;
  std::string pattern = fs + ".qztmp-XXXXXX";
  // mkostemp creates the file and writes the chosen letters over the X's in pattern. The empty
  // file stays behind to hold the name, and the caller has to rename or delete it.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  // Back in the caller's form: the file part added here is plain ASCII.
  *tempPath = std::string(path) + pattern.substr(fs.size());
  return true;
}

bool qzosIsExecutableFile(std::string_view path) {
  std::string fs;
  struct stat st {};
  // Directories carry execute bits too, for searching, hence the test for a regular file.
  return qzosToFileSystemPath(path, &fs) && !fs.empty() && stat(fs.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(fs.c_str(), X_OK) == 0;
}

bool qzosFindProgram(std::string_view name, std::string* path) {
  std::string fs, found;
  if (!qzosToFileSystemPath(name, &fs) || !qz::FindInPath(fs, &found)) return false;
  *path = qzosFromSystemText(found);
  return true;
}

int qzosStartProgram(std::span<const std::string> argv, int64_t* pid) {
  std::vector<std::string> args;
  for (const std::string& a : argv) {
    std::string fs;
    // One argument with a zero byte stops the whole start, before any program runs.
    if (!qzosToFileSystemPath(a, &fs)) return -1;
    args.push_back(std::move(fs));
  }
  return qz::spawnProgram(args, false, pid);
}

bool qzosProgramEnded(int64_t pid) { return qz::processEnded(pid, nullptr); }

void qzosReleaseProgram(int64_t pid) { qz::reapInBackground(pid); }
