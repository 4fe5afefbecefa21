// How a parser reads a named R list from the list's key table: a .def file
// whose rows name the keys in the order they are read. Including the table in
// the body of the parser expands every row into one read of the R list `list`
// into the record `record`, so that a parser reads exactly the keys of its
// table; tools/make-rd.R writes the list's section of the help page from the
// same rows, so that no key is read but undocumented, or documented but never
// read.
//
//   ZELK_KEY(key, value, default, effect, read, targets...)
//     read(list, "key", targets...) stores the entry `key`, when the list has
//     one, in the targets.
//   ZELK_WORD_KEY(key, words, default, effect, read, targets...)
//     read(list, "key", words, targets...) stores the code of the word the
//     entry holds; `words` is the table of (word, code) pairs that both the
//     reader and the help page take the accepted words from.
//   ZELK_CASE_KEY(when, key, value, default, effect, read, targets...)
//     as ZELK_KEY, but read only when the record's `type` is the enumerator
//     `when` (the parameters of one kind of dummy law).
//
// `value`, `default` and `effect` are the help page's text: the R value the
// key takes, what a list without it yields, and what it does (`code` in
// backticks).
#pragma once

#define ZELK_KEY(key, value, default_value, effect, read, ...) read(list, #key, __VA_ARGS__);
#define ZELK_WORD_KEY(key, words, default_value, effect, read, ...) read(list, #key, words, __VA_ARGS__);
#define ZELK_CASE_KEY(when, key, value, default_value, effect, read, ...) \
    if (record.type == decltype(record.type)::when) read(list, #key, __VA_ARGS__);
