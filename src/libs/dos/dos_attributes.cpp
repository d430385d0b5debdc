// GetAttribute's rows for the dos library: a file answers the mode it was opened in; directories are only counted.
#include "libs/dos/dos_attributes.h"

#include "base/error_codes.h"
#include "graphics/attributes.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/dos_paths.h"

namespace {

int FileAttribute(const qzAttrQuery& q, const void* record, qzAttrValue* out) {
  if (q.attr != QZ_ATTR_MODE) return kErrUnknownAttribute;
  *out = static_cast<double>(static_cast<const qzDosFileHandle*>(record)->mode);
  return 0;
}

}  // namespace

void InstallDosAttributeSources() {
  qzAttrSource files;
  files.lookup = LookupThroughFinder<qzDosFileHandle, FindFileHandle>;
  files.count = [] { return static_cast<int32_t>(CountFileHandles()); };
  files.get = FileAttribute;
  InstallAttributeSource(QZ_OBJECT_FILE, files);
  qzAttrSource directories;
  directories.count = [] { return static_cast<int32_t>(CountDirHandles()); };
  InstallAttributeSource(QZ_OBJECT_DIRECTORY, directories);
}
