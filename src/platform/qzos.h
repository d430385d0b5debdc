// The one door to the operating system.
//
// Portable code reaches processes, time, timers, mutexes, the console and the file system only through the
// qzos functions declared here. Everything behind them lives in src/platform/ and stands on POSIX (and, for
// windows and events, SDL). Texts crossing this door are Latin-1 unless a function says otherwise; the layer
// converts to and from the file system's UTF-8 at the boundary.
//
// Sections:
//   1. Shared records
//   2. Process entry and platform start (init, cleanup, program and bundle paths, main chunk, hooks)
//   3. Text encoding at the system boundary
//   4. Time, dates, timers, mutexes and small services
//   5. File-system services
//   6. Picture files
//   7. Windows, drawing into windows, the event pump and waits
//   8. Audio output and sound files
//   9. System fonts
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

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
// False when the path cannot be read or does not fit (then the buffer holds the empty string).
bool qzosGetProgramPath(int argc, char** argv, std::span<char> buffer);

// The folder that stands in for the application bundle: the folder of the executable. Same conventions as
// qzosGetProgramPath.
bool qzosGetBundlePath(std::span<char> buffer);

// Options stored in the bundle. There is no bundle on Linux: always writes the empty string.
void qzosGetBundleArgs(int argc, char** argv, std::span<char> buffer);

// Runs the function on top of the VM stack as a protected call with no arguments and no results; returns the
// VM status (0 = success). The VM's protected call is the player's to hand over (qzosSetMainChunkRunner) before
// the main chunk runs; without one the result is kErrUnimplementedCommand.
using qzosMainChunkRunner = int (*)(qzVmState* state);
void qzosSetMainChunkRunner(qzosMainChunkRunner runner);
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
// The same into a buffer; false when it does not fit (buffer then holds the empty string).
bool qzosFromSystemText(std::string_view text, std::span<char> buffer);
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
// The local date now, from the same wall clock as qzosGetDateString.
void qzosGetLocalDate(qzosDate* date);
// Local date fields to seconds into times[index] (daylight saving decided by the system): true, or false when the
// fields cannot be converted (or the index is outside the array).
bool qzosDateToTime(const qzosDate* date, std::span<uint32_t> times, std::size_t index);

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
// a timer: 0, or kErrOutOfMemory.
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
// True when acquired, false when busy; never blocks.
bool qzosTryLockMutex(qzosMutex* mutex);
void qzosUnlockMutex(qzosMutex* mutex);

// Console output: printf-style, Latin-1 in, UTF-8 out. qzosDebugPrintf writes to standard output (progress
// lines, debug output), qzosErrorPrintf to standard error (error lines).
void qzosDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qzosErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unformatted: stream 1 = standard output, 2 = standard error.
void qzosConsoleWrite(int stream, std::string_view text);

// Message boxes. labels are "|"-separated button texts (at most 32), or null for a single OK button. With labels
// the answer is the chosen button's number, 1 for the first, the last button giving 0; without labels 0 after OK;
// -1 when no box can be shown. Answers come from QZ_REQUESTER_SCRIPT while it has lines ("button N", "ok"), else
// from SDL's message box on a real video driver, else (headless) the text goes to standard error and the answer
// is the last button's. QZ_REQUESTER_LOG receives one line per request. icon: 0 none, 1 note, 2 stop, 3 caution.
int qzosSystemRequest(const char* title, const char* text, const char* labels, int icon);
int qzosSystemRequestPlain(qzVmState* vm, const char* title, const char* text, const char* labels);

// File, folder and string requesters, answered like message boxes: QZ_REQUESTER_SCRIPT's lines ("file PATH",
// "files PATH<TAB>PATH...", "path PATH", "string TEXT", "ok", "cancel"), else zenity or kdialog on a desktop,
// else the terminal when standard input and error are one, else "cancelled". Each logs one line to
// QZ_REQUESTER_LOG: kind, title, text or pattern, the third field (the default text; the mode for files), the
// initial path, the answer and the back end that gave it.
struct qzFileRequestReply {
  std::string directory;           // the files' folder (with its '/'), or "" when names are full paths
  std::vector<std::string> names;  // one or more names, Latin-1 where they have a Latin-1 form
  int ok = 0;                      // 1 when the user confirmed
};
// mode 0 open one file, 1 open several, 2 save; pattern: extensions separated by "|" ("", "#?" or "*..." show
// every file); path and file (either may be null) the initial folder and name. 0 (also when cancelled: ok 0).
int qzosFileRequest(qzVmState* vm, const char* title, const char* pattern, int mode, const char* path, const char* file,
                    qzFileRequestReply* reply);
