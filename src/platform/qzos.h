// The one door to the operating system.
//
// Portable code reaches processes, time, timers, mutexes, the console and the file system only through the
// qzos functions declared here. Everything behind them lives in src/platform/ and stands on POSIX (and, for
// windows and events, SDL). Texts crossing this door are Latin-1 unless a function says otherwise; the layer
// converts to and from the file system's UTF-8 at the boundary.
//
// Sections (later subsystems add theirs in the same style):
//   1. Shared records
//   2. Process entry and platform start (init, cleanup, program and bundle paths, main chunk, hooks)
//   3. Text encoding at the system boundary
//   4. Time, dates, timers, mutexes and small services
//   5. File-system services
//   -- event pump and waits, windows and pointers, drawing into windows, pictures, requesters, clipboard,
//      system fonts: added by the issues that build them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct qzVmState;  // the VM thread state (src/vm)

// ---------------------------------------------------------------------------------------------------------------
// 1. Shared records
// ---------------------------------------------------------------------------------------------------------------

// Longest path the layer handles, terminating NUL included (Linux PATH_MAX). Buffers meant to hold any path
// should have this size; every routine that writes a path takes the buffer's size and refuses rather than cuts.
inline constexpr std::size_t QZOS_PATH_MAX = 4096;

// A time: seconds since the epoch and microseconds (0..999999), both unsigned 32-bit.
struct qzTimeVal {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};

// The identity of a numbered object: the script's own number, or 0 and the record's address for an automatic
// object. Shared with the command glue, which hands these to the timer routines.
struct qzObjectId {
  int32_t number = 0;
  uintptr_t handle = 0;
  friend bool operator==(const qzObjectId&, const qzObjectId&) = default;
};

// ---------------------------------------------------------------------------------------------------------------
// 2. Process entry and platform start
// ---------------------------------------------------------------------------------------------------------------

// Platform start-up: 0, or an error code that ends start-up. Safe to call again after qzosCleanup.
int qzosInit();
// Platform shutdown; called last. Tolerates a failed or never-run qzosInit.
void qzosCleanup();
// True between a successful qzosInit and qzosCleanup.
bool qzosIsInitialised();

// The document the system opened the program with. Linux has no such event (documents arrive in argv),
// so this is always null.
const char* qzosGetOpenedDocument();

// The absolute, resolved path of the running executable, brought to Latin-1 (where it has a Latin-1 form).
// Returns 1, or 0 when the path cannot be read or does not fit (then the buffer holds the empty string).
int qzosGetProgramPath(int argc, char** argv, std::span<char> buffer);

// The folder that stands in for the application bundle: the folder of the executable. Same conventions as
// qzosGetProgramPath.
int qzosGetBundlePath(std::span<char> buffer);

// Options stored in the bundle. There is no bundle on Linux: always writes the empty string.
void qzosGetBundleArgs(int argc, char** argv, std::span<char> buffer);

// Runs the function on top of the VM stack as a protected call with no arguments and no results; returns the
// VM status (0 = success).
int qzosRunMainChunk(qzVmState* state);

// Accepts every public-screen name: 0.
int qzosCheckPublicScreen(std::string_view screenName);
// End of start-up progress output: flushes the console.
void qzosEndStartupOutput();
// The DEBUGDEVICE option: the console is the debug device, nothing to open.
void qzosOpenDebugDevice(std::string_view deviceName);

// ---------------------------------------------------------------------------------------------------------------
// 3. Text encoding at the system boundary
// ---------------------------------------------------------------------------------------------------------------
// Inside the system texts are Latin-1. Outward (paths, console): a Latin-1 text becomes UTF-8, except that a
// text which already is valid UTF-8 holding at least one multi-byte sequence passes unchanged (so a name the
// system gave us in UTF-8 finds its file again). Inward (argv, the program path, directory entries): a valid
// UTF-8 text whose characters all have a Latin-1 form becomes Latin-1; anything else stays as it came.

// Latin-1 (or already-UTF-8) text to the file system's and console's UTF-8.
std::string qzosToSystemText(std::string_view text);
// A name from the system to Latin-1, where it converts and round-trips; else unchanged.
std::string qzosFromSystemText(std::string_view text);
// The same into a buffer: 1, or 0 when it does not fit (buffer then holds the empty string).
int qzosFromSystemText(std::string_view text, std::span<char> buffer);
// Plain conversions.
std::string qzosLatin1ToUtf8(std::string_view latin1);
// UTF-8 to Latin-1; characters without a Latin-1 form become `replacement`. Invalid bytes are taken as Latin-1.
std::string qzosUtf8ToLatin1(std::string_view utf8, char replacement = '?');
// True when `text` is valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF); `multibyte` (optional)
// tells whether it holds any sequence longer than one byte.
bool qzosIsValidUtf8(std::string_view text, bool* multibyte = nullptr);

