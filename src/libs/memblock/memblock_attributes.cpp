// GetAttribute's row for memory blocks: a block answers its size in bytes.
#include "libs/memblock/memblock_attributes.h"

#include "base/error_codes.h"
#include "graphics/attributes.h"
#include "libs/memblock/memblock.h"

namespace {

// Size is the only attribute answered; for others the output stays unset. The record is cast back
// without a check, so this may serve only the source whose lookup finds qzMemBlock records.
int BlockAttribute(const qzAttrQuery& q, const void* record, qzAttrValue* out) {
  if (q.attr != QZ_ATTR_SIZE) return kErrUnknownAttribute;
  *out = static_cast<double>(static_cast<const qzMemBlock*>(record)->size);
  return 0;
}

}  // namespace

void InstallMemblockAttributeSource() {
  qzAttrSource blocks;
  blocks.lookup = LookupThroughFinder<qzMemBlock, FindMemBlock>;
  // The lambda adapts the int count to int32_t.
  blocks.count = [] { return static_cast<int32_t>(CountMemBlocks()); };
  blocks.get = BlockAttribute;
  InstallAttributeSource(QZ_OBJECT_MEMORY, blocks);
}