// The chosen folder in *out, nothing when cancelled. mode is not read. 0.
int qzosPathRequest(qzVmState* vm, const char* title, int mode, const char* path, std::optional<std::string>* out);
// kind 0 any text, 3 a number; maxLength 0 = no limit. The text entered goes through the field's filter (a number
// for kind 3, at most maxLength characters, at most 1024 bytes) into *buffer: 0; kErrUserAbort when cancelled
// (the buffer is left alone).
int qzosStringRequest(qzVmState* vm, const char* title, const char* text, const char* defaultText, int kind,
                      int maxLength, int password, std::string* buffer);

// The clipboard. Kinds: 0 empty, 1 text, 2 picture, 4 something else.
inline constexpr int QZOS_CLIPBOARD_EMPTY = 0;
inline constexpr int QZOS_CLIPBOARD_TEXT = 1;
inline constexpr int QZOS_CLIPBOARD_IMAGE = 2;
inline constexpr int QZOS_CLIPBOARD_UNKNOWN = 4;
// A picture as 0xAARRGGBB words (alpha in the top byte; opaque when the picture has none), width x height.
struct qzClipboardPicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
  bool hasAlpha = false;  // the picture carried an alpha channel
};
// Reads the clipboard: the kind, and for text the Latin-1 text (line ends as line feeds, characters beyond
// Latin-1 as '?'), for a picture its pixels. 0, kErrFailedToOpenClipboard, kErrReadingClipboard, or a picture
// decoder's error.
int qzosGetClipboard(int* kind, std::string* text, qzClipboardPicture* picture);
// The kind alone: 0, kErrFailedToOpenClipboard or kErrReadingClipboard.
int qzosGetClipboardType(int* kind);
// Puts a Latin-1 text (kind 1) or a picture (kind 2) on the clipboard, then queues a clipboard event (type 15)
// for every display with a clipboard handler. 0, kErrOutOfMemory, kErrWritingClipboard or kErrSavingPNG.
int qzosSetClipboard(int kind, std::string_view text, const qzClipboardPicture* picture);
// Empties the clipboard and queues the clipboard events: 0 or kErrWritingClipboard.
int qzosClearClipboard();

// Whether the text begins with a URL scheme ([A-Za-z][A-Za-z0-9+.-]* and ':').
bool qzosIsWebAddress(std::string_view address);
// Opens a web address (Latin-1) with the desktop's default application when it begins with a scheme; anything
// else opens nothing. Always 0.
int qzosOpenURL(const char* address);

// A new, empty temporary file (mode 0600) in the process's private temporary folder (mode 0700); its name
// (Latin-1 where possible) goes into the buffer. Returns the buffer, or null (buffer empty) on failure.
char* qzosTempName(std::span<char> buffer);

// Physical memory in bytes, saturating at 0xFFFFFFFF.
uint32_t qzosGetPhysicalMemory();
// True for a printable, non-blank Latin-1 character (33-126 and 161-255).
bool qzosIsGraphChar(int code);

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
  int32_t directory = 0;    // 1 for a directory
  int64_t size = 0;         // bytes
  uint32_t protection = 0;  // QZOS_FILEATTR_* bits
  char comment[256] = {};   // not filled on this platform
  uint32_t accessTime = 0;  // seconds since the epoch
  uint32_t modifyTime = 0;
  uint32_t changeTime = 0;  // status change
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
// 0 for a directory lock (context set to 1, listing from the start); kErrNotADirectory for a file lock (its path
// becomes the error text).
int qzosStartDirScan(qzLock* lock, int* context);
// The next entry ("." and ".." and entries whose status cannot be read are skipped); false at the end.
// *name points into the lock (valid until the next call); each out-argument may be null.
bool qzosNextDirEntry(qzLock* lock, int context, const char** name, int* isDirectory, qzFileInfo* info);
void qzosEndDirScan(int context);
// The lock's absolute path (Latin-1 where possible); false when it does not fit.
bool qzosGetLockPath(const qzLock* lock, std::span<char> buffer);

// Makes path the current directory (a failed change is not reported) and returns the previous one
// (Latin-1 where possible), or nothing when the current directory cannot be read.
std::optional<std::string> qzosChangeDir(std::string_view path);
// Appends name to the NUL-terminated path in buffer, with a '/' unless the path is empty or ends with '/';
// false when the result would not fit (buffer unchanged).
bool qzosJoinPath(std::span<char> buffer, std::string_view name);
// The absolute, resolved path of name (Latin-1 where possible); when it cannot be resolved, a relative name
// is joined to the resolved current directory and an absolute name is copied unchanged. False when it does
// not fit (buffer then holds the empty string).
bool qzosFullPath(std::string_view name, std::span<char> buffer);
// The path in the file system's encoding. False only when no file can have that name (it holds a NUL).
bool qzosToFileSystemPath(std::string_view path, std::string* out);