// ---------------------------------------------------------------------------------------------------------------
// 4. Time, dates, timers, mutexes and small services
// ---------------------------------------------------------------------------------------------------------------

// The current time: the wall clock read once at start, advanced by the monotonic clock, so ages and pacing
// never jump when the system clock is set.
void qzosGetSysTime(qzTimeVal* tv);
// a -= b (borrowing a second when needed).
void qzosSubTime(qzTimeVal* a, const qzTimeVal* b);
// a += b (carrying into the seconds when needed).
void qzosAddTime(qzTimeVal* a, const qzTimeVal* b);
// -1 when a is earlier than b, 0 when equal, 1 when later.
int qzosCmpTime(const qzTimeVal* a, const qzTimeVal* b);

// Date texts of today in the local time zone. Both buffers should hold at least 64 bytes.
// kind 0: buffer1 = the locale's short date; kind 1: buffer1 = "MM-DD-YY", buffer2 = "HH:MM:SS";
// kind 2: buffer1 = "HH:MM:SS"; kind 3: buffer1 = the locale's weekday name. Other kinds write nothing.
void qzosGetDateString(int kind, std::span<char> buffer1, std::span<char> buffer2);

// Local date fields, in this order: second, minute, hour, day of month (1-31), month (0-11), full year.
struct qzosDate {
  int32_t second = 0;
  int32_t minute = 0;
  int32_t hour = 0;
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
};
// The local date of times[index]. An index outside the array leaves `date` alone.
void qzosTimeToDate(std::span<const uint32_t> times, qzosDate* date, std::size_t index);
// Local date fields to seconds into times[index] (daylight saving decided by the system): 1, or 0 when the
// fields cannot be converted (or the index is outside the array).
int qzosDateToTime(const qzosDate* date, std::span<uint32_t> times, std::size_t index);

// Platform timers behind the event library's intervals and timeouts. They fire from the event pump (and the
// waits): the pump calls qzosFireDueTimers, the dispatcher collects with qzosNextFiredTimer.
enum qzosTimerOp : int {
  QZOS_TIMER_ADD_INTERVAL = 0,
  QZOS_TIMER_ADD_TIMEOUT = 1,
  QZOS_TIMER_REMOVE_INTERVAL = 2,
  QZOS_TIMER_REMOVE_TIMEOUT = 3,
  QZOS_TIMER_RESTART_INTERVAL = 4,
};
inline constexpr int QZOS_TIMER_KIND_INTERVAL = 0;
inline constexpr int QZOS_TIMER_KIND_TIMEOUT = 1;
inline constexpr int QZOS_TIMER_NOTHING_FIRED = 8;

struct qzosTimerNode;  // one platform timer; owned by the layer

// Adds (an interval fires at once, then every period; a timeout once after the period), removes or restarts
// a timer: 0, or 1000 when out of memory.
int qzosTimerControl(int op, qzObjectId key, int milliseconds);
// The first timer of that kind and key, or null; *next (optional) receives its successor.
qzosTimerNode* qzosFindTimer(int kind, qzObjectId key, qzosTimerNode** next);
// Examines one timer (null: the first). A fired timeout is delivered (kind 1) and freed; a fired interval is
// delivered (kind 0) and stays; otherwise kind 8. Returns the timer to continue from next time, or null.
// A cursor that is no longer listed starts again at the first timer.
qzosTimerNode* qzosNextFiredTimer(qzosTimerNode* node, int* kind, qzObjectId* key);
// For the event pump: marks every timer whose time has come as fired; returns how many fired.
int qzosFireDueTimers();
// For the waits: the earliest time a listed timer fires next; false when no timer is pending.
bool qzosNextTimerDue(qzTimeVal* when);
// For tests and the pump: the fired flag of a timer.
bool qzosTimerFired(const qzosTimerNode* node);

// Recursive mutexes. Create returns null when out of memory.
struct qzosMutex;
qzosMutex* qzosCreateMutex();
void qzosDeleteMutex(qzosMutex* mutex);
void qzosLockMutex(qzosMutex* mutex);
// 1 when acquired, 0 when busy; never blocks.
int qzosTryLockMutex(qzosMutex* mutex);
void qzosUnlockMutex(qzosMutex* mutex);

