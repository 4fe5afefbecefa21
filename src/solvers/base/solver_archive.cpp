// The base section of a saved solver state and the file handling of saveImpl
// and loadImpl.
#include "solvers/base/solver_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "utils/file_creation.h"
#include "utils/memory_mapped_matrix.h"

namespace zelk::tsolvers::ad {

namespace solver_archive {

void failSavedState(const std::string& label, const std::string& what) {
    throw utils::InvalidFile(label + "::load: invalid saved state: " + what + ".", what);
}

// Reached from the load of a Counted flag, which knows its field but not the solver, so this
// message has no solver label, unlike those of failSavedState.
void failFlagByte(const char* field, unsigned value) {
    const std::string holds = "holds the byte " + std::to_string(value) + " where a flag (0 or 1) belongs";
    throw utils::InvalidFile(std::string("Invalid saved state: ") + field + " " + holds + ".",
                             utils::bounded_read::archiveFault(holds, 1));
}

// Looks ahead without consuming: each peek starts again at the identifier, so the length is found
// at offset 4 and the name at offset 12, and the archive afterwards reads the same bytes itself.
// Where a peek fails, the function returns and leaves the error to that read.
void requirePointerTo(const char* name) {
    namespace bounded_read = utils::bounded_read;
    // A pointer starts with a u32 identifier: 0 for an empty pointer, the
    // second-highest bit for an object of the declared class, the highest for
    // a class whose name follows as a u64 length and its bytes; any other
    // value refers to a name given earlier, and this archive gives none.
    unsigned char head[12];
    bool big_endian = false;
    if (!bounded_read::peekArchive(head, 4, big_endian)) return;
    // Assembles a number from the most significant byte down, whatever the order on file: the
    // little-endian bytes 01 00 00 80 are taken from the last to the first and give 0x80000001.
    const auto number = [&](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t byte = big_endian ? at + k : at + width - 1 - k;
            value = (value << 8) | head[byte];
        }
        return value;
    };
    const std::uint64_t id = number(0, 4);
    if (id == 0 || (id & 0x40000000u) != 0) return;
    const bounded_read::ArchiveFieldScope scope("the inner solver's class name");
    const auto refuse = [&](const std::string& what) {
        throw bounded_read::ArchiveFault("Trying to load an unregistered polymorphic type: " + what + ".",
                                         bounded_read::archiveFault(what));
    };
    // An identifier of 5 has neither high bit set and is refused here; 0x80000001 goes on to the
    // name check.
    if ((id & 0x80000000u) == 0) refuse("refers to a class named nowhere before it");
    if (!bounded_read::peekArchive(head, sizeof head, big_endian)) return;
    const std::uint64_t length = number(4, 8);
    // Has to come before the string is sized: length is any 64-bit number from the file, and a
    // huge one would ask for that much memory or wrap when the 12 head bytes are added.
    bounded_read::requireArchiveBytes(length, 1);
    std::string bytes(static_cast<std::size_t>(sizeof head + length), '\0');
    // A name that runs past the end is left to the archive's short read.
    if (!bounded_read::peekArchive(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), big_endian)) return;
    // Compares everything after the 12 head bytes, so the length must match too: a name that
    // merely begins with the registered one is refused.
    if (bytes.compare(sizeof head, std::string::npos, name) != 0) {
        refuse("is not the name of a solver class that a saved state holds");
    }
}

void requireSavedState(bool ok, const std::string& label, const std::string& what) {
    if (!ok) failSavedState(label, what);
}

// An index equal to columns is already refused, and with columns = 0 only an empty list passes.
// requireDisjointSets uses the indices as array positions unchecked, so this has to run on a list
// first.
void requireIndicesBelow(const std::vector<std::size_t>& indices, std::size_t columns,
                         const std::string& label, const std::string& name) {
    for (const std::size_t j : indices) {
        if (j >= columns) {
            failSavedState(label, name + " holds column " + std::to_string(j) +
                                      ", not below p + d = " + std::to_string(columns));
        }
    }
}

// Truncating a file that a live matrix maps would take that mapping's pages
// away, and its next read past the new end would end the process.
std::ofstream openForSave(const std::string& path, const std::string& label) {
    utils::memmap::requireNotMappedHere(path, label + "::save", "; overwriting it would take that mapping's pages away");
    // Opening a stream need not set errno on every failure; clearing it keeps an error left by
    // some earlier call from being reported as the reason.
    errno = 0;
    // Binary mode keeps bytes that look like line ends from being translated on platforms that do
    // so, and u8path takes the path as UTF-8. The truncation happens at this line, so the old
    // content is gone even if the save fails later.
    std::ofstream stream(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) {
        const std::string fault = utils::files::creationFault(path, errno);
        throw utils::InvalidFile(label + "::save: Cannot open '" + path + "': " + fault + ".", fault);
    }
    return stream;
}

