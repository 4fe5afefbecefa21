// Large pages for the big buffers of the distance stores.
#pragma once

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

// Asks the system to back the untouched buffer with large pages where it can:
// a merge writes one element per tile row down a column, and with small pages
// each of those writes needs a page-table walk of its own. Only a hint.
void preferLargePages(void* buffer, unsigned long long bytes);

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
