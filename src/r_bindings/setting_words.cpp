#include "r_bindings/setting_words.h"

#include <algorithm>
#include <stdexcept>

#include "r_bindings/key_list.h"

namespace zelk::r_bindings {

namespace {

bool holds(const KeyTable& table, const std::string& key) {
    return std::any_of(table.rows.begin(), table.rows.end(), [&](const KeyName& row) { return row.key == key; });
}

// The list that holds the key, as its caller wrote it: the table's own
// argument, or the path to a nested list that holds it ("control$dummy_distribution").
std::string holderOf(const std::string& argument, const KeyTable& table, const std::string& key) {
    if (holds(table, key)) return argument;
    for (const auto& [name, nested] : table.nested) {
        const std::string inner = holderOf(argument + "$" + name, *nested, key);
        if (!inner.empty()) return inner;
    }
    return "";
}

}  // namespace

void refuseInListWords(const utils::SettingRefusal& refusal, std::initializer_list<ListKeys> lists) {
    for (const ListKeys& list : lists) {
        const std::string holder = holderOf(list.argument, list.table, refusal.key());
        if (!holder.empty()) {
            throw std::invalid_argument(refusal.who() + ": " + keyWords(holder, refusal.key()) + " " +
                                        refusal.requirement());
        }
    }
    // Not a key of these lists: an argument, named as it is.
    throw std::invalid_argument(refusal.what());
}

}  // namespace zelk::r_bindings
