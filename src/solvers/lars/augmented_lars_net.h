// AugmentedLarsNet: the common part of the data-augmentation nets. Such a net
// materialises its augmented problem as owned copies (X_aug, D_aug, y_aug),
// hands them to an inner LARS-family solver (a TLASSO_Solver, or a plain
// KAVRA_Solver with the option tenet_aug_use_lars) and reports the inner path
// with the coefficients divided by the augmentation scale m. It never claims,
// changes or keeps the caller's X, D and y.
//
// The base part of TSolver_Base holds no path of its own: after every step
// the inner solver's records (RSS, R^2, degrees of freedom, actions, sets,
// residual, step and dummy counts, connection, warnings) are copied into it,
// so the generic accessors read the inner path. Coefficient queries go to the
// inner solver.
//
// A net whose penalty rows are mostly zeros may keep its augmented D compact
// between steps (restsCompactBetweenSteps): its data rows and the entries of its penalty
// rows that are not +0, expanded again, bit for bit, when a step or a save
// needs it whole. A selection keeps one net per experiment alive between
// steps, and the penalty block of each is (p + d) x d. Nets whose augmented D
// have the same shape and penalty rows may share a SpareAugmentedD: a resting
// net leaves its whole buffer there, and the next net to wake or be built
// takes it and writes only its own data rows, so such nets stepped one after
// the other hold one whole buffer between them rather than one each.
//
// A derived net builds the copies (its augmentation) and its inner solver in
// its constructor, says how many penalty rows its copies carry, and writes its
// saved state with serializeCommon, which ends with the inner solver as
// cereal's polymorphic pointer: 0x40000000 for an exact KAVRA_Solver, else the
// registered TLASSO_Solver name on its first use.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// Whole augmented D buffers handed on between nets of equal shape and penalty
// rows. Safe for nets that rest and wake concurrently.
class SpareAugmentedD {
public:
    // Moves a buffer of rows x cols into target when one is there.
    bool take(Eigen::MatrixXd& target, Eigen::Index rows, Eigen::Index cols);
    void give(Eigen::MatrixXd&& buffer);

private:
    std::mutex mutex_;
    std::vector<Eigen::MatrixXd> buffers_;
};

class AugmentedLarsNet : public TSolver_Base {
public:
    // A move keeps the copies' storage, so the views and the inner solver
    // stay valid.
    AugmentedLarsNet(AugmentedLarsNet&&) = default;
    ~AugmentedLarsNet() override;

    // Own tolerance or thread budget, then the inner solver's; the tie engine
    // that breaks this net's ties is the inner solver's.
    void setTolerance(double tolerance) override;
    void setTieSeed(unsigned seed) override;
    void setNumThreads(int n) override;

    // The inner solver's step, then its records are copied; a net that rests
    // compact expands its augmented D first and compacts it again after.
    void executeStep(std::size_t T_stop, bool early_stop) override;

    // The inner coefficients divided by m; the inner intercept unchanged.
    Eigen::VectorXd getBeta(int step) const override;
    double getIntercept(int step) const override;
    SparseBetaPath getBetaPathSparse() const override;

    // The base's estimate plus the augmented copies, their views and the
    // inner solver; a shared augmented X counts in every net that reads it.
    // Never throws.
    std::size_t memoryBytes() const override;

    // Checks X and D against the saved dimensions (the base's messages); the
    // net keeps working on its own copies, so nothing else is attached.
    void reconnect(MatrixMap& X, MatrixMap& D) override;
    // The augmented response less its penalty rows.
    std::size_t savedRows() const override;

    void clearWarnings() override;

    // Stores and prints the warning that the exchangeable-tie settings just
    // written do not reach the inner solver, which breaks this net's ties.
    void warnTieSettingsUnused();