// What a path names, by its status (no permission to read it is needed). Links are followed, except by
// qzosStatPath without followLinks, which reports a link itself as QZOS_PATH_LINK.
enum qzosPathKind : int {
  QZOS_PATH_MISSING = 0,
  QZOS_PATH_FILE = 1,
  QZOS_PATH_DIRECTORY = 2,
  QZOS_PATH_OTHER = 3,  // pipes, devices, sockets
  QZOS_PATH_LINK = 4,
};
qzosPathKind qzosGetPathKind(std::string_view path);
// The kind and (when info is given and the path exists) the file information of a path.
qzosPathKind qzosStatPath(std::string_view path, qzFileInfo* info, bool followLinks);
// Makes `linkPath` a symbolic link with the same target text as the link at `path`: true on success.
bool qzosCopyLink(std::string_view path, std::string_view linkPath);
// Creates a new empty file (mode 0600) beside `path`, in the same folder, for writing a replacement that is
// renamed into place: true with its name (in the caller's text form) in *tempPath.
bool qzosCreateSiblingTemp(std::string_view path, std::string* tempPath);
// True for a regular file the user may execute.
bool qzosIsExecutableFile(std::string_view path);
// A bare program name looked up on PATH as execvp would: true with the program's path.
bool qzosFindProgram(std::string_view name, std::string* path);
// Starts a program from an argument vector (argv[0] is the program's path; no shell, no PATH search): 0 and the
// process id, or a nonzero status. The runtime's own files are close-on-exec.
int qzosStartProgram(std::span<const std::string> argv, int64_t* pid);
// True once the program has ended (it is reaped then).
bool qzosProgramEnded(int64_t pid);
// Reaps the program whenever it ends, without waiting here.
void qzosReleaseProgram(int64_t pid);
// True when the stream is open on a regular file (not a directory, pipe or device).
bool qzosIsRegularStream(std::FILE* stream);
// True when the path names the very file the stream is open on (same device and inode; links followed).
bool qzosIsSameFile(std::FILE* stream, std::string_view path);

// True on success. The caller chooses the error code of a failure.
bool qzosDeleteFile(std::string_view path);  // a file or an empty directory
bool qzosRename(std::string_view oldPath, std::string_view newPath);
bool qzosSetFileDate(std::string_view path, uint32_t accessTime, uint32_t modifyTime);
bool qzosSetProtection(std::string_view path, uint32_t bits);
// 0, or kErrCreatingDirectory (mode 0755, less the umask).
int qzosMakeDir(std::string_view path);

// Not supported on this platform; they answer as their callers expect.
int qzosSetFileComment(std::string_view path, std::string_view comment);  // 0
int qzosGetVolumeName(std::string_view path, std::span<char> buffer);     // 0, writes "unimplemented"
int qzosGetVolumeInfo(std::string_view path, uint64_t* a, uint64_t* b);   // 0, both 0
int qzosAllocPattern();                                                   // 1 (success)
bool qzosParsePattern(std::string_view pattern, int work);                // false: never wildcards
bool qzosMatchPattern(int work, std::string_view name);                   // false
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
// never get one. Sizes beyond 32767 on a side or 2^28 pixels give kErrOutOfMemory before anything is allocated.
// Results: 0, kErrOutOfMemory, kErrUnknownImageFormat (the caller sets
// the file name as the error text).

struct qzPlane;
struct qzosData;  // an opaque block of bytes (the encoders' memory result, pictures from the clipboard)

inline constexpr int QZOS_IMAGE_PNG = 0;
inline constexpr int QZOS_IMAGE_JPEG = 1;

// Decodes a picture from a path (read whole through the file layer, so ":::chunk" windows work; a file that
// cannot be opened is kErrOutOfMemory) or, with a null path, from a data object. A null pixels place asks only for the
// size: nothing is allocated and the alpha place (when given) receives null.
int qzosLoadImage(const char* path, const qzosData* data, int32_t* width, int32_t* height, uint32_t** pixels,
                  qzPlane** alpha);
// The same on bytes in memory.
int qzosDecodeImage(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, uint32_t** pixels,
                    qzPlane** alpha);
// The size of the picture in the bytes, and whether decoding it would make an alpha plane, without decoding it.
// The bytes may be only the start of the file: a result of 0 from a start is the result of the whole file.
int qzosProbeImage(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, int* hasAlpha);

