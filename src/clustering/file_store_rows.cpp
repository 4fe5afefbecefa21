#include "clustering/file_store_rows.h"

#include "clustering/large_pages.h"

#include <algorithm>
#include <cstring>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

FileStoreRows::FileStoreRows(const ScratchMapping& file, std::int64_t n, std::int64_t n_blocks,
                             std::int64_t tile_side, std::int64_t memory_rows)
    : file_(file),
      n_(n),
      n_blocks_(n_blocks),
      tile_side_(tile_side),
      width_(n_blocks * tile_side),
      written_at_(static_cast<std::size_t>(n), 0),
      memory_row_(static_cast<std::size_t>(n), -1),
      cache_(kCachedRows),
      cache_of_(static_cast<std::size_t>(n), -1),
      later_(static_cast<std::size_t>(tile_side)) {
    if (memory_rows > 0) {
        // Left untouched until a merge needs a row, so that only the rows in
        // use are resident; handed out lowest first and reused as freed.
        const auto count = static_cast<std::size_t>(memory_rows) * static_cast<std::size_t>(width_);
        memory_.reset(new double[count]);
        preferLargePages(memory_.get(), count * sizeof(double));
        free_rows_.reserve(static_cast<std::size_t>(memory_rows));
        for (std::int64_t r = memory_rows - 1; r >= 0; --r) free_rows_.push_back(r);
    }
}

const double* FileStoreRows::piece(std::int64_t slot, std::int64_t block) {
    CachedRow& row = cached(slot);
    if (!row.ready[block]) assemble(row, block);
    return row.values + block * tile_side_;
}

double* FileStoreRows::row(std::int64_t slot) {
    CachedRow& row = cached(slot);
    for (std::int64_t block = 0; block < n_blocks_; ++block) {
        if (!row.ready[block]) assemble(row, block);
    }
    return row.values;
}

double& FileStoreRows::at(std::int64_t r, std::int64_t c) const {
    const std::int64_t later = written_at_[r] >= written_at_[c] ? r : c;
    if (written_at_[later] == 0) return in_file(r, c);
    return written(later, later == r ? c : r);
}

void FileStoreRows::merged(std::int64_t slot_a, std::int64_t slot_b) {
    written_at_[slot_a] = ++merges_;
    written_at_[slot_b] = 0;
    if (memory_row_[slot_b] != -1) {
        free_rows_.push_back(memory_row_[slot_b]);
        memory_row_[slot_b] = -1;
    }
    if (cache_of_[slot_b] != -1) {
        cache_[cache_of_[slot_b]].slot = -1;
        cache_of_[slot_b] = -1;
    }
    CachedRow& merged_row = cache_[cache_of_[slot_a]];
    keep_row(merged_row);
    const double* values = merged_row.values;
    const std::int64_t block = slot_a / tile_side_;
    for (CachedRow& row : cache_) {
        if (row.slot != -1 && row.slot != slot_a && row.ready[block]) row.values[slot_a] = values[row.slot];
    }
}

FileStoreRows::CachedRow& FileStoreRows::cached(std::int64_t slot) {
    ++reads_;
    if (cache_of_[slot] != -1) {
        CachedRow& row = cache_[cache_of_[slot]];
        row.used = reads_;
        return row;
    }
    const auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const CachedRow& a, const CachedRow& b) {
        return a.used < b.used;
    });
    if (oldest->slot != -1) cache_of_[oldest->slot] = -1;
    if (memory_row_[slot] != -1) {
        oldest->values = memory_row(slot);
    } else {
        if (oldest->buffer.empty()) oldest->buffer.assign(static_cast<std::size_t>(width_), 0.0);
        oldest->values = oldest->buffer.data();
    }
    oldest->ready.assign(static_cast<std::size_t>(n_blocks_), 0);
    oldest->slot = slot;
    oldest->used = reads_;
    cache_of_[slot] = static_cast<int>(oldest - cache_.begin());
    return *oldest;
}

// The slot's own row as it was written (or filled), then the values of the
// slots written after it, each from its own row.
void FileStoreRows::assemble(CachedRow& row, std::int64_t block) {
    const std::int64_t slot = row.slot;
    const std::int64_t first = block * tile_side_;
    double* values = row.values + first;
    if (memory_row_[slot] == -1) {
        file_.read(values, static_cast<std::size_t>(tile_side_) * sizeof(double), file_offset(slot, first));
    }
    // The slots written later are listed first, without a branch, so that
    // the loads from their rows, which mostly miss the cache, go out
    // together rather than one after each mispredicted test.
    const std::uint64_t own = written_at_[slot];
    const std::int64_t last = std::min(n_, first + tile_side_);
    std::int64_t* later = later_.data();
    std::int64_t count = 0;
    for (std::int64_t c = first; c < last; ++c) {
        later[count] = c;
        count += written_at_[c] > own ? 1 : 0;
    }
    for (std::int64_t t = 0; t < count; ++t) values[later[t] - first] = written(later[t], slot);
    row.ready[block] = 1;
}

double& FileStoreRows::written(std::int64_t slot, std::int64_t c) const {
    if (memory_row_[slot] != -1) return memory_row(slot)[c];
    return in_file(slot, c);
}

double* FileStoreRows::memory_row(std::int64_t slot) const { return memory_.get() + memory_row_[slot] * width_; }

double& FileStoreRows::in_file(std::int64_t r, std::int64_t c) const {
    return file_.data()[file_offset(r, c) / sizeof(double)];
}

std::uint64_t FileStoreRows::file_offset(std::int64_t r, std::int64_t c) const {
    const auto index = ((r / tile_side_) * n_blocks_ + c / tile_side_) * tile_side_ * tile_side_ +
                       (r % tile_side_) * tile_side_ + c % tile_side_;
    return static_cast<std::uint64_t>(index) * sizeof(double);
}

// A row that is not yet its slot's memory row moves there when one is free,
// and is written over the slot's row in the file when none is.
void FileStoreRows::keep_row(CachedRow& row) {
    const std::int64_t slot = row.slot;
    if (memory_row_[slot] != -1) return;
    if (!free_rows_.empty()) {
        memory_row_[slot] = free_rows_.back();
        free_rows_.pop_back();
        std::memcpy(memory_row(slot), row.values, static_cast<std::size_t>(width_) * sizeof(double));
        row.values = memory_row(slot);
        return;
    }
    ++rows_in_file_;
    for (std::int64_t first = 0; first < width_; first += tile_side_) {
        file_.write(row.values + first, static_cast<std::size_t>(tile_side_) * sizeof(double), file_offset(slot, first));
    }
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