// Console output: printf-style, Latin-1 in, UTF-8 out. qzosDebugPrintf writes to standard output (progress
// lines, debug output), qzosErrorPrintf to standard error (error lines).
void qzosDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qzosErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unformatted: stream 1 = standard output, 2 = standard error.
void qzosConsoleWrite(int stream, std::string_view text);

// A new, empty temporary file (mode 0600) in the process's private temporary folder (mode 0700); its name
// (Latin-1 where possible) goes into the buffer. Returns the buffer, or null (buffer empty) on failure.
char* qzosTempName(std::span<char> buffer);

// Physical memory in bytes, saturating at 0xFFFFFFFF.
uint32_t qzosGetPhysicalMemory();
// 1 for a printable, non-blank Latin-1 character (33-126 and 161-255), else 0.
int qzosIsGraphChar(int code);

// Script catalogs: no effect on this platform; the default text is returned unchanged.
void qzosOpenCatalog(std::string_view name, int version);
void qzosCloseCatalog();
const char* qzosGetCatalogString(int id, const char* defaultText);

// ---------------------------------------------------------------------------------------------------------------
// 5. File-system services
// ---------------------------------------------------------------------------------------------------------------
// Paths given here are Latin-1 script texts (or UTF-8 names the system gave back, which pass unchanged).
// A path holding a NUL byte names no file: operations on it fail.

// Protection bits (the dos library's FILEATTR values) that map to POSIX permission bits.
inline constexpr uint32_t QZOS_FILEATTR_READ_USR = 0x1;
inline constexpr uint32_t QZOS_FILEATTR_WRITE_USR = 0x2;
inline constexpr uint32_t QZOS_FILEATTR_EXECUTE_USR = 0x8;
inline constexpr uint32_t QZOS_FILEATTR_READ_GRP = 0x200;
inline constexpr uint32_t QZOS_FILEATTR_WRITE_GRP = 0x400;
inline constexpr uint32_t QZOS_FILEATTR_EXECUTE_GRP = 0x800;
inline constexpr uint32_t QZOS_FILEATTR_READ_OTH = 0x1000;
inline constexpr uint32_t QZOS_FILEATTR_WRITE_OTH = 0x2000;
inline constexpr uint32_t QZOS_FILEATTR_EXECUTE_OTH = 0x4000;
inline constexpr uint32_t QZOS_FILEATTR_NORMAL = 0x10000;

inline constexpr int QZOS_LOCK_READ = 0;
inline constexpr int QZOS_LOCK_WRITE = 1;

struct qzFileInfo {
  int32_t directory = 0;      // 1 for a directory
  int64_t size = 0;           // bytes
  uint32_t protection = 0;    // QZOS_FILEATTR_* bits
  char comment[256] = {};     // not filled on this platform
  uint32_t accessTime = 0;    // seconds since the epoch
  uint32_t modifyTime = 0;
  uint32_t changeTime = 0;    // status change
};

struct qzLock;  // a read lock on an existing file or directory

// Locks an existing file or directory for reading (empty path: the current directory). Write mode is not
// supported (a console line, then null). Null when the path is missing, neither file nor directory, or
// cannot be opened.
qzLock* qzosLock(std::string_view path, int mode);
void qzosUnlock(qzLock* lock);
struct qzLockDeleter {
  void operator()(qzLock* lock) const { qzosUnlock(lock); }
};
using qzLockPtr = std::unique_ptr<qzLock, qzLockDeleter>;

// File information of the lock: 0.
int qzosExamineLock(qzLock* lock, qzFileInfo* info);
// 0 for a directory lock (context set to 1, listing from the start); 1250 for a file lock (its path becomes
// the error text).
int qzosStartDirScan(qzLock* lock, int* context);
// The next entry ("." and ".." and entries whose status cannot be read are skipped): 1, or 0 at the end.
// *name points into the lock (valid until the next call); each out-argument may be null.
int qzosNextDirEntry(qzLock* lock, int context, const char** name, int* isDirectory, qzFileInfo* info);
void qzosEndDirScan(int context);
// The lock's absolute path (Latin-1 where possible): 1, or 0 when it does not fit.
int qzosGetLockPath(const qzLock* lock, std::span<char> buffer);

// Makes path the current directory (a failed change is not reported) and returns the previous one
// (Latin-1 where possible), or nothing when the current directory cannot be read.
std::optional<std::string> qzosChangeDir(std::string_view path);
// Appends name to the NUL-terminated path in buffer, with a '/' unless the path is empty or ends with '/':
// 1, or 0 when the result would not fit (buffer unchanged).
int qzosJoinPath(std::span<char> buffer, std::string_view name);
// The absolute, resolved path of name (Latin-1 where possible); when it cannot be resolved, a relative name
// is joined to the resolved current directory and an absolute name is copied unchanged. 1, or 0 when it does
// not fit (buffer then holds the empty string).
int qzosFullPath(std::string_view name, std::span<char> buffer);
// The path in the file system's encoding. False only when no file can have that name (it holds a NUL).
bool qzosToFileSystemPath(std::string_view path, std::string* out);