// Encodes pixel words 0xAARRGGBB (bytesPerRow apart) as PNG or JPEG, to a file or, with a null path, into a new
// data object stored in *memoryResult. Unless platformOrder is set, every word is byte-reversed in place first
// (the memory then holds A, R, G, B) and the caller's buffer stays so. PNG carries an alpha channel when hasAlpha
// is set; JPEG quality is in percent (clamped to 1..100). Results: 0, kErrOutOfMemory, kErrSavingPNG or
// kErrWritingJPEG (also when the file cannot be created or written).
int qzosSaveImage(const char* path, uint32_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow, int format,
                  int hasAlpha, int quality, int platformOrder, qzosData** memoryResult);
int qzosSavePNG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int hasAlpha);
int qzosSaveJPEG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int quality);
int qzosSaveJPEGToMemory(uint32_t* pixels, int32_t bytesPerRow, int32_t width, int32_t height, int quality,
                         int platformOrder, qzosData** result);

// A data object holding a copy of the bytes; its length and bytes; its release (null is accepted).
qzosData* qzosCreateData(std::span<const uint8_t> bytes);
size_t qzosGetDataBytes(const qzosData* data, const uint8_t** bytes);
void qzosReleaseData(qzosData* data);

// ---------------------------------------------------------------------------------------------------------------
// 7. Windows, drawing into windows, the event pump and waits
// ---------------------------------------------------------------------------------------------------------------
// Windows are SDL windows (or a null back end for tests); each keeps its pixels in the layer's own framebuffer
// in pixel format 11 (bytes pad, R, G, B) and is presented at every flip, at every full pump pass while it
// has changes, and before every wait. System events reach the raw event queue (libs/events/raw_queue.h)
// through the pump, which is also the VM's per-line hook.

struct qzDisplay;      // platform/display.h
struct qzVmDebugInfo;  // the VM's hook record
struct qzosCursor;     // a cursor made by qzosCreateCursor
struct qzBitmap;       // base/pixels.h
struct qzAppletInfo;   // the applet reader's record, passed through to ChooseFullscreenSize

// Key codes of key events besides the Latin-1 characters.
enum : int32_t {
  QZ_KEY_UP = 256,
  QZ_KEY_DOWN,
  QZ_KEY_RIGHT,
  QZ_KEY_LEFT,
  QZ_KEY_HELP,
  QZ_KEY_F1 = 261,
  QZ_KEY_F10 = 270,
  QZ_KEY_BACKSPACE = 271,
  QZ_KEY_TAB,
  QZ_KEY_ENTER,
  QZ_KEY_RETURN,
  QZ_KEY_ESC,
  QZ_KEY_SPACE,
  QZ_KEY_DEL,
  QZ_KEY_F11 = 278,
  QZ_KEY_F12 = 279,
  QZ_KEY_INSERT = 280,
  QZ_KEY_HOME,
  QZ_KEY_END,
  QZ_KEY_PAGEUP,
  QZ_KEY_PAGEDOWN,
  QZ_KEY_PRINT,
  QZ_KEY_PAUSE,
  QZ_KEY_F13 = 287,
  QZ_KEY_F16 = 290,
};

// The raw event types that event translation queues.
enum : uint32_t {
  QZOS_EVENT_LEFTBUTTON = 1,
  QZOS_EVENT_RIGHTBUTTON = 2,
  QZOS_EVENT_KEY = 3,
  QZOS_EVENT_MOVED = 4,
  QZOS_EVENT_RESIZED = 5,
  QZOS_EVENT_DEACTIVATED = 6,
  QZOS_EVENT_CLOSE = 7,
  QZOS_EVENT_ACTIVATED = 8,
  QZOS_EVENT_MINIMIZED = 9,
  QZOS_EVENT_RESTORED = 10,
  QZOS_EVENT_WHEELUP = 11,
  QZOS_EVENT_WHEELDOWN = 12,
  QZOS_EVENT_MODESWITCH = 13,
  QZOS_EVENT_DROPFILES = 14,
  QZOS_EVENT_CLIPBOARD = 15,
  QZOS_EVENT_MIDBUTTON = 16,
};

// Where translated system events go: the event library's raw queue hands its QueueEvent over when the queue is
// created and takes it back when the queue is freed. From the call on the sink owns `data` (an AllocMemory block
// or null); without a sink the event is dropped and its data freed.
using qzosEventSink = void (*)(qzDisplay* display, uint32_t type, int32_t a, int32_t b, int32_t c, void* data);
void qzosSetEventSink(qzosEventSink sink);

// Calls of the layer into the portable code; each may stay null (a subsystem that installs none, or a test):
// the layer then skips the call.
struct qzosHostHooks {
  // SwitchDisplayMode: fullScreen 1 = to full screen, 0 = back to windows.
  int (*switchDisplayMode)(qzVmState* vm, int fullScreen, int width, int height) = nullptr;
  // ResizeDisplay (the pump passes x and y 100000 = keep the position, request 0, noRefresh 0).
  int (*resizeDisplay)(qzVmState* vm, qzDisplay* display, int x, int y, int width, int height, int request, int smooth,
                       int noRefresh) = nullptr;
  // The sound subsystem: pending channel events to the audio event list (every full pass), and the release
  // of finished channels (at most once a second).
  void (*deliverChannelEvents)() = nullptr;
  void (*releaseFinishedChannels)() = nullptr;
  // The displays are in full-screen mode.
  bool (*fullScreen)() = nullptr;
  // A requester is open on the display.
  bool (*requesterOpen)(const qzDisplay* display) = nullptr;
  // Synchronises with the system clipboard: true when its contents changed since the last call.
  bool (*clipboardChanged)() = nullptr;
  // Attributes the layer does not answer itself (bitmaps, planes): GetBitmapAttr.
  int32_t (*bitmapAttr)(const void* object, int id) = nullptr;
  // ChooseFullscreenSize: the screen size for full screen.
  void (*chooseFullscreenSize)(const qzAppletInfo* applet, qzDisplay* display, int32_t* width,
                               int32_t* height) = nullptr;
  // Window drawing the host put off until the window is shown (a scaled copy of a whole picture): carried out
  // just before the window is presented or written to a dump file.
  void (*beforePresent)(qzDisplay* display) = nullptr;
};
qzosHostHooks* qzosGetHostHooks();

// -- The event pump and waits --
// One pass of the pump: true when the script must stop. The second argument is ignored.
bool qzosCheckEvents(qzVmState* vm, void* ignored);
// The same as the VM's per-line hook (install with the line mask, count 0).
void qzosLineHook(qzVmState* vm, qzVmDebugInfo* ignored);
// The gate for that hook: nonzero while a call of the pump could do more than return at once (an event may
// be queued, or the idle window since the last full pass has run out). A line hook gated by it reaches the
// pump only while it is open. It stays valid for the life of the process.
const std::atomic<uint8_t>* qzosPumpGate();
// Blocks until a system event is pending, a platform timer fires or the main loop is woken; removes nothing.
// Both arguments are ignored. 0.
int qzosWaitEvent(qzVmState* vm = nullptr, int ignored = 0);
// Waits ms milliseconds: up to 100 a plain sleep; above, it keeps pumping and returns true as soon as the pump
// asks to stop, else false at the end.
bool qzosWaitTime(qzVmState* vm, int32_t milliseconds);
// Sleeps without handling events.
void qzosDelay(void* context, int32_t milliseconds);
// Thread-safe: makes a blocked wait return (the audio engine calls it after raising an event).
void qzosWakeMainLoop();
// 8 CtrlCQuit, 9 LeftMouseQuit, 10 EscapeQuit, 17 frame-rate limit (0 = off: pace to the screen's rate).
void qzosSetSystemAttr(void* context, int id, int32_t value);
// 0x80000000, plus 0x10000 Shift, 0x40000 Option (Alt), 0x100000 Command (Super), 0x400000 Control.
uint32_t qzosGetQualifiers();
// The system's quit request: a close event for every display, in list order.
int qzosQuitEventHandler();

// -- Windows, screen modes and pointers --
// Attributes of qzosGetAttr answered by the layer.
enum qzosAttrId : int {
  QZOS_ATTR_SCREENDEPTH = 5,
  QZOS_ATTR_POINTERX = 6,
  QZOS_ATTR_POINTERY = 7,
  QZOS_ATTR_POINTERWIDTH = 13,
  QZOS_ATTR_POINTERHEIGHT = 14,
  QZOS_ATTR_SCREENWIDTH = 15,
  QZOS_ATTR_SCREENHEIGHT = 16,
  QZOS_ATTR_FPS = 17,
  QZOS_ATTR_ONE = 21,
  QZOS_ATTR_MENUBARHEIGHT = 23,
  QZOS_ATTR_WORKAREA = 24,
};

// A mask (1 bit per pixel, bit 7 leftmost) or alpha plane (1 byte per pixel) of the display's size.
struct qzosPlaneView {
  const uint8_t* bytes = nullptr;
  int32_t bytesPerRow = 0;
};

