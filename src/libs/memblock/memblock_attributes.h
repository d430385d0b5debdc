// What the memblock library tells GetAttribute: its blocks.
#pragma once

// Installs the MEMORY source (the memblock library's open routine calls it).
void InstallMemblockAttributeSource();