void finishSave(std::ofstream& stream, const std::string& path, const std::string& label) {
    // Closing writes out what is still buffered, which is where a full disk may first show.
    // close() does not clear an earlier failure, so the one test below also covers writes that
    // failed while the archive was being produced.
    stream.close();
    if (stream.fail()) {
        throw std::runtime_error(label + "::save: writing '" + path +
                                 "' failed when the file was flushed and closed; the saved state "
                                 "is incomplete (is the disk full?).");
    }
}

utils::bounded_read::OpenedFile openForLoad(const std::string& path, const std::string& label) {
    return utils::bounded_read::openRegularFile(path, label + "::load: Cannot open '" + path + "'",
                                                label + "::load");
}

void requireByteOrderByte(std::istream& stream, const std::string& path,
                          const std::string& caller) {
    const auto first = stream.peek();
    // Peeking at an empty stream sets its end-of-file state; clearing that lets the later reads
    // run. An empty file therefore passes this check, and the reader that follows meets the
    // missing bytes.
    stream.clear();
    if (first != 0 && first != 1 && first != std::char_traits<char>::eof()) {
        throw utils::InvalidFile(
            caller + ": '" + path + "' is not a saved solver state (its first byte is no byte-order mark).",
            "it is not a saved solver state: its first byte is " + std::to_string(first) +
                ", not a byte-order mark (0 or 1)");
    }
}

void requireFullyRead(const utils::bounded_read::ReadBudget& budget, const std::string& path,
                      const std::string& label) {
    // Only a surplus can show up here, because a file that ends too early has already failed
    // inside the archive in readBounded.
    if (budget.bytesLeft() != 0) {
        throw utils::InvalidFile(
            label + "::load: '" + path +
                "' holds more data than a saved state of this solver class; it was written by another "
                "solver class.",
            "it holds " + utils::bounded_read::byteCount(budget.bytesLeft()) + " after the end of a saved " +
                label + " state: it was saved from another kind of solver");
    }
}

}  // namespace solver_archive

namespace {

using solver_archive::failSavedState;
using solver_archive::requireIndicesBelow;
using solver_archive::requireSavedState;

constexpr std::size_t kEngineWords = std::mt19937::state_size;  // 624

// The engine as text: its 624 state words, each followed by a space, then its
// position in the state array.
std::string engineText(const std::mt19937& engine) {
    std::ostringstream text;
    // A global locale with digit grouping would put separators inside the numbers, and
    // engineFromText would refuse them as characters that are no digits.
    text.imbue(std::locale::classic());
    text << engine;
    return text.str();
}

// Reads the engine back from its text after checking that the text is exactly
// 624 words below 2^32 and a position of at most 624, separated by white
// space: the standard reader would accept out-of-range numbers, and a position
// beyond the state array would make the engine read outside it.
std::mt19937 engineFromText(const std::string& text, const std::string& label) {
    // A fixed set of characters, independent of the locale and defined for negative char values,
    // which std::isspace is not.
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t count = 0;
    std::uint64_t last = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        const std::size_t start = i;
        // The loop stops as soon as value exceeds 2^32 - 1, so value is at most 4294967295 * 10 +
        // 9 and cannot overflow 64 bits however many digits follow. For 4294967296 the last digit
        // takes it from 429496729 past the limit.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
               value <= std::numeric_limits<std::uint32_t>::max()) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            ++i;
        }
        // Tested before the character check, because the loop may have stopped in the middle of a
        // long number, and its next digit would otherwise be reported as a character that is no
        // digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            failSavedState(label, "the tie engine holds a number above 2^32 - 1");
        }
        // i == start means the token begins with something other than a digit, such as a minus
        // sign; the second half catches a digit run that goes straight into another character, as
        // in 12x.
        if (i == start || (i < text.size() && !isSpace(text[i]))) {
            failSavedState(label, "the tie engine text holds a character that is no digit");
        }
        ++count;
        last = value;
    }
    requireSavedState(
        count == kEngineWords + 1, label,
        "the tie engine text holds " + std::to_string(count) + " numbers instead of 625");
    // After the loop, last is the final number, the position. 624 itself is allowed: it is one
    // past the last word, where the engine regenerates its state before the next draw.
    requireSavedState(
        last <= kEngineWords, label,
        "the tie engine position " + std::to_string(last) + " is beyond its 624 state words");
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::mt19937 engine;
    in >> engine;
    requireSavedState(!in.fail(), label, "the tie engine text could not be read");
    return engine;
}