// Attaches the zeroed platform part (cursor: the arrow): 0 or kErrOutOfMemory.
int qzosAllocDisplayData(qzDisplay* display);
void qzosFreeDisplayData(qzDisplay* display);
// Creates and shows the window at the display's position and size: 0, kErrOutOfMemory or kErrUnableToOpenWindow. A mask
// or alpha plane makes a shaped window.
int qzosOpenWindow(qzDisplay* display, int activate, const qzPlane* mask, const qzPlane* alpha);
// The same with planes given as bytes and their row size (either may be null).
int qzosOpenWindowView(qzDisplay* display, int activate, const qzosPlaneView* mask, const qzosPlaneView* alpha);
void qzosCloseWindow(qzDisplay* display);
// Both set the window's outer bounds from the display's x, y, width, height and frame widths.
void qzosMoveWindow(qzDisplay* display);
void qzosSizeWindow(qzDisplay* display);
void qzosSetWindowTitle(qzDisplay* display);
// 1 minimise, 0 restore; refused silently in full-screen mode. 0.
int qzosMinimizeWindow(qzDisplay* display, int minimize);
void qzosActivateWindow(qzDisplay* display);
// Dropped files are taken for displays with an "ondropfile" handler; clipboard changes are found when the
// program is activated. Both 0.
int qzosSetDropTarget(qzDisplay* display);
int qzosWatchClipboard(qzDisplay* display);
// Every size can be shown: true.
bool qzosCheckWindowSize(qzDisplay* display, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight);
// Drag and size regions are read from the display at each click: nothing to do.
void qzosUpdateWindowRegions(qzDisplay* display);
// Stores the frame widths in the display (0 for borderless windows and until the window system reports them).
void qzosGetBorderSizes(qzDisplay* display);
// Screen fades have no counterpart: the token is 0 ("no reservation") and qzosFadeIn does nothing for it.
void qzosFadeOut(uintptr_t* token, int wait);
void qzosFadeIn(uintptr_t token, int wait);
// The screen mode is switched virtually: the desktop mode stays and the backdrop display covers it. 0, or
// kErrOpeningScreen when the screen cannot show the size.
int qzosSwitchDisplayMode(int32_t width, int32_t height, int32_t depth);
void qzosRestoreDisplayMode();
// System UI modes (dock, menu bar) are recorded only.
void qzosSetUIMode(int32_t mode);
// Once before the start-up displays open, with the applet's settings: a plain window mode sets the work-area rule
// (the work area is then the screen's usable bounds, else the whole screen); the full-screen modes choose the
// screen size (ChooseFullscreenSize) and take the applet's screen depth. 0.
// The applet's display settings that the choice reads; `applet` itself goes on to ChooseFullscreenSize.
struct qzosScreenSettings {
  uint32_t displayMode = 0;          // 0 = not set, 1 = window
  int32_t backfillKind = 0;          // 0 = none
  int32_t hideTitleBar = -1;         // the applet's HIDETITLEBAR; -1 = not set
  int32_t backfillHideTitleBar = 0;  // the backfill's own
  int32_t screenDepth = -1;
  const qzAppletInfo* applet = nullptr;
};
int qzosChooseScreenMode(qzVmState* vm, qzDisplay* display, const qzosScreenSettings* settings, int32_t* width,
                         int32_t* height, int32_t* depth);
// Display attributes: object is a display for ids 6 and 7, a record of four int32 (x, y, width, height) that
// receives the work area for id 24 (result 0); other ids go to the bitmap attributes (0 for a null object).
int32_t qzosGetAttr(const void* object, int id);
// Copies a screen rectangle (clipped to the screen) into `argb` as memory-order A, R, G, B pixels of width x
// height (alpha 0; parts outside the screen stay black): true, or false when nothing can be captured.
bool qzosCaptureScreenPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* argb);
// Moves the pointer to a client position of the display's window.
void qzosMovePointer(qzDisplay* display, int32_t x, int32_t y);
void qzosShowPointer(qzDisplay* display);
void qzosHidePointer(qzDisplay* display);
// kind 0 the arrow, 1 the busy cursor, else `cursor`.
void qzosSetPointer(qzDisplay* display, qzosCursor* cursor, int kind);
// A cursor from width x height 0xAARRGGBB words (reversed in place into memory order A, R, G, B, as the
// caller's buffer is left), or null. Width and height are read only.
qzosCursor* qzosCreateCursor(uint32_t* pixels, int32_t hotX, int32_t hotY, const int32_t* width, const int32_t* height);
void qzosFreeCursor(qzosCursor* cursor);
void qzosResetPointer();

