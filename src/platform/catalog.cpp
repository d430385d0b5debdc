// The system's script catalogs (translated texts): this platform has none, so every text stays the default.
#include "platform/qzos.h"

void qzosOpenCatalog(std::string_view, int) {}

void qzosCloseCatalog() {}

const char* qzosGetCatalogString(int, const char* defaultText) { return defaultText; }