// The three index sets hold distinct columns, none in two sets.
void requireDisjointSets(const std::vector<const std::vector<std::size_t>*>& sets,
                         const std::vector<std::string>& names, std::size_t columns,
                         const std::string& label) {
    // owner[j] is 0 while column j is unclaimed and s + 1 once set s lists it. With column 2 in
    // the first and third sets, owner[2] is 1 when the third is walked, and the message names
    // both. A column repeated within one set is caught the same way. Columns in no set are
    // accepted.
    std::vector<unsigned char> owner(columns, 0);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (const std::size_t j : *sets[s]) {
            if (owner[j] != 0) {
                failSavedState(label, "column " + std::to_string(j) + " is listed in the " +
                                          names[owner[j] - 1u] + " and again in the " + names[s]);
            }
            owner[j] = static_cast<unsigned char>(s + 1);
        }
    }
}

void requireLength(Eigen::Index length, std::size_t expected, const std::string& label,
                   const std::string& name) {
    requireSavedState(static_cast<std::size_t>(length) == expected, label,
                      name + " has " + std::to_string(length) + " entries instead of " +
                          std::to_string(expected));
}

void requireEmptyOr(Eigen::Index length, std::size_t expected, const std::string& label,
                    const std::string& name) {
    requireSavedState(length == 0 || static_cast<std::size_t>(length) == expected, label,
                      name + " has " + std::to_string(length) + " entries instead of 0 or " +
                          std::to_string(expected));
}

}  // namespace

// Ties the factor to the active set: one row and one column per active column for a solver that
// keeps a factor, no elements for one that does not. It reads active_set_ and R_ as they stand, so
// both must be loaded before it is called.
void TSolver_Base::requireFactorShape() const {
    const std::string label = solverTypeToString();
    const std::string factor_shape =
        "the factor is " + std::to_string(R_.rows()) + " x " + std::to_string(R_.cols());
    if (keepsFactor()) {
        requireSavedState(
            R_.rows() == R_.cols() && static_cast<std::size_t>(R_.rows()) == active_set_.size(),
            label, factor_shape + " for " + std::to_string(active_set_.size()) + " active columns");
    } else {
        requireSavedState(R_.size() == 0, label, factor_shape + ", but this solver keeps none");
    }
}

