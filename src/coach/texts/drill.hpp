#pragma once
// The drill: a practice text aimed at the weakest keys of the block log.
//
// The text is a run of units parted by single blanks: for a letter, a word of the lessons'
// sources that holds it (the richest in the drilled keys of a few drawn); for a digit, a group
// of digits, about half of them that one; for any other sign, common words with the sign where
// it is written (brackets and quotes around a word, other signs before or after one, or
// chaining words or numbers as in paths, lists and versions). After about one drilled unit in
// four comes a common word made only of keys not being drilled, so that the text reads as text.
// Each key gets a share of the drilled units in proportion to its miss rate, never less than a
// third of an equal share, so the least weak of them is still practised.
//
// With up to five keys alike weak, each comes at least twice as often per byte as in the lessons'
// sources; a key that already fills more than 1 byte in 100 of them (the commonest letters)
// comes at least 1.4 times as often, since five of those cannot all be doubled.
//
// The text is laid out as every text of the coach (text_layout): ASCII units parted by single
// blanks, in paragraphs of a few practice lines with one line end each, which keyquill shows as
// a sign; no line end falls inside a unit.
#include <cstdint>
#include <string>
#include <vector>

#include "src/coach/model/key_totals.hpp"

namespace keyquill::coach {

// The keys a drill can aim at: printable ASCII but the blank, which every text practises.
bool is_drillable(unsigned char c);

struct drill_key {
    unsigned char key = 0;
    double share = 0;  // of the units aimed at keys; the shares add up to 1
};

struct key_choice {
    std::vector<drill_key> keys;  // the weakest first
    std::size_t rated = 0;        // how many of them the log knew to be weak; the rest were least practised
};

// The count weakest keys: those with the highest miss rate among the keys tried at least fewest
// times; when fewer of those have misses, the least practised keys make up the rest (the seed
// decides between keys practised alike).
key_choice choose_weak_keys(const key_totals& totals, std::size_t count, std::uint64_t fewest, std::uint64_t seed);

// Keys to start with when the log knows none at all: the letters of the layout's home row, the
// most frequent first, and then the most frequent letters of English, count in all, with an
// equal share each.
key_choice first_keys(const std::string& home_letters, std::size_t count);

// Keys picked by hand, one a character (blanks between them ignored), weighted by the log's
// miss rates where it knows them. Throws coach_error (status 2) saying what is wrong with a list
// that will not do.
key_choice hand_picked_keys(const std::string& list, const key_totals& totals, std::uint64_t fewest);

// The practice text, paragraphs each ended by a line end, at most size bytes; the same keys, size and seed
// always give the same text.
std::string build_drill(const std::vector<drill_key>& keys, std::size_t size, std::uint64_t seed);

}  // namespace keyquill::coach
