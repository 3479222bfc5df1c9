#pragma once
// Every block the coach knows of, in one table: the block log's rows, and before the log starts
// the history file's records (a user who practised before the log existed keeps their past).
#include <cstddef>
#include <string>

#include "src/coach/model/block.hpp"
#include "src/coach/model/block_filter.hpp"
#include "src/coach/model/key_totals.hpp"

namespace keyquill::coach {

struct block_set {
    block_rows blocks;  // oldest first
    std::size_t damaged_rows = 0;
    std::size_t damaged_records = 0;
};

// Reads speed/blocks.tsv and speed/user_speed.info of the installation, keeping the blocks that
// pass the filter; with keys, sums their keys fields instead and leaves out the history, which
// holds none (a row whose keys are damaged then counts as damaged). Otherwise a history record
// counts unless a log row was written at its time. A file
// that is missing holds no blocks; one that is there but cannot be read throws coach_error
// (status 1), as does a filter that makes no sense (status 2).
// The figures come from speed/blocks.cache where it matches the log (see model/block_cache.hpp). With
// in_place, the blocks may stay in the cache's own pages: the caller then lets the set go before
// it writes anything out, since the cache is held from others while they do.
void load_blocks(const std::string& dir, const block_filter& filter, block_set& set, key_totals* keys = nullptr,
                 bool in_place = false);

// As load_blocks with keys, for a view that wants the sums and the damaged rows alone: the
// blocks are left out, and without --since and --last only the cache's sums are read.
void load_key_sums(const std::string& dir, const block_filter& filter, block_set& set, key_totals& keys);

// As load_blocks, from the log alone, the cache neither read nor written.
void load_blocks_from_log(const std::string& dir, const block_filter& filter, block_set& set,
                          key_totals* keys = nullptr);

}  // namespace keyquill::coach