// 1 on success, 0 on failure.
int qzosDeleteFile(std::string_view path);   // a file or an empty directory
int qzosRename(std::string_view oldPath, std::string_view newPath);
int qzosSetFileDate(std::string_view path, uint32_t accessTime, uint32_t modifyTime);
int qzosSetProtection(std::string_view path, uint32_t bits);
// 0, or 1084 "Error creating directory %s !" (mode 0755, less the umask).
int qzosMakeDir(std::string_view path);

// Not supported on this platform; they answer as their callers expect.
int qzosSetFileComment(std::string_view path, std::string_view comment);  // 0
int qzosGetVolumeName(std::string_view path, std::span<char> buffer);     // 0, writes "unimplemented"
int qzosGetVolumeInfo(std::string_view path, uint64_t* a, uint64_t* b);   // 0, both 0
int qzosAllocPattern();                                                   // 1 (success)
int qzosParsePattern(std::string_view pattern, int work);                 // 0: never wildcards
int qzosMatchPattern(int work, std::string_view name);                    // 0
void qzosFreePattern(int work);

// Opens a document with its default application through the launcher: 0, or a nonzero status (also when no
// launcher is installed).
int qzosOpenWithDefaultApp(std::string_view path);

// ---------------------------------------------------------------------------------------------------------------
// 6. Picture files: decoding and encoding through the system's image libraries (PNG, JPEG, TIFF, GIF)
// ---------------------------------------------------------------------------------------------------------------
//
// Decoded pixels are 32-bit words 0x00RRGGBB (native order, top byte 0), rows top to bottom, width * 4 bytes per
// row, in a buffer of AllocMemory that the caller frees. An 8-bit alpha plane (AllocAlphaPlane) is made only for
// images whose alpha is stored unpremultiplied (PNG grey+alpha and RGBA, TIFF unassociated alpha); indexed images
// never get one. Sizes beyond 32767 on a side or 2^28 pixels give 1000 before anything is allocated.
// Results: 0, 1000 "Out of memory!", 1358 "Image file "%s" is in an unknown/unsupported format!" (the caller sets
// the file name as the error text).

struct qzPlane;
struct qzosData;  // an opaque block of bytes (the encoders' memory result, pictures from the clipboard)

inline constexpr int QZOS_IMAGE_PNG = 0;
inline constexpr int QZOS_IMAGE_JPEG = 1;

// Decodes a picture from a path (read whole through the file layer, so ":::chunk" windows work; a file that
// cannot be opened is 1000) or, with a null path, from a data object. A null pixels place asks only for the
// size: nothing is allocated and the alpha place (when given) receives null.
int qzosLoadImage(const char* path, const qzosData* data, int32_t* width, int32_t* height, uint32_t** pixels,
                  qzPlane** alpha);
// The same on bytes in memory.
int qzosDecodeImage(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, uint32_t** pixels,
                    qzPlane** alpha);

// Encodes pixel words 0xAARRGGBB (bytesPerRow apart) as PNG or JPEG, to a file or, with a null path, into a new
// data object stored in *memoryResult. Unless platformOrder is set, every word is byte-reversed in place first
// (the memory then holds A, R, G, B) and the caller's buffer stays so. PNG carries an alpha channel when hasAlpha
// is set; JPEG quality is in percent (clamped to 1..100). Results: 0, 1000, 1277 "Error saving PNG picture!" or
// 1315 "Error writing JPEG image!" (also when the file cannot be created or written).
int qzosSaveImage(const char* path, uint32_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow,
                  int format, int hasAlpha, int quality, int platformOrder, qzosData** memoryResult);
int qzosSavePNG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int hasAlpha);
int qzosSaveJPEG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int quality);
int qzosSaveJPEGToMemory(uint32_t* pixels, int32_t bytesPerRow, int32_t width, int32_t height, int quality,
                         int platformOrder, qzosData** result);

// A data object holding a copy of the bytes; its length and bytes; its release (null is accepted).
qzosData* qzosCreateData(std::span<const uint8_t> bytes);
size_t qzosGetDataBytes(const qzosData* data, const uint8_t** bytes);
void qzosReleaseData(qzosData* data);