// -- Drawing into windows --
// A format-11 bitmap's pixels.
struct qzosPixelView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int32_t bytesPerRow = 0;
};
inline constexpr uint32_t QZOS_BLIT_EVEN_IF_CLOSED = 16;
// Copies the rectangle (sx, sy, w, h) of the bitmap to (dx, dy); with sw and sh both nonzero it is scaled to
// sw x sh at the window's origin. Draws only into an open display unless flags hold 16. Clipped.
void qzosWindowBlit(const qzosPixelView& bitmap, int32_t sx, int32_t sy, qzDisplay* display, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t sw, int32_t sh, uint32_t flags);
void qzosWindowBlit(const qzBitmap* bitmap, int32_t sx, int32_t sy, qzDisplay* display, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t sw, int32_t sh, uint32_t flags);
// Colours are 0xRRGGBB. Only into an open display; clipped.
void qzosWindowRectFill(qzDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
void qzosWindowWritePixel(qzDisplay* display, int32_t x, int32_t y, uint32_t colour);
// A one-pixel line, both end points included.
void qzosWindowLine(qzDisplay* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// Presents the window and paces frames to the limit (or the screen's refresh rate).
void qzosFlipDisplay(qzVmState* vm, qzDisplay* display);

// ---------------------------------------------------------------------------------------------------------------
// 8. Audio output and sound files
// ---------------------------------------------------------------------------------------------------------------
// One output device at a time, fed by a render callback on the device's own thread with interleaved stereo
// 32-bit float frames. Behind it sits the platform's audio back end: SDL (the default), a manual one that tests
// pull frames from, or a null one that has no device. QZ_DUMP_AUDIO=FILE also writes every block handed to the
// device, from qzosStartAudio to qzosCloseAudio, to FILE as a RIFF WAVE of 32-bit float stereo at the granted rate.

inline constexpr int32_t QZOS_AUDIO_RATE = 48000;       // the rate asked for
inline constexpr int32_t QZOS_AUDIO_MAX_FRAMES = 1024;  // the largest block asked for

// Fills `frames` stereo frames (2 x frames floats) on the audio thread. Must not block, allocate or read files.
using qzosAudioRenderFn = void (*)(void* user, float* out, int32_t frames);

// Opens the device (48000 Hz asked, the device's rate taken) with the render callback, not yet running: 0 and
// the granted rate, or kErrCannotOpenAudioDevice (nothing is left open then).
int qzosOpenAudio(qzosAudioRenderFn render, void* user, int32_t* grantedRate);
// Starts calling the render callback.
void qzosStartAudio();
// Stops the device and joins its thread (the callback is not running and will not run once this returns), then
// closes it. Nothing when no device is open.
void qzosCloseAudio();
// True while a device is open.
bool qzosAudioIsOpen();

// Sound files the system does not read itself (AIFF, AIFC, WAVE variants, AU, CAF, FLAC, Ogg, MP3, ...), through
// the system's sound file library: by path, or through callbacks over a window of another file. The layout
// reported is the file's own: PCM of 8 to 32 bits and float keep their sample size; compressed data reports bits 0
// and frame bytes 0 (it can only be decoded, qzosReadSoundFileFloat).
struct qzosSoundFile;

// Positional reads over the caller's bytes (a linked file). Both run on whichever thread reads the file.
struct qzosSoundFileIo {
  void* user = nullptr;
  int64_t (*size)(void* user) = nullptr;
  // Up to count bytes at position into buffer: the bytes read.
  int64_t (*read)(void* user, int64_t position, void* buffer, int64_t count) = nullptr;
};

inline constexpr uint32_t QZOS_SOUND_BIG_ENDIAN = 1;
inline constexpr uint32_t QZOS_SOUND_SIGNED = 2;

struct qzosSoundFileInfo {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;        // 0 for compressed data
  uint32_t frameBytes = 0;  // 0 for compressed data
  uint32_t flags = 0;       // QZOS_SOUND_BIG_ENDIAN, QZOS_SOUND_SIGNED (of the raw PCM bytes)
  int64_t frames = 0;
  char typeName[32] = {};  // "AIFF", "AIFC", "RIFF WAVE", "NeXT", "MPEG Audio", "Core Audio", "Sound Designer 2",
                           // or "Mac Audio File" for other types
};

// Opens by path (Latin-1): 0, or kErrUnknownMusicFormat when the library does not take the file.
int qzosOpenSoundFile(const char* path, qzosSoundFile** file, qzosSoundFileInfo* info);
// Opens through the callbacks: 0 or kErrUnknownMusicFormat.
int qzosOpenSoundFileIo(const qzosSoundFileIo* io, qzosSoundFile** file, qzosSoundFileInfo* info);
// Copies the callbacks' bytes to a new private temporary file whose name ends in `extension` (".m4a", or empty)
// and opens that: 0, kErrCannotWriteFile (the copy cannot be made), kErrUnknownMusicFormat. The copy is deleted
// when the file is closed, or at once when the open fails.
int qzosOpenSoundFileCopy(const qzosSoundFileIo* io, const char* extension, qzosSoundFile** file,
                          qzosSoundFileInfo* info);
// Raw PCM frames (in the reported layout) at the file's position: the frames read (0 for compressed data).
int64_t qzosReadSoundFileRaw(qzosSoundFile* file, void* buffer, int64_t frames);
// Decoded interleaved float frames: the frames read.
int64_t qzosReadSoundFileFloat(qzosSoundFile* file, float* buffer, int64_t frames);
// Moves to a frame: true when it moved.
bool qzosSeekSoundFile(qzosSoundFile* file, int64_t frame);
// Closes the file (null is accepted) and deletes a temporary copy.
void qzosCloseSoundFile(qzosSoundFile* file);

// Gives the calling thread a fixed real-time priority (SCHED_FIFO, else SCHED_RR) a step above the caller's
// normal work, for a thread that keeps the audio device fed. Best effort: false when the system refuses (no
// privilege), and the thread then goes on at its normal priority.
bool qzosRaiseThreadPriority();

// ---------------------------------------------------------------------------------------------------------------
// 9. System fonts
// ---------------------------------------------------------------------------------------------------------------

// An installed face, or a font file's bytes, opened at one pixel size, with its glyph cache.
struct qzSystemFont;

// Style bits the system font draws itself; shadow and edge are the text engine's.
inline constexpr uint32_t QZOS_FONT_BOLD = 2;
inline constexpr uint32_t QZOS_FONT_ITALIC = 4;
inline constexpr uint32_t QZOS_FONT_UNDERLINED = 8;
inline constexpr uint32_t QZOS_FONT_ANTIALIAS = 16;

// The longest text one measure or render takes.
inline constexpr size_t QZOS_FONT_MAX_TEXT = 16383;

struct qzosSystemFontInfo {
  std::string name;      // Latin-1: the face's own name for a font file, else the name asked for
  int32_t height = 0;    // pixels: the face's line (ascent plus descent) at the fitted size
  int32_t baseline = 0;  // pixels above the baseline row
};

// The scale the text engine has set on the font, with the metrics that follow from it.
struct qzosSystemFontScale {
  double x = 1.0, y = 1.0;
  int32_t height = 0, baseline = 0;
};

// Advance (the pen after the last character), the line height and the ink box relative to the pen on the
// baseline, inclusive on all sides; all 0 but the height for an empty text.
struct qzosTextMeasure {
  int32_t advance = 0, height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Opens the installed face named `name` (Latin-1; its full name, else its family with a regular style, else a
// face the system binds as metric-compatible, ignoring case), or, when `fileBytes` is given, the first face of
// that font file (the bytes are kept until the font is closed), fitted to `size` pixels. 1 opened, 0 not found
// or failed.
int qzosOpenSystemFont(std::string_view name, std::vector<uint8_t>* fileBytes, int32_t size, qzSystemFont** font,
                       qzosSystemFontInfo* info);
// 0, kErrInternalLimitEncountered for a text longer than QZOS_FONT_MAX_TEXT, kErrTextOperation.
int qzosMeasureSystemText(qzSystemFont* font, const qzosSystemFontScale& scale, std::string_view text, uint32_t style,
                          qzosTextMeasure* out);
// Draws the text (bytes are Latin-1 code points) with the top of its line at (x, y) into an 8-bit coverage
// plane (each pixel keeps the larger coverage) or, with `mask`, a 1-bit plane (bits set where coverage is not
// 0), clipped to {clipX, clipY, clipW, clipH}, the plane and the line. Grey coverage with ANTIALIAS, two levels
// without. 0, kErrInternalLimitEncountered, kErrTextOperation.
int qzosRenderSystemText(qzSystemFont* font, const qzosSystemFontScale& scale, qzPlane* plane, bool mask, int32_t x,
                         int32_t y, std::string_view text, uint32_t style, int32_t clipX, int32_t clipY, int32_t clipW,
                         int32_t clipH);
// 1: system fonts draw anti-aliased.
int qzosSystemFontIsAntialiased(const qzSystemFont* font);
// Closes the font (null is accepted).
void qzosCloseSystemFont(qzSystemFont* font);