    double lambda2() const { return lambda2_; }
    bool usesLarsInner() const { return use_lars_inner_; }
    const KAVRA_Solver* inner() const { return inner_.get(); }
    const Eigen::MatrixXd& augmentedX() const { return shared_X_aug_ ? *shared_X_aug_ : X_aug_; }
    // Whether the augmented X is one that other nets read as well.
    bool sharesAugmentedX() const { return shared_X_aug_ != nullptr; }
    // The augmented D whole: a copy, expanded from the compact form while the
    // net rests.
    Eigen::MatrixXd augmentedD() const;
    bool restsCompact() const { return resting_; }

protected:
    AugmentedLarsNet();

    // Steps 2 to 4 of every construction: tolerance, inner kind, thread
    // budget (refused below 1), the flags, p, d and n_eff from n rows, and
    // lambda2, refused in the owner's name outside kRidgeWeights. The tie settings are never used here (the inner solver
    // runs without the rule), but a NaN among them is refused first, as every
    // other solver refuses it.
    void initialise(const SolverOptions& options, std::size_t n, std::size_t p, std::size_t d,
                    const std::string& owner);

    // Refuses, before anything is allocated, copies of rows x (p + d) doubles
    // that overflow (checked_mul under the class name) or exceed the physical
    // memory, naming the bytes and the remedy (the net that forms no copies).
    void requireBufferMemory(std::size_t rows) const;

    // The end of every construction: without augmentation the copies are
    // plain copies of X, D and y; then the views, the inner solver (which
    // preprocesses the copies itself only without augmentation), the flag
    // warning and the first synchronisation.
    void startInner(const MatrixMap& X, const MatrixMap& D, const VectorMap& y, bool augmented,
                    const SolverOptions& options);

    // Views over the current copies, replacing the old ones.
    void buildMaps();

    // The inner solver over the copies, replacing any previous one: a
    // KAVRA_Solver with use_lars_inner_, else a TLASSO_Solver, with the given
    // preprocessing, verbosity, scaling, tie seed and threads, tol = eps_ and
    // every other option at a fixed value.
    void buildInnerSolver(bool normalize, bool intercept, bool precentered, bool verbose,
                          ScalingMode scaling_mode, std::int64_t tie_seed, int n_threads);

    // Copies the inner solver's records; nothing without an inner solver.
    void syncDiagnosticsFromInner();

    // With lambda2 > 0 and normalize or intercept set, stores and prints that
    // the flags have no effect on the augmented copies. A net that centres and
    // scales its copies itself has nothing to say.
    virtual void warnIfFlagsIgnored();

    // The saved state: lambda2, the net's own fields (own_fields(archive)),
    // eps, the inner kind, p, d, the dummy start, n_eff, the four flags, the
    // copies and the inner solver. Reading rebuilds the views, reconnects the
    // inner solver to them and copies its records; validateLoaded and then
    // check_loaded run before that, on the state as read.
    template <class Archive, class OwnFields, class Check>
    void serializeCommon(Archive& archive, OwnFields&& own_fields, Check&& check_loaded);

    // The checks every augmented state must pass: lambda2, the copies' shapes
    // from p, d, the penalty rows and the flags, n_eff, and an inner solver of
    // the named kind over the same p and d.
    void validateLoaded() const;

    // The dimension check of a static load: X and D only serve to compare p
    // and d ("<label>::load: X/D dimensions do not match serialized state.").
    void requireSavedDimensions(const MatrixMap& X, const MatrixMap& D) const;

    // The augmented X in use: the shared one when set, else the own copy.
    Eigen::MatrixXd& augmentedXStorage() { return shared_X_aug_ ? *shared_X_aug_ : X_aug_; }

