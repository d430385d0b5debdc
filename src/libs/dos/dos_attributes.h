// What the dos library tells GetAttribute: its open files and directory handles.
#pragma once

// Installs the FILE and DIRECTORY sources (the dos library's open routine calls it).
void InstallDosAttributeSources();
