// The dos library's paths, directories, attributes and programs, and the copying of files and trees: engine code
// over the platform's file-system services. Tree walks never follow links: a link is deleted or copied as a link
// and never descended into. Script callbacks reach the engine through DosCallback, so nothing here knows the VM.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "platform/qzos.h"

// The callback actions (the values of the dos library's constants).
inline constexpr int kQzCopyStatus = 0;
inline constexpr int kQzCopyOverwrite = 1;
inline constexpr int kQzCopyUnprotect = 2;
inline constexpr int kQzDeleteStatus = 0;
inline constexpr int kQzDeleteUnprotect = 1;

inline constexpr int kQzDosTypeFile = 0;
inline constexpr int kQzDosTypeDirectory = 1;

// One message to a script callback. Empty texts and negative counts are left out of the message table.
struct qzDosMessage {
  int action = 0;
  std::string source, destination, file;
  int64_t copied = -1, filesize = -1;
};

// The script callback of CopyFile or DeleteFile: 0 with its first result in *answer (*isNumber false when it was
// no number), or the error raised inside it.
class DosCallback {
 public:
  virtual ~DosCallback() = default;
  virtual int call(const qzDosMessage& message, double* answer, bool* isNumber) = 0;
};

// Path texts.
std::string PathPartOf(std::string_view path);
std::string_view FilePartOf(std::string_view path);
// The folder joined with the name: false when the result would be 4096 bytes or longer.
bool DosJoinPath(std::string_view folder, std::string_view name, std::string* out);

// "%.2d-%s-%d %.2d:%.2d:%.2d" of the local time.
std::string FormatFileDate(uint32_t seconds);
// Parses a date text (at least 20 characters: "24-Dec-2008 18:30:00") into seconds: 0, or kErrInvalidDateFormat.
int ParseFileDate(std::string_view text, uint32_t* seconds);

// Every missing directory of the path is made (an empty first prefix of an absolute path is passed over): 0, or
// kErrCreatingDirectory with the prefix that failed as the message text.
int MakeDirectories(std::string_view path);

// DeleteFile: a file, a link (the link itself) or a tree; a path ending in '/' or '\' empties the folder and keeps
// it. A missing path is no error. 0 (also after an abort by the callback), or the first error.
int DeletePath(std::string_view path, DosCallback* callback);

// CopyFile: a file, or a directory as a tree, into the destination folder (made when missing), under newName
// when given (files only). Copying a file onto itself or a tree into itself is kErrWrongUsage. 0 (also after an
// abort by the callback), or the first error.
int CopyPath(std::string_view source, std::string_view destination, std::string_view newName, DosCallback* callback);

// Directory listings: the names of the files and of the directories (never "." and ".."), in listing order.
// kErrLocking (the path as text), kErrNotADirectory.
int ListDirectory(std::string_view path, std::vector<std::string>* files, std::vector<std::string>* directories);

// Directory handles.
struct qzDirHandle {
  qzDirHandle* next;
  qzObjectId id;
  int32_t finished;
  qzLock* lock;
  int32_t context;
};
int OpenDirHandle(int32_t number, bool automatic, std::string_view path, qzDirHandle** handle);
// The handle in *handle; else 1041 for a handle, 1318 with the number.
int FindDirHandle(const qzObjectId& id, qzDirHandle** handle);
void CloseDirHandle(qzDirHandle* handle);
void CloseAllDirHandles();
int CountDirHandles();
// The next entry with its information: false at the end (the handle is then finished for good).
bool NextDirHandleEntry(qzDirHandle* handle, std::string* name, qzFileInfo* info);

// Temporary files deleted at shutdown: a name from GetTempFileName, or a linked program copied out once.
// 0 with the new name, or kErrOutOfMemory (no temporary name could be made).
int NewTempFileName(std::string* name);
// The copy of a linked file (window name `window`, own name `linkedName` whose extension it keeps): made once,
// mode 0700, reused later. 0 with its path, kErrCannotWriteFile, kErrCannotReadFile.
int ExtractLinkedProgram(std::string_view window, std::string_view linkedName, std::string* path);
void DeleteTempFileList();

// Execute and Run: the program name (up to the first blank, or between double quotes) and the arguments (split
// at blanks, a double-quoted piece one argument without its quotes). kErrWrongUsage for an empty line or an
// unclosed quote after the name.
int SplitCommandLine(std::string_view line, std::vector<std::string>* argv);
