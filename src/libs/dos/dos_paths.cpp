// Paths, directories, attributes, tree operations and temporary files of the dos library.
#include "libs/dos/dos_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "libs/dos/dos_files.h"
#include "runtime/files/file_layer.h"
#include "runtime/utility.h"

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kCopyBlock = 16384;

qzDirHandle* gDirs = nullptr;

struct TempFile {
  std::string path;
  std::string source;  // the linked file's window name for an extracted program, else empty
};
std::vector<TempFile>& TempFiles() {
  static std::vector<TempFile> files;
  return files;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Trimmed(std::string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

void SetText(std::string_view text) { SetFileErrorText(std::string(text).c_str()); }

// Asks the callback about one file. Its answer -1 (or a stop request) aborts: kErrUserAbort; 0 (or no number)
// skips the file: 0 with *skip; anything else goes on. The callback's own error is returned as it is.
int Ask(DosCallback* callback, const qzDosMessage& message, bool* skip) {
  double value = 0;
  bool isNumber = false;
  if (int rc = callback->call(message, &value, &isNumber)) return rc;
  if (IsStopRequested()) return kErrUserAbort;
  const double v = isNumber ? value : 0;
  if (v == -1) return kErrUserAbort;
  *skip = v == 0;
  return 0;
}

// The names in a folder, read before anything in it changes: {name, is a real directory (not a link)}.
int ReadEntries(std::string_view folder, std::vector<std::pair<std::string, qzosPathKind>>* entries) {
  qzLockPtr lock(qzosLock(folder, QZOS_LOCK_READ));
  if (!lock) {
    SetText(folder);
    return kErrLocking;
  }
  int context = 0;
  if (int rc = qzosStartDirScan(lock.get(), &context)) return rc;
  const char* name = nullptr;
  while (qzosNextDirEntry(lock.get(), context, &name, nullptr, nullptr)) {
    std::string entry;
    if (!DosJoinPath(folder, name, &entry)) {
      SetText(folder);
      return kErrCouldNotExamine;
    }
    entries->emplace_back(entry, qzosStatPath(entry, nullptr, false));
  }
  qzosEndDirScan(context);
  return 0;
}

// ---- deleting

int DeleteOne(const std::string& path, DosCallback* callback) {
  qzFileInfo info;
  const qzosPathKind kind = qzosStatPath(path, &info, false);
  if (kind == QZOS_PATH_MISSING) return kErrCouldNotDeleteFile;
  // The full path is for the callback's messages only.
  char full[QZOS_PATH_MAX] = {};
  if (callback != nullptr && !qzosFullPath(path, full)) std::snprintf(full, sizeof full, "%s", path.c_str());
  // A link has no protection of its own: removing it never touches its target.
  if (kind != QZOS_PATH_LINK && !(info.protection & QZOS_FILEATTR_WRITE_USR)) {
    if (callback == nullptr) return 0;
    qzDosMessage m;
    m.action = kQzDeleteUnprotect;
    m.file = full;
    bool skip = false;
    if (int rc = Ask(callback, m, &skip)) return rc;
    if (skip) return 0;
    qzosSetProtection(path, QZOS_FILEATTR_NORMAL);
  }
  if (callback != nullptr) {
    qzDosMessage m;
    m.action = kQzDeleteStatus;
    m.file = full;
    double answer = 0;
    bool isNumber = false;
    if (int rc = callback->call(m, &answer, &isNumber)) return rc;
    if (IsStopRequested() || (isNumber && answer == 1)) return kErrUserAbort;
  }
  return qzosDeleteFile(path) ? 0 : kErrCouldNotDeleteFile;
}

int DeleteTree(const std::string& path, bool keep, DosCallback* callback) {
  std::vector<std::pair<std::string, qzosPathKind>> entries;
  if (int rc = ReadEntries(path, &entries)) return rc;
  for (const auto& [entry, kind] : entries) {
    const int rc = kind == QZOS_PATH_DIRECTORY ? DeleteTree(entry, false, callback) : DeleteOne(entry, callback);
    if (rc) return rc;
  }
  if (!keep) {
    const int rc = DeleteOne(path, callback);
    if (rc == kErrUserAbort) return rc;  // the folder's own outcome is no error, an abort still ends the command
  }
  return 0;
}

// ---- copying

// The absolute form of a path that may not exist yet: its longest existing prefix resolved, the rest appended.
std::string Resolved(std::string_view path) {
  std::string head = Trimmed(path.empty() ? "." : path), rest;
  for (int guard = 0; guard < 4096; ++guard) {
    if (qzosGetPathKind(head) != QZOS_PATH_MISSING) {
      char full[QZOS_PATH_MAX];
      if (!qzosFullPath(head, full)) return {};
      std::string out = full;
      if (!rest.empty()) out += (out.empty() || out.back() != '/' ? "/" : "") + rest;
      return out;
    }
    const std::string_view file = FilePartOf(head);
    rest = rest.empty() ? std::string(file) : std::string(file) + "/" + rest;
    head = Trimmed(PathPartOf(head));
    if (head.empty()) head = ".";
  }
  return {};
}

bool IsInside(const std::string& inner, const std::string& outer) {
  if (inner.empty() || outer.empty()) return false;
  if (inner == outer) return true;
  const std::string prefix = outer.back() == '/' ? outer : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

struct CopyJob {
  DosCallback* callback;
  std::vector<char> buffer;
};

// followLink: the file the command was given by name; below a tree's top a link is copied as a link.
int CopyOne(CopyJob& job, const std::string& source, const std::string& folder, std::string_view name,
            bool followLink) {
  std::string target;
  if (!DosJoinPath(folder, name, &target)) return kErrWrongUsage;
  char sourceFull[QZOS_PATH_MAX] = {};
  if (job.callback != nullptr && !qzosFullPath(source, sourceFull))
    std::snprintf(sourceFull, sizeof sourceFull, "%s", source.c_str());

  qzFileInfo info;
  const qzosPathKind sourceKind = qzosStatPath(source, &info, followLink);
  if (sourceKind == QZOS_PATH_MISSING) {
    SetText(source);
    return kErrLocking;
  }
  qzFileInfo old;
  const qzosPathKind targetKind = qzosStatPath(target, &old, true);
  if (targetKind != QZOS_PATH_MISSING) {
    if (qzosStatPath(target, nullptr, false) != QZOS_PATH_LINK && targetKind == QZOS_PATH_FILE &&
        sourceKind == QZOS_PATH_FILE) {
      // The same file under two names: writing the target would destroy the source.
      qzFileHandlePtr probe(OpenFileHandle(source.c_str(), kQzOpenRead));
      if (probe && qzosIsSameFile(probe->stream, target)) return kErrWrongUsage;
    }
    if (job.callback != nullptr) {
      qzDosMessage m;
      m.action = kQzCopyOverwrite;
      m.source = sourceFull;
      m.destination = target;
      bool skip = false;
      if (int rc = Ask(job.callback, m, &skip)) return rc;
      if (skip) return 0;
    }
    if (!(old.protection & QZOS_FILEATTR_WRITE_USR)) {
      if (job.callback == nullptr) return 0;
      qzDosMessage m;
      m.action = kQzCopyUnprotect;
      m.destination = target;
      bool skip = false;
      if (int rc = Ask(job.callback, m, &skip)) return rc;
      if (skip) return 0;
      qzosSetProtection(target, QZOS_FILEATTR_NORMAL);
    }
  }
  if (sourceKind == QZOS_PATH_LINK) {
    // A link is copied as a link, whatever it points at. It is made beside the target and renamed over it, as a
    // file is, so a failure keeps the old target and a folder is never replaced.
    std::string temp;
    if (!qzosCreateSiblingTemp(target, &temp)) {
      SetText(target);
      return kErrCannotWriteFile;
    }
    qzosDeleteFile(temp);
    if (!qzosCopyLink(source, temp) || !qzosRename(temp, target)) {
      qzosDeleteFile(temp);
      SetText(target);
      return kErrCannotWriteFile;
    }
    return 0;
  }
  if (sourceKind != QZOS_PATH_FILE) {
    SetText(source);
    return kErrCannotReadFile;
  }

  qzFileHandlePtr in(OpenFileHandle(source.c_str(), kQzOpenRead));
  if (!in || !qzosIsRegularStream(in->stream)) {
    SetText(source);
    return kErrCannotReadFile;
  }
  const int64_t size = in->size;
  // The copy goes to a new file beside the target and replaces it only when complete, so an abort or a failure
  // leaves the old target as it was.
  std::string temp;
  if (!qzosCreateSiblingTemp(target, &temp)) {
    SetText(target);
    return kErrCannotWriteFile;
  }
  qzFileHandlePtr out(OpenFileHandle(temp.c_str(), kQzOpenWrite));
  if (!out) {
    qzosDeleteFile(temp);
    SetText(target);
    return kErrCannotWriteFile;
  }
  int rc = 0;
  int64_t copied = 0;
  for (;;) {
    const std::size_t got = ReadFileHandle(in.get(), job.buffer.data(), job.buffer.size());
    if (got == 0) {
      if (std::ferror(in->stream)) rc = kErrCouldNotReadAllCharacters;
      break;
    }
    if (WriteFileHandle(out.get(), job.buffer.data(), got) != got) {
      rc = kErrCouldNotWriteAllCharacters;
      break;
    }
    copied += static_cast<int64_t>(got);
    if (job.callback != nullptr) {
      qzDosMessage m;
      m.action = kQzCopyStatus;
      m.source = sourceFull;
      m.destination = target;
      m.copied = copied;
      m.filesize = size;
      double answer = 0;
      bool isNumber = false;
      rc = job.callback->call(m, &answer, &isNumber);
      if (rc == 0 && !isNumber) rc = kErrCallbackNumberExpected;
      if (rc == 0 && (IsStopRequested() || answer == 1)) rc = kErrUserAbort;
      if (rc) break;
    }
  }
  const bool closed = CloseFileHandle(out.release()) != 0;
  if (rc == 0 && !closed) rc = kErrCouldNotWriteAllCharacters;
  if (rc == 0 && !qzosRename(temp, target)) {
    SetText(target);
    rc = kErrCannotWriteFile;
  }
  if (rc) {
    qzosDeleteFile(temp);
    return rc;
  }
  qzosSetFileDate(target, info.accessTime, info.modifyTime);
  qzosSetProtection(target, info.protection);
  qzosSetFileComment(target, info.comment);
  return 0;
}

int CopyTree(CopyJob& job, const std::string& source, const std::string& destination, bool top, int depth) {
  if (depth > 1000) return kErrStackOverflow;
  std::string folder = destination;
  if (!top && !DosJoinPath(destination, FilePartOf(Trimmed(source)), &folder)) return kErrWrongUsage;
  if (int rc = MakeDirectories(folder)) return rc;
  qzFileInfo info;
  if (qzosStatPath(source, &info, true) != QZOS_PATH_DIRECTORY) {
    SetText(source);
    return kErrCouldNotExamine;
  }
  std::vector<std::pair<std::string, qzosPathKind>> entries;
  if (int rc = ReadEntries(source, &entries)) {
    if (rc == kErrLocking) rc = kErrCouldNotExamine;
    return rc;
  }
  for (const auto& [entry, kind] : entries) {
    const int rc = kind == QZOS_PATH_DIRECTORY ? CopyTree(job, entry, folder, false, depth + 1)
                                               : CopyOne(job, entry, folder, FilePartOf(entry), false);
    if (rc) return rc;
  }
  qzosSetFileDate(folder, info.accessTime, info.modifyTime);
  qzosSetProtection(folder, info.protection);
  return 0;
}

// Copies the linked bytes of `window` into the file at `temp` (made private beforehand) and makes it runnable by
// its owner alone: 0, kErrCannotReadFile when the linked bytes cannot all be read, kErrCannotWriteFile.
int CopyOutLinkedFile(std::string_view window, std::string_view linkedName, const std::string& temp) {
  qzFileHandlePtr in(OpenFileHandle(std::string(window).c_str(), kQzOpenRead));
  if (!in) {
    SetText(linkedName);
    return kErrCannotReadFile;
  }
  qzFileHandlePtr out(OpenFileHandle(temp.c_str(), kQzOpenWrite));
  if (!out) {
    SetText(temp);
    return kErrCannotWriteFile;
  }
  std::vector<char> block(kCopyBlock);
  int64_t copied = 0;
  for (;;) {
    const std::size_t got = ReadFileHandle(in.get(), block.data(), block.size());
    if (got == 0) break;
    copied += static_cast<int64_t>(got);
    if (WriteFileHandle(out.get(), block.data(), got) != got) {
      SetText(temp);
      return kErrCannotWriteFile;
    }
  }
  // A window that reaches past the end of its container, or a read error, leaves the program cut short.
  if (std::ferror(in->stream) || (in->size >= 0 && copied != in->size)) {
    SetText(linkedName);
    return kErrCannotReadFile;
  }
  if (CloseFileHandle(out.release()) == 0) {
    SetText(temp);
    return kErrCannotWriteFile;
  }
  if (!qzosSetProtection(temp, QZOS_FILEATTR_READ_USR | QZOS_FILEATTR_WRITE_USR | QZOS_FILEATTR_EXECUTE_USR)) {
    SetText(temp);
    return kErrCannotWriteFile;
  }
  return 0;
}

void AppendDirHandle(qzDirHandle* h) {
  qzDirHandle** tail = &gDirs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = h;
}

// Locks the folder for reading and starts a scan of it: 0 with the lock and the scan's context, kErrLocking (the path
// is the error text) or the scan's error.
int StartFolderScan(std::string_view path, qzLockPtr* lock, int* context) {
  SetText(path);
  if (HasNulByte(path)) return kErrLocking;
  lock->reset(qzosLock(path, QZOS_LOCK_READ));
  if (!*lock) return kErrLocking;
  *context = 0;
  return qzosStartDirScan(lock->get(), context);
}

}  // namespace

std::string PathPartOf(std::string_view path) {
  return std::string(path.substr(0, path.size() - FindFilePart(path).size()));
}

std::string_view FilePartOf(std::string_view path) { return FindFilePart(path); }

bool DosJoinPath(std::string_view folder, std::string_view name, std::string* out) {
  std::vector<char> buffer(QZOS_PATH_MAX, '\0');
  if (folder.size() >= buffer.size() || folder.find('\0') != std::string_view::npos) return false;
  std::memcpy(buffer.data(), folder.data(), folder.size());
  if (!qzosJoinPath(buffer, name)) return false;
  *out = buffer.data();
  return true;
}

std::string FormatFileDate(uint32_t seconds) {
  qzosDate d{};
  const uint32_t times[1] = {seconds};
  qzosTimeToDate(times, &d, 0);
  char text[64];
  std::snprintf(text, sizeof text, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day,
                kMonths[d.month < 0 || d.month > 11 ? 0 : d.month], d.year, d.hour, d.minute, d.second);
  return text;
}

int ParseFileDate(std::string_view t, uint32_t* seconds) {
  if (t.size() < 20 || t[2] != '-' || t[6] != '-' || t[14] != ':' || t[17] != ':') return kErrInvalidDateFormat;
  auto digits = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  if (!digits(0, 2) || !digits(7, 11) || !digits(12, 14) || !digits(15, 17) || !digits(18, 20))
    return kErrInvalidDateFormat;
  auto number = [&](std::size_t at) {
    int v = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9' && v < 100000000) v = v * 10 + (t[at++] - '0');
    return v;
  };
  qzosDate d{};
  d.day = number(0);
  d.year = number(7);
  d.hour = number(12);
  d.minute = number(15);
  d.second = number(18);
  d.month = -1;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (int i = 0; i < 3; ++i)
      if ((t[3 + i] | 0x20) != (kMonths[m][i] | 0x20)) same = false;
    if (same) d.month = m;
  }
  if (d.month < 0 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 || d.second >= 60)
    return kErrInvalidDateFormat;
  uint32_t times[1] = {0};
  if (!qzosDateToTime(&d, times, 0)) return kErrInvalidDateFormat;
  *seconds = times[0];
  return 0;
}

int MakeDirectories(std::string_view path) {
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::string_view prefix = path.substr(0, i);
    if (prefix.empty() || (i > 0 && IsSeparator(path[i - 1]))) continue;  // the root, or a doubled separator
    const qzosPathKind kind = qzosGetPathKind(prefix);
    if (kind == QZOS_PATH_DIRECTORY) continue;
    if (kind != QZOS_PATH_MISSING || qzosMakeDir(prefix) != 0) {
      SetText(prefix);
      return kErrCreatingDirectory;
    }
  }
  return 0;
}