// One function for both directions, so the member list cannot differ between saving and loading.
// On loading, all members are read first and checked afterwards, so a throw leaves the object
// partly filled; readImpl reads into a local solver that is then discarded.
template <class Archive>
void TSolver_Base::serialize(Archive& archive) {
    constexpr bool loading = Archive::is_loading::value;
    std::string engine;
    // The mode travels as a plain integer so that a code from a file can be checked before it
    // becomes a ScalingMode; the tie engine likewise travels as text.
    auto scaling = static_cast<std::int32_t>(scaling_mode_);
    if constexpr (!loading) engine = engineText(tie_rng_);

    using solver_archive::counted;
    // The archive stores values without names, so their position alone identifies them:
    // reordering, adding or removing a member makes existing files unreadable or misread.
    archive(num_steps_, max_steps_, counted(beta_path_, "the beta path"),
            counted(running_beta_idx_, "the running coefficient indices"),
            counted(running_beta_val_, "the running coefficient values"),
            counted(actions_, "the actions"), counted(rss_path_, "the RSS path"),
            counted(r2_path_, "the R^2 path"), counted(dof_path_, "the degrees of freedom"),
            counted(active_set_, "the active set"), counted(inactive_set_, "the inactive set"),
            counted(dropped_, "the dropped list"), max_active_, num_additions_,
            counted(inactive_dirty_, "the inactive-set flag"),
            counted(R_, "the factor R"), R_size_, counted(y_, "the response y"),
            counted(residual_, "the residual"), counted(correlations_, "the correlations"));
    archive(counted(normalize_, "the normalize flag"), counted(intercept_, "the intercept flag"),
            counted(precentered_, "the precentered flag"), counted(verbose_, "the verbose flag"),
            scaling, counted(X_means_, "the X means"),
            counted(X_scales_, "the X scales"), counted(D_means_, "the D means"),
            counted(D_scales_, "the D scales"), y_mean_, n_eff_, eps_,
            counted(engine, "the tie engine text"), counted(warnings_, "the warnings"), d_,
            count_active_dummies_, p_, dummy_start_,
            counted(dummies_per_step_, "the dummies per step"));

    if constexpr (loading) {
        const std::string label = solverTypeToString();
        // Has to precede the sum below: with d = 5 and p three below the largest size_t, p + d
        // would wrap to 1, and the range checks would run against that.
        requireSavedState(p_ <= std::numeric_limits<std::size_t>::max() - d_, label,
                          "p + d overflows");
        const std::size_t columns = p_ + d_;
        const auto n = static_cast<std::size_t>(y_.size());
        requireSavedState(n >= 1, label, "the response has no entries");
        // Keeps the expected residual length from wrapping in the same way; the residual has one
        // entry per observation and one per penalty row.
        requireSavedState(penaltyRows() <= std::numeric_limits<std::size_t>::max() - n, label,
                          "n plus the penalty rows overflows");
        requireLength(residual_.size(), n + penaltyRows(), label, "the residual");
        // Checked before anything is sized by p + d: the correlations record
        // was read whole, so p + d is backed by the file's own bytes.
        requireLength(correlations_.size(), columns, label, "the correlation vector");
        // Column numbers run over [X | D]: 0 to p - 1 lie in X, p to p + d - 1 in D.
        requireSavedState(dummy_start_ == p_, label, "the dummy start index differs from p");
        requireSavedState(n_eff_ <= n, label, "the effective sample size exceeds n");
        requireSavedState(count_active_dummies_ <= d_, label,
                          "more active dummies than dummy columns");
        requireSavedState(scaling == 0 || scaling == 1, label,
                          "scaling mode code " + std::to_string(scaling) + " is neither 0 nor 1");

        // The range checks come first because requireDisjointSets indexes an array of p + d bytes
        // with these values.
        requireIndicesBelow(active_set_, columns, label, "the active set");
        requireIndicesBelow(inactive_set_, columns, label, "the inactive set");
        requireIndicesBelow(dropped_, columns, label, "the dropped list");
        requireDisjointSets({&active_set_, &inactive_set_, &dropped_},
                            {"active set", "inactive set", "dropped list"}, columns, label);
        // When defersFactorCheck() is true, nothing in this function has compared R_ with the
        // active set.
        if (!defersFactorCheck()) requireFactorShape();
        requireSavedState(R_size_ >= 0, label, "the factor size is negative");

        requireSavedState(running_beta_idx_.size() == running_beta_val_.size(), label,
                          "the running coefficients have unequal index and value counts");
        requireIndicesBelow(running_beta_idx_, columns, label, "the running coefficient list");
        // A single set is passed to find repeats: running_beta_pos_ holds one position per column,
        // so a second entry for a column would hide the first.
        requireDisjointSets({&running_beta_idx_}, {"running coefficient list"}, columns, label);
        for (std::size_t s = 0; s < beta_path_.size(); ++s) {
            const SparseBetaStep& step = beta_path_[s];
            if (step.indices.size() != step.values.size()) {
                failSavedState(label, "path step " + std::to_string(s) +
                                          " has unequal index and value counts");
            }
            requireIndicesBelow(step.indices, columns, label, "path step " + std::to_string(s));
        }
        const std::size_t steps = beta_path_.size();
        // These records are parallel to the beta path, entry s of each belonging to step s, so one
        // differing length would misalign or overrun them.
        requireSavedState(rss_path_.size() == steps && r2_path_.size() == steps &&
                              dof_path_.size() == steps && dummies_per_step_.size() == steps,
                          label, "the per-step records do not have one entry per path step");
        for (const auto& entries : actions_) {
            for (const std::int32_t code : entries) {
                // A positive code c names column c - 1 and a negative one column -c - 1: 3 and -3
                // both give 2. With 5 columns, 5 and -5 pass as column 4, while 6 is refused.
                // Widening to 64 bits first keeps the arithmetic in range for every code.
                const std::int64_t j = code > 0 ? std::int64_t{code} - 1 : ~std::int64_t{code};
                if (code == 0 || static_cast<std::uint64_t>(j) >= columns) {
                    failSavedState(label, "action entry " + std::to_string(code) +
                                              " names no column of [X | D]");
                }
            }
        }
        // No entries is legal here: preprocessMatStatistics sizes the means only when centring and
        // the scales only when scaling.
        requireEmptyOr(X_means_.size(), p_, label, "the X means");
        requireEmptyOr(X_scales_.size(), p_, label, "the X scales");
        requireEmptyOr(D_means_.size(), d_, label, "the D means");
        requireEmptyOr(D_scales_.size(), d_, label, "the D scales");

        tie_rng_ = engineFromText(engine, label);
        // The cast relies on the earlier check that the code is 0 or 1.
        scaling_mode_ = static_cast<ScalingMode>(scaling);
        // The position lookup is not in the file and is rebuilt from the index list; columns 7 and
        // 2 in that order give 7 -> 0 and 2 -> 1. Clearing first drops any entries the object held
        // before loading.
        running_beta_pos_.clear();
        running_beta_pos_.reserve(running_beta_idx_.size());
        for (std::size_t i = 0; i < running_beta_idx_.size(); ++i) {
            running_beta_pos_[running_beta_idx_[i]] = i;
        }
    }
}

// The template body is visible in this source file only, so other files can link against just
// these two archive types; the header declares the same pair extern, and a further archive type
// needs a line in both places.
template void TSolver_Base::serialize(cereal::PortableBinaryOutputArchive&);
template void TSolver_Base::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad
