// The selectors check some settings only once their lists are parsed, where
// they are seen together or against X, and refuse them naming the key alone
// (utils::SettingRefusal). A routine that builds a selector runs the building
// through inListWords with the lists it read, so that such a refusal names
// the list and the key as a parser's refusal does (key_list.h):
//   "<routine>: <list> key "<key>" must be ... Got: <value>."
#pragma once

#include <initializer_list>
#include <utility>

#include "r_bindings/key_names.h"
#include "utils/setting_refusal.h"

namespace zelk::r_bindings {

// A list a routine read: the argument that holds it, and its key table.
struct ListKeys {
    const char* argument;
    const KeyTable& table;
};

// The refusal rethrown as std::invalid_argument "<who>: <list> key "<key>"
// <requirement>", the list being the first of `lists` whose table, or a table
// nested in it ("control$dummy_distribution"), holds the key; a key of none of
// them (an argument such as tFDR) keeps its words.
[[noreturn]] void refuseInListWords(const utils::SettingRefusal& refusal, std::initializer_list<ListKeys> lists);

// make(), with a SettingRefusal it throws in the words of refuseInListWords.
template <class Make>
auto inListWords(std::initializer_list<ListKeys> lists, Make&& make) -> decltype(make()) {
    try {
        return std::forward<Make>(make)();
    } catch (const utils::SettingRefusal& refusal) {
        refuseInListWords(refusal, lists);
    }
}

}  // namespace zelk::r_bindings