int DeletePath(std::string_view path, DosCallback* callback) {
  if (HasNulByte(path)) return 0;
  const bool keep = !path.empty() && IsSeparator(path.back());
  const std::string p = Trimmed(path);
  const qzosPathKind kind = qzosStatPath(p, nullptr, false);
  if (kind == QZOS_PATH_MISSING) return 0;
  int rc = kind == QZOS_PATH_DIRECTORY ? DeleteTree(p, keep, callback) : DeleteOne(p, callback);
  return rc == kErrUserAbort ? 0 : rc;
}

int CopyPath(std::string_view source, std::string_view destination, std::string_view newName, DosCallback* callback) {
  if (source.empty() && destination.empty()) return kErrWrongUsage;
  const std::string src = source.empty() ? std::string(".") : Trimmed(source);
  const std::string dst = destination.empty() ? std::string(".") : std::string(destination);
  if (HasNulByte(src)) {
    SetText(src);
    return kErrLocking;
  }
  if (HasNulByte(dst) || HasNulByte(newName)) {
    SetText(dst);
    return kErrLocking;
  }
  const qzosPathKind kind = qzosStatPath(src, nullptr, true);
  if (kind == QZOS_PATH_MISSING) {
    SetText(src);
    return kErrLocking;
  }
  // The source the command names is taken as what it points at; below it, links stay links.
  const bool tree = kind == QZOS_PATH_DIRECTORY;
  if (tree && !newName.empty()) return kErrWrongUsage;
  // A tree copied into itself would grow while it is read.
  if (tree && IsInside(Resolved(dst), Resolved(src))) return kErrWrongUsage;
  if (qzosGetPathKind(dst) == QZOS_PATH_MISSING) {
    if (int rc = MakeDirectories(dst)) return rc;
  }
  if (qzosGetPathKind(dst) != QZOS_PATH_DIRECTORY) {
    SetText(dst);
    return kErrLocking;
  }
  // The callback hears of every 16 KiB block; without one, larger blocks copy the same bytes faster.
  CopyJob job{callback, std::vector<char>(callback != nullptr ? kCopyBlock : kCopyBlock * 64)};
  int rc = tree ? CopyTree(job, src, dst, true, 0)
                : CopyOne(job, src, dst, newName.empty() ? FilePartOf(src) : newName, true);
  return rc == kErrUserAbort ? 0 : rc;
}