    double lambda2_ = 0.0;
    double aug_scale_ = 1.0;
    Eigen::MatrixXd X_aug_;
    // Set instead of X_aug_ when the net reads an augmented X that other nets
    // hold too; nobody writes it once built, since an augmented inner solver
    // neither centres nor scales its data.
    std::shared_ptr<Eigen::MatrixXd> shared_X_aug_;
    Eigen::MatrixXd D_aug_;
    Eigen::VectorXd y_aug_;
    std::unique_ptr<MatrixMap> X_aug_map_;
    std::unique_ptr<MatrixMap> D_aug_map_;
    std::unique_ptr<VectorMap> y_aug_map_;
    std::unique_ptr<KAVRA_Solver> inner_;
    bool use_lars_inner_ = false;
    // Whether the augmented D may rest compact between steps; only nets with
    // penalty rows ever do.
    virtual bool restsCompactBetweenSteps() const { return false; }
    // Set by a derived net whose penalty rows of D equal those of every other
    // net of the same spares.
    std::shared_ptr<SpareAugmentedD> spare_d_;

    // Takes a spare whole D of the given shape into D_aug_, whose data rows
    // the caller then writes; false when there is none.
    bool takeSpareD(Eigen::Index rows, Eigen::Index cols);

private:
    // The augmented D of a net that rests compact, kept from its first rest
    // on. While it rests, D_aug_ is empty and the inner solver's view of D is
    // stale: only a step reads it, and a step expands D_aug_ and points the
    // view at it first.
    struct CompactD {
        Eigen::Index rows = 0;
        Eigen::MatrixXd data_rows;
        std::vector<Eigen::Index> penalty_at;  // column-major index in the penalty rows
        std::vector<double> penalty_values;
    };
    void rest();
    void wake();
    Eigen::MatrixXd expanded(const CompactD& compact) const;
    std::optional<CompactD> compact_d_;
    bool resting_ = false;

    // The natively penalised net that follows the same path without copies.
    std::string directNetName() const;

protected:
    // Warnings of this net itself, kept apart from the inner solver's, which
    // every synchronisation copies again.
    std::vector<std::string> own_warnings_;
};

template <class Archive, class OwnFields, class Check>
void AugmentedLarsNet::serializeCommon(Archive& archive, OwnFields&& own_fields,
                                       Check&& check_loaded) {
    if constexpr (Archive::is_loading::value) {
        // Reading into a used net: its inner solver views the copies about to
        // be replaced, and one that preprocessed them writes back when it goes.
        inner_.reset();
        // A loaded net owns its copy, whether or not the saved one was shared.
        shared_X_aug_.reset();
        compact_d_.reset();
        resting_ = false;
        // Spares of other nets need not carry this state's penalty rows.
        spare_d_.reset();
    }
    using solver_archive::counted;
    archive(lambda2_);
    own_fields(archive);
    archive(eps_, counted(use_lars_inner_, "the inner kind flag"), p_, d_, dummy_start_, n_eff_);
    archive(counted(normalize_, "the normalize flag"), counted(intercept_, "the intercept flag"),
            counted(precentered_, "the precentered flag"), counted(verbose_, "the verbose flag"));
    if constexpr (Archive::is_loading::value) {
        archive(counted(augmentedXStorage(), "the augmented X"), counted(D_aug_, "the augmented D"),
                counted(y_aug_, "the augmented y"));
    } else {
        Eigen::MatrixXd whole;
        if (resting_) whole = expanded(*compact_d_);
        archive(counted(augmentedXStorage(), "the augmented X"), counted(resting_ ? whole : D_aug_, "the augmented D"),
                counted(y_aug_, "the augmented y"));
    }
    if constexpr (Archive::is_loading::value) {
        solver_archive::requirePointerTo(cereal::detail::binding_name<TLASSO_Solver>::name());
    }
    archive(inner_);
    if constexpr (Archive::is_loading::value) {
        validateLoaded();
        check_loaded();
        buildMaps();
        if (inner_) {
            inner_->reconnect(*X_aug_map_, *D_aug_map_);
            own_warnings_.clear();
            warnIfFlagsIgnored();
            syncDiagnosticsFromInner();
        }
    }
}

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