int ListDirectory(std::string_view path, std::vector<std::string>* files, std::vector<std::string>* directories) {
  qzLockPtr lock;
  int context = 0;
  if (int rc = StartFolderScan(path, &lock, &context)) return rc;
  const char* name = nullptr;
  int isDirectory = 0;
  while (qzosNextDirEntry(lock.get(), context, &name, &isDirectory, nullptr))
    (isDirectory ? directories : files)->emplace_back(name);
  qzosEndDirScan(context);
  return 0;
}

int OpenDirHandle(int32_t number, bool automatic, std::string_view path, qzDirHandle** handle) {
  if (!automatic) {
    qzDirHandle* old = nullptr;
    if (FindDirHandle({number, 0}, &old) == 0) CloseDirHandle(old);
  }
  qzLockPtr lock;
  int context = 0;
  if (int rc = StartFolderScan(path, &lock, &context)) return rc;
  qzMemoryPtr<qzDirHandle> record = AllocRecord<qzDirHandle>();
  if (!record) return kErrOutOfMemory;
  qzDirHandle* h = record.release();
  h->id = automatic ? qzObjectId{0, reinterpret_cast<uintptr_t>(h)} : qzObjectId{number, 0};
  h->lock = lock.release();
  h->context = context;
  AppendDirHandle(h);
  *handle = h;
  return 0;
}

int FindDirHandle(const qzObjectId& id, qzDirHandle** handle) {
  for (qzDirHandle* h = gDirs; h != nullptr; h = h->next) {
    if (h->id == id) {
      *handle = h;
      return 0;
    }
  }
  if (id.handle != 0) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindDirectoryHandle;
}

void CloseDirHandle(qzDirHandle* handle) {
  for (qzDirHandle** link = &gDirs; *link != nullptr; link = &(*link)->next) {
    if (*link == handle) {
      *link = handle->next;
      break;
    }
  }
  qzosEndDirScan(handle->context);
  qzosUnlock(handle->lock);
  FreeMemory(handle);
}

void CloseAllDirHandles() {
  while (gDirs != nullptr) CloseDirHandle(gDirs);
}

int CountDirHandles() {
  int n = 0;
  for (const qzDirHandle* h = gDirs; h != nullptr; h = h->next) ++n;
  return n;
}

bool NextDirHandleEntry(qzDirHandle* handle, std::string* name, qzFileInfo* info) {
  if (handle->finished) return false;
  const char* entry = nullptr;
  if (!qzosNextDirEntry(handle->lock, handle->context, &entry, nullptr, info)) {
    handle->finished = 1;
    return false;
  }
  *name = entry;
  return true;
}

int NewTempFileName(std::string* name) {
  char buffer[QZOS_PATH_MAX];
  if (qzosTempName(buffer) == nullptr) return kErrOutOfMemory;
  *name = buffer;
  TempFiles().push_back({*name, {}});
  return 0;
}

int ExtractLinkedProgram(std::string_view window, std::string_view linkedName, std::string* path) {
  for (const TempFile& t : TempFiles()) {
    if (!t.source.empty() && t.source == window && qzosGetPathKind(t.path) == QZOS_PATH_FILE) {
      *path = t.path;
      return 0;
    }
  }
  char buffer[QZOS_PATH_MAX];
  if (qzosTempName(buffer) == nullptr) {
    SetText("");
    return kErrCannotWriteFile;
  }
  std::string temp = buffer;
  // The copy keeps the linked file's extension, which tells the desktop what kind of document it is.
  const std::string_view own = FilePartOf(linkedName);
  const std::size_t dot = own.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string named = temp + std::string(own.substr(dot));
    if (qzosGetPathKind(named) == QZOS_PATH_MISSING && qzosRename(temp, named)) temp = named;
  }
  // Only a complete copy is listed for reuse; a failed one goes at once, so no later call runs half a program.
  const int rc = CopyOutLinkedFile(window, linkedName, temp);
  if (rc) {
    qzosDeleteFile(temp);
    return rc;
  }
  TempFiles().push_back({temp, std::string(window)});
  *path = temp;
  return 0;
}

void DeleteTempFileList() {
  for (const TempFile& t : TempFiles()) qzosDeleteFile(t.path);
  TempFiles().clear();
}

int SplitCommandLine(std::string_view line, std::vector<std::string>* argv) {
  argv->clear();
  if (line.empty()) return kErrWrongUsage;
  std::size_t i = 0;
  std::string name;
  if (line[0] == '"') {
    const std::size_t end = line.find('"', 1);
    if (end == std::string_view::npos) return kErrWrongUsage;
    name = std::string(line.substr(1, end - 1));
    i = end + 1;
  } else {
    const std::size_t end = line.find(' ');
    name = std::string(line.substr(0, end));
    i = end == std::string_view::npos ? line.size() : end;
  }
  if (name.empty()) return kErrWrongUsage;
  argv->push_back(std::move(name));
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool any = false;
    while (i < line.size() && line[i] != ' ') {
      if (line[i] == '"') {
        const std::size_t end = line.find('"', i + 1);
        if (end == std::string_view::npos) return kErrWrongUsage;
        arg.append(line.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        arg.push_back(line[i++]);
      }
      any = true;
    }
    if (any) argv->push_back(std::move(arg));
  }
  return 0;
}
