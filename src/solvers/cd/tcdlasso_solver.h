// TCDLASSO_Solver: the coordinate-descent T-solver. Instead of following the
// LARS homotopy it solves
//
//     minimise over beta:  1/2 ||y - [X | D] beta||^2 + lambda ||beta||_1 + 1/2 beta^T Q beta
//
// at a decreasing sequence of penalty levels by warm-started cyclic coordinate
// descent, and records the solution reached at each kept level as one path
// step. Q (P x P, P = p + d) is never formed: it is described by the penalty
// kind and reached only through the penalty hooks below, so the derived nets
// (ridge weights, groups, sparse Tikhonov matrices) change the hooks and
// nothing else. With Q = 0 the problem is the lasso.
//
// The coordinate-descent state (coefficients, squared norms, x_j^T y, the
// penalty diagonal and the Gram cache) is built lazily by the first
// ensureCdState(), so construction costs one pass over the data for the
// starting correlations only. The working set is the base's active set; after
// every solve it holds exactly the columns with a non-zero coefficient.
//
// While the working set is small the engine works on a cache of Gram rows and
// cached correlations and lets the residual go stale; executeStep always hands
// back an exact residual.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "solvers/base/solver_archive.h"
#include "solvers/base/solver_labels.h"
#include "solvers/base/tsolver_base.h"
#include "solvers/cd/dual_projection_ball.h"
#include "solvers/cd/low_rank_newton.h"
#include "solvers/cd/shared_gram_columns.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

// The quadratic penalty of a coordinate-descent solver. The two group kinds
// need the hooks of the group-informed subclass; the base refuses them.
enum class CdPenaltyKind : std::int32_t {
    NONE = 0,             // the lasso
    RIDGE_WEIGHTS = 1,    // diag(lambda2 w) on the real block, lambda2 kappa I on the dummies
    TIKHONOV_MATRIX = 2,  // lambda2 K on the real block, lambda2 kappa I on the dummies
    GROUP = 3,
    GROUP_CENTERING = 4,
};

class TCDLASSO_Solver : public TSolver_Base {
public:
    using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int32_t>;

    // A penalty level at which the support and the signs of the exact
    // solution are proven; support ascends and support, signs and beta have
    // the same length.
    struct CertifiedPoint {
        double lambda = 0.0;
        std::vector<std::size_t> support;
        std::vector<std::int32_t> signs;  // +1 for a positive coefficient, else -1
        std::vector<double> beta;
        std::size_t num_dummies = 0;  // support entries >= p with a non-zero coefficient
        double gap = 0.0;             // duality gap at certification
        double kkt = 0.0;             // largest KKT violation at certification, >= 0
        double rss = 0.0;
        bool at_lambda_max = false;  // the analytic start point with empty support
    };

    // The linear piece of the path through a certified point on support S with
    // signs s, G = X_S^T X_S + Q_SS: moving down by t the coefficients are
    // a + t b and the scores z0 + t z1 (up by t: a - t b, z0 - t z1).
    struct Continuation {
        bool valid = false;
        bool down = true;
        double lambda = 0.0;  // the anchor's level
        bool has_event = false;
        double step = std::numeric_limits<double>::max();  // distance to the first knot
        std::vector<std::size_t> event_cols;
        std::vector<std::int32_t> event_kinds;  // -1 leaves the support, +1 enters
        std::vector<std::int32_t> event_signs;
        Eigen::VectorXd beta_at_anchor;   // a = G^-1 (X_S^T y - lambda s)
        Eigen::VectorXd beta_slope;       // b = G^-1 s
        Eigen::VectorXd score_at_anchor;  // z0 over all P columns, 0 where excluded
        Eigen::VectorXd score_slope;      // z1 over all P columns
    };

    // What certifyBracket found between two certified points.
    enum class BracketStatus : std::int32_t {
        NO_KNOT = 0,         // same support and signs, and no knot in between
        NO_DUMMY_ENTRY = 1,  // no inactive dummy can reach the boundary in between
        LOCALIZED = 2,       // a single knot, pinned to the resolution at knot_lambda
        UNDECIDED = 3,       // split the bracket between lower_knot and upper_knot
    };
    struct BracketVerdict {
        BracketStatus status = BracketStatus::UNDECIDED;
        double knot_lambda = 0.0;
        double upper_knot = 0.0;  // first knot below the upper point (0: not computed)
        double lower_knot = 0.0;  // first knot above the lower point (0: not computed)
        bool differs = false;     // the two points differ in support or signs
    };

    // Connected solver of the given type over the caller's X (n x p), D (n x d)
    // and y. With normalize or intercept set, X and D are claimed and centred
    // and scaled in place until restore() or destruction. Refused settings of
    // the options are warnings (the defaults stay); the base's errors for bad
    // dimensions, thread counts and claimed buffers propagate.
    TCDLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options,
                    SolverTypeCdBased type);
    TCDLASSO_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options);

    // Empty, unconnected solver of the given type, the state a load fills.
    explicit TCDLASSO_Solver(SolverTypeCdBased type);
    TCDLASSO_Solver();

    TCDLASSO_Solver(TCDLASSO_Solver&&) = default;
    ~TCDLASSO_Solver() override;

    // T_stop = 0 or early_stop false: the full-path grid, grid_size_ geometric
    // levels from the current level down to grid_ratio_ * lambda_max (each
    // recorded as a step; a later call continues from the current level and
    // stops at the floor). Otherwise the path runs until T_stop dummies are
    // active, one step per rise of the dummy count: by the certified
    // localisation by default (each step at the knot where the count rises,
    // with the solution just below it and that solution's duality gap and
    // KKT violation; an uncertifiable level hands the rest of the path to
    // the legacy driver for good), by the legacy one when the option asks
    // for it; at level 0 nothing can enter and nothing is recorded.
    // When the data hold a non-finite value the call warns once and records
    // nothing.
    void executeStep(std::size_t T_stop, bool early_stop) override;
    std::string solverTypeToString() const override;
    std::size_t memoryBytes() const override;

    // Writes the solver to a portable binary file; load reads one back and
    // attaches it to X and D, which must be in the state the saved solver
    // worked on (used as they are: no claim, no preprocessing). Either way the
    // next step rebuilds the coordinate-descent state from the kept iterate.
    void save(const std::string& path) const override;
    static TCDLASSO_Solver load(const std::string& path, MatrixMap& X, MatrixMap& D);

    // Base section, then the class section. Reading validates the state
    // before the object can be used and refuses a file of another type.
    template <class Archive>
    void serialize(Archive& archive);

    // Builds the coordinate-descent state unless it is built already.
    virtual void ensureCdState();

    // Runtime settings: a refused value keeps the current one with a warning.
    void setLambdaRelTol(double tolerance);                           // (0, 1)
    void setCdTolerances(double certify, double probe);               // both > 0
    void setFullPathGrid(std::uint64_t levels, double ratio);         // > 1, (0, 1)

    // Knobs the solver dispatch writes after construction, unchecked.
    void setGramCap(std::size_t columns) { gram_cap_ = columns; }
    void setMaxSweeps(std::size_t sweeps) { max_sweeps_ = sweeps; }
    void setLocalizationMode(std::int32_t mode) { localization_mode_ = mode; }

    // Largest KKT violation of the current iterate at lambda (lambda <= 0 or
    // NaN: the current level): |x_j^T r - (Q beta)_j - lambda sign(beta_j)| on
    // the support, |x_j^T r - (Q beta)_j| - lambda elsewhere, never below 0.
    // Builds the CD state first; throws when the solver is not connected.
    double getKktViolation(double lambda);

    std::int32_t getSweepCapHits() const { return sweep_cap_hits_; }
    // Solves that ended because their KKT violation stopped shrinking above
    // the tolerance, with sweeps to spare, since construction (not saved; a
    // load leaves the count as it was).
    std::int32_t getStallHits() const { return stall_hits_; }
    // Newton steps taken since construction or load (not saved).
    std::int32_t newtonSteps() const { return newton_steps_; }
    const std::vector<double>& lambdaPath() const { return lambda_path_; }
    double lambdaMax() const { return lambda_max_; }
    double lambdaCurrent() const { return lambda_cur_; }
    double lambda2() const { return lambda2_; }
    std::int32_t localizationMode() const { return localization_mode_; }
    bool certifiedDegraded() const { return certified_degraded_; }
    const std::vector<double>& recordGaps() const { return record_gaps_; }
    const std::vector<double>& recordKkt() const { return record_kkt_; }
    // Per entry of the gap record, 1 where the step holds the coefficients of
    // the certified point that proved it, at that point's level below the
    // knot, with that point's gap and KKT violation: the solution just below
    // the knot could not be read from the point's piece (a singular support,
    // or a sign that flips on the way up), or the exact path around the
    // entry could not be followed and proven (closeEntry). 0 for every
    // other step, those of the legacy driver included.
    const std::vector<std::uint8_t>& recordProvingPoint() const { return record_proving_point_; }
    double lambdaRelTol() const { return lambda_rel_tol_; }
    double tolCertify() const { return tol_certify_; }
    double tolProbe() const { return tol_probe_; }
    std::size_t gramCap() const { return gram_cap_; }
    std::size_t maxSweeps() const { return max_sweeps_; }
    std::size_t gridSize() const { return grid_size_; }
    double gridRatio() const { return grid_ratio_; }
    std::int32_t numSolves() const { return num_solves_; }
    std::int32_t totalSweeps() const { return total_sweeps_; }
    std::int32_t fullKktChecks() const { return full_kkt_checks_; }
    std::int32_t candidateKktChecks() const { return candidate_kkt_checks_; }
    std::uint64_t numRemovals() const { return removals_; }
    std::int32_t certifyCalls() const { return certify_calls_; }
    std::int32_t certifyFailures() const { return certify_failures_; }
    std::int32_t continuationsComputed() const { return continuations_computed_; }
    std::int32_t bisections() const { return bisections_; }
    std::int32_t knotsLocalized() const { return knots_localized_; }
    std::int32_t bracketsNoKnot() const { return brackets_no_knot_; }
    std::int32_t bracketsScreened() const { return brackets_screened_; }
    // Full KKT passes that skipped the columns their bounds settled (not saved).
    std::int32_t screenedKktPasses() const { return screened_kkt_passes_; }
    SolverTypeCdBased solverType() const { return cd_type_; }

protected:
    bool keepsFactor() const override { return false; }
    std::optional<SparseBetaStep> coefficientsBeyondLastStep() const override { return beyond_last_; }
    // A team only for a region of at least 4e6 element operations: the
    // solver's regions come between sweeps, milliseconds apart, and smaller
    // ones cost more in a team than on one thread.
    int teamFor(double work) const override;
    // Whether Q is not zero: a penalty kind other than the lasso's and lambda2 > 0.
    bool quadraticPenalty() const { return penalty_kind_ != CdPenaltyKind::NONE && lambda2_ > 0.0; }
    // Whether a saved state of this class may hold the penalty kind.
    virtual bool usesPenaltyKind(CdPenaltyKind kind) const { return kind == CdPenaltyKind::NONE; }

    // ---- Penalty hooks: every use of Q goes through these ----
    // Fills penalty_diag_ with Q_jj, checking the configuration's shapes.
    virtual void configurePenaltyDiag();
    // penalty_grad_ += delta Q[:, j], the state of beta + delta e_j.
    virtual void penaltyRankUpdate(std::size_t j, double delta);
    virtual double penaltyGradient(std::size_t j) const;  // (Q beta)_j
    virtual double penaltyPair(std::size_t i, std::size_t j) const;  // Q_ij
    // H(a, b) += Q_{S_a S_b} for every a, b of the support S (b <= a only,
    // where lower), each entry added once and equal to penaltyPair's, so H
    // comes out exactly as pair by pair. The kinds penaltyEntries reads
    // sparsely go through it; another kind goes pair by pair.
    virtual void penaltyBlock(const std::vector<std::size_t>& S, Eigen::MatrixXd& H, bool lower) const;
    // add(a, b, Q_{S_a S_b}) once for each stored entry of the penalty block
    // of S (b <= a only, where lower), a stored zero among them. The base
    // reads its own kinds from the diagonal and K's sparse columns, in time
    // linear in the stored entries; another kind from the dense block, pair
    // by pair, its non-zero entries only.
    using PenaltyEntrySink = std::function<void(Eigen::Index, Eigen::Index, double)>;
    virtual void penaltyEntries(const std::vector<std::size_t>& S, bool lower, const PenaltyEntrySink& add) const;
    // out = sum_k v_k Q[:, S_k], resized to P.
    virtual void penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                               Eigen::VectorXd& out) const;
    // out[a] += (sum_k v_k Q[:, S_k])_{S_a} for every place a of S: the
    // penalty's share of a product with H over the support, as penaltyMatVec
    // gives it, where a kind can spare the pass over all P columns.
    virtual void addPenaltyOnSupport(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                     Eigen::VectorXd& out) const;
    virtual void zeroPenaltyState();  // the state of beta = 0
    // Per column j, a bound on the rounding of penaltyGradient(j) against
    // (Q beta)_j, resized to P. penalty_reach is sum_k |beta_k| sqrt(Q_kk)
    // over the working set; the base allows for Q beta summed afresh
    // (rebuildPenaltyState) the rounding of terms up to sqrt(Q_jj Q_kk)
    // |beta_k| each, which holds for any positive semi-definite Q.
    virtual void penaltyRoundings(double penalty_reach, Eigen::VectorXd& out) const;
    // mu >= 0 with Q >= mu I on the columns that are not excluded (0 when no
    // bound is known); reads the built CD state.
    virtual double strongConvexityMu() const;

    // ---- The engine at one penalty level ----
    // Warm-started cyclic coordinate descent at lambda on the working set,
    // grown by KKT passes over the candidates (every column when null) until
    // none violates; returns the sweeps performed. Leaves A pruned to the
    // non-zero coefficients with exact correlations; in Gram mode the residual
    // may be left stale. last_solve_capped_ tells whether it ended on the
    // sweep budget instead of converging.
    // The solve ends on a KKT bound: once no column enters, every score on
    // the working set is within tol * lambda of its value at the optimum
    // (|s_j - lambda sign(beta_j)|, or |s_j| - lambda at zero); columns
    // outside stay below (1 + kkt_slack_) lambda. Sweeps whose test passes
    // short of that go on at a proportionally smaller change with the Newton
    // step engaged; two such rounds that do not halve the violation end the
    // solve, rounding holding it there (a tol below what the arithmetic can
    // reach at the level's scale), and so does the sweep budget spent in
    // those rounds (a problem too ill conditioned for the sweeps to get
    // further), which does not count as a capped solve unless a column
    // entered in its last pass.
    // A solve under a quadratic penalty takes the Newton step
    // (newtonStepOnSigns) every newton_period_ unconverged sweeps, or, where
    // the step takes the low-rank route, every n / 2 of them (at least one):
    // a sweep costs about 2 n per column there and the step about n^2. A lasso
    // solve takes it, every five sweeps, once its sweeps
    // contract too slowly for the test to be reached in less work than a
    // step on the kept factor (near a support of n columns plain sweeps need
    // thousands of passes); a lasso solve that still spends its budget takes
    // it then, with a second budget of max_sweeps_ sweeps. A budget below
    // newton_period_ leaves the lasso's sweeps without the step.
    // With strong given (and candidates null), the KKT passes first run over
    // strong, and only once none of it enters over every column.
    std::int32_t solveAtLambda(double lambda, double tol,
                               const std::vector<std::size_t>* candidates,
                               const std::vector<std::size_t>* strong = nullptr);
    // Exact minimisation over coordinate j given g = x_j^T r; returns the
    // change of beta_j (0 when nothing changed).
    double coordinateUpdate(std::size_t j, double g, double lambda);
    // The change delta of coordinate j as the sweeps' convergence test weighs
    // it: the step the data alone would take for the same violation,
    // |delta| (x_j^T x_j + Q_jj) / x_j^T x_j. A penalty diagonal that dwarfs
    // x_j^T x_j shrinks every step by that factor, so the bare change would
    // pass the test far from the solution (|delta| without a penalty). The
    // weight is held to weight_cap (>= 1).
    double weightedChange(std::size_t j, double delta, double weight_cap) const;
    // The Newton step of the current signs (cd_newton.cpp), taken by a solve
    // with a quadratic penalty and by a lasso solve whose sweeps stall
    // (newton_engaged_): moves the non-zero
    // coefficients towards the minimiser of the objective with those signs
    // held, (X_S^T X_S + Q_SS) beta_S = X_S^T y - lambda s, solved exactly
    // by the low-rank route on supports far wider than the rows
    // (lowRankSystem), by a factorisation of that matrix on supports of at
    // most newton_direct_limit_ columns, or by the kept factor where its
    // columns include the support, else by preconditioned conjugate
    // gradients. An
    // exact step follows the faces of the signs' orthant: towards the
    // minimiser, up to where coefficients reach zero, then on with those
    // held at zero towards the minimiser of that face, as long as the
    // objective falls. An inexact one follows the projected arc,
    // coefficients that would cross zero stopping there, halved until it
    // lowers the objective and at the last cut at the first zero. Sweeps alone crawl
    // along the directions a strong coupling penalty leaves nearly free (a
    // column against its dummy copies, a group's mean); this step covers
    // them at once. tol is the solve's sweep tolerance. Returns whether the
    // iterate moved (it then has a lower objective).
    bool newtonStepOnSigns(double lambda, double tol);
    // The support of the Newton step: the working set's non-zero
    // coefficients, in its order; false where one of them is not finite.
    bool newtonSupport(std::vector<std::size_t>& S) const;
    // The unconverged sweeps between two Newton steps of a quadratic penalty.
    std::size_t netNewtonPeriod() const;
    // The matrix H = X_S^T X_S + Q_SS of one Newton step, gathered once for
    // all the products the step takes: H itself when the step factorises it,
    // else the data part in one contiguous block (X_S, n x k, in residual
    // mode; X_S^T X_S from the Gram rows in Gram mode), whose products run on
    // the solver's thread budget.
    struct NewtonSystem {
        std::vector<std::size_t> support;
        bool factorised = false;
        Eigen::MatrixXd hessian;     // H, when factorised
        Eigen::MatrixXd data;        // X_S or X_S^T X_S, when not
        bool data_is_gram = false;
        int threads = 1;             // team of a product with data
        Eigen::VectorXd curvature;   // x_j^T x_j + Q_jj, the sweeps' divisors
        Eigen::VectorXd data_norms;  // x_j^T x_j (1 where it is 0)
    };
    // columns: the data part as X_S whatever the mode, never factorised.
    void buildNewtonSystem(const std::vector<std::size_t>& S, NewtonSystem& system, bool columns = false) const;
    // The low-rank route of the systems over a support of a quadratic
    // penalty that outgrows the rows (cd_low_rank.cpp): the Newton steps,
    // the certification's curvature and the continuation's piece take it;
    // empty where the support is not wide enough or the penalty does not
    // fall apart into small blocks. The last answers, empty or not, are kept
    // for the same supports until forgetLowRankSystem, which every state
    // build calls first (the data and the penalty hold still in between) and
    // every step when it ends (a selection's solvers hold no system between
    // their steps).
    std::shared_ptr<const LowRankNewton> lowRankSystem(const std::vector<std::size_t>& S) const;
    void forgetLowRankSystem() const;
    // out = H v over the whole support.
    void newtonProduct(const NewtonSystem& system, const Eigen::VectorXd& v,
                       Eigen::VectorXd& out) const;
    // The conjugate-gradient approximation of H_FF^-1 b on the support
    // positions F (ascending), run until each coordinate's weighted change
    // falls to a thousandth of its start or well below tol, the residual
    // stalls or newton_iterations_ run out. Preconditioned by the kept factor
    // where it covers the columns (the sweeps' divisors elsewhere).
    Eigen::VectorXd conjugateGradientStep(const NewtonSystem& system,
                                          const std::vector<Eigen::Index>& F,
                                          const Eigen::VectorXd& b, double tol);
    // Carries the kept factor onto the system's support (trackNewtonFactor)
    // while few of its columns moved, drops it once more did, and factorises
    // H of the system's support into it when the last conjugate gradients
    // ran long, unless a fresh factor of that support failed last time.
    void refreshNewtonFactor(const NewtonSystem& system);
    // Brings the kept factor onto the support S of the system, column by
    // column: a column that left is deleted (a rank-one update of the factor
    // below it), one that entered appended (one product with the system's
    // gathered data and one triangular solve), each in O(k^2) beyond the
    // product, where a fresh factor of a support near n columns costs
    // O(n k^2); the lasso's Newton steps then cost a few products. An
    // entering column whose pivot vanishes (H numerically singular with it)
    // is left out. False, with no factor kept, when S outgrows
    // newton_factor_limit_.
    bool trackNewtonFactor(const NewtonSystem& system);
    // r = y - sum over the support of beta_j x_j; clears residual_stale_.
    void refreshResidualCd();
    // The Gram slot of column j, caching it first when needed (no cap check).
    std::size_t gramEnter(std::size_t j);
    // The support outgrew the cache: the sweeps work on the residual until
    // the next state build, and the cache, which nothing reads until that
    // build empties it, is dropped, so that the solve states kept across
    // every step do not copy it. The caller makes the residual exact.
    void leaveGramMode();
    // penalty_grad_ recomputed from the support.
    void rebuildPenaltyState();
    // Working-set dummies with a non-zero (or NaN) coefficient.
    std::size_t countActiveDummiesCd() const;

    // Records the current iterate as the next path step at level lambda: its
    // support changes as actions, the coefficients, RSS, R^2, dummy count and
    // degrees of freedom. The callers check the step limit.
    void recordCrossingStep(double lambda);

    // ---- The legacy localisation of the dummy entries ----
    // Walks the level down by predicted probes and bisects every bracket in
    // which the dummy count rises, recording one step at the lower end of
    // each; ends at T_stop dummies, the solve budget, max_active working-set
    // columns, the step limit or level 0 (with an information line). A solve
    // that spends its sweep budget is repeated from where it ended before
    // its iterate is read; the path ends there, with a warning and the last
    // accepted level kept, once the repeats on an unchanged support stop
    // halving its KKT violation or the solve budget runs out.
    void executeStepLegacy(std::size_t T_stop, std::int32_t solve_budget_end,
                           std::size_t max_active);
    // The predicted level of the next dummy entry: the largest inactive dummy
    // score, or the secant through the previous prediction when it meets the
    // level line below the current level. Updates the prediction memory.
    double predictNextCrossing();
    // The crossing predicted from the largest inactive dummy score m at
    // level: m, or the secant through the previous prediction where it meets
    // the level line below level. Stores (level, m) as the previous prediction.
    double secantCrossing(double m, double level);
    // The working set and the usable columns whose score reaches 0.9 lambda,
    // ascending.
    void collectCandidates(double lambda, std::vector<std::size_t>& out) const;
    // The same for the columns whose score reaches threshold (the scores
    // the last KKT passes left).
    void collectCandidatesFrom(double threshold, std::vector<std::size_t>& out) const;
    // Whether new_support holds all of old_support and, beyond it, dummies only.
    bool supportOnlyDummyGrowth(const std::vector<std::size_t>& old_support,
                                const std::vector<std::size_t>& new_support) const;
    // Pads the gap and KKT records with -1 up to the step count.
    void padUncertifiedRecords();
    class SolveStateGuard;
    // Warns, marks the solver degraded and runs the legacy driver from the
    // ledger top for the rest of the path; until the legacy driver starts,
    // the certified driver's cut_short puts back what a cut leaves.
    void fallBackToLegacy(std::size_t T_stop, std::int32_t solve_budget_end, std::size_t max_active,
                          SolveStateGuard& cut_short);

    // ---- Certified points (cd_certify.cpp) ----
    // Duality gap of the current iterate at lambda against the rescaled
    // residual; dual_infeasibility gets the largest |score|.
    double currentGap(double lambda, double& dual_infeasibility);
    // The duality gap at lambda of the iterate whose scores on the working
    // set are scores (in its order) and whose largest |score| is s_max; the
    // residual must be exact.
    double gapFromScores(double lambda, const Eigen::VectorXd& scores, double s_max) const;
    // Solves at lambda with tightening tolerances until the support and signs
    // are proven by the gap-safe test and the coefficient radius; fills out
    // and moves the current level to lambda only on success.
    bool certifyPoint(double lambda, CertifiedPoint& out);
    // Column norm of the gap-safe tests (with the penalty diagonal for the
    // matrix and group kinds).
    double outTestCoefficient(std::size_t j) const;
    double dataGram(std::size_t i, std::size_t j) const;  // x_i^T x_j
    // H = X_S^T X_S + Q_SS on the support S, symmetric: the lower triangle
    // from dataGram and penaltyBlock, mirrored.
    void supportHessian(const std::vector<std::size_t>& S, Eigen::MatrixXd& H) const;
    // The smallest eigenvalue of the uncertain columns' Hessian, or -1 (no
    // bound) unless the eigenvalue computation reported success and the
    // Hessian is safely positive definite.
    static double smallestCurvature(Eigen::ComputationInfo info, const Eigen::VectorXd& eigenvalues);
    // sqrt(2 gap / smallestCurvature), or -1 where that is -1.
    static double eigenvalueRadius(Eigen::ComputationInfo info, const Eigen::VectorXd& eigenvalues,
                                   double gap);
    // The curvature above which the scores prove the support and signs of
    // the iterate at lambda, given that every optimum vanishes outside the
    // uncertain columns U and that the problem restricted to U has that
    // curvature: with g the smallest subgradient of the problem restricted
    // to the support (each entry with an allowance for the rounding of its
    // score), every support coefficient exceeds g / l and every other column
    // of U stays below the level by its outTestCoefficient times
    // g / sqrt(l). Infinite where no curvature suffices. Needs exact
    // correlations of U and Q beta freshly summed (rebuildPenaltyState).
    double subgradientCurvatureDemand(double lambda, const std::vector<std::size_t>& uncertain);
    // Whether every eigenvalue of the uncertain columns' Hessian
    // X_U^T X_U + Q_UU provably exceeds level (a Cholesky factorisation of
    // it shifted by level and its rounding succeeds).
    bool curvatureExceeds(const std::vector<std::size_t>& uncertain, double level) const;

    // ---- Bounds on the correlations (cd_correlation_bounds.cpp) ----
    // Keeps a full pass's products [X | D]^T r and its residual r as the
    // reference of the bounds |x_j^T r_now - c_j| <= ||x_j|| ||r_now - r||.
    void keepCorrelationReference(const Eigen::VectorXd& products);
    void dropCorrelationReference();
    // The relative rounding allowed for a product over the n rows: any order
    // of summing n products is off by at most about n eps times the sum of
    // their magnitudes; the factor covers the other few roundings of a bound.
    double productRounding() const {
        return 8.0 * (static_cast<double>(residual_.size()) + 2.0) * std::numeric_limits<double>::epsilon();
    }
    // ||r_now - r|| plus the rounding of both products, for the current
    // residual, which must be exact; negative without a reference.
    double referenceSlack() const;
    // An upper bound on |x_j^T r_now - (Q beta)_j| from the reference.
    double referenceCeiling(std::size_t j, double slack) const;
    // Flags, for a full KKT pass at threshold, the columns outside the
    // working set (and outside the Gram cache in Gram mode) whose bound keeps
    // them at or below it; empty without a reference or when too few are
    // settled for the pass to be cheaper than a full product pass.
    std::vector<std::uint8_t> settledBelow(double threshold) const;
    // Starts reading the scores of the current (exact) residual: no
    // correlation is fresh yet, or, without a reference, all are refreshed.
    void beginScoreRefresh();
    // s_j = c_j - (Q beta)_j with c_j made exact first (once per refresh).
    double freshScore(std::size_t j);
    // |s_j| when c_j is fresh, else its bound from the reference.
    double scoreCeiling(std::size_t j) const;

    // ---- Continuations and brackets (cd_continuation.cpp) ----
    bool continuation(const CertifiedPoint& point, bool down, Continuation& out);
    // The same with the knots within resolution (a level) of the first taken
    // as one event instead of those within lambda_rel_tol_ of the level.
    bool continuation(const CertifiedPoint& point, bool down, Continuation& out, double resolution);
    // The part of a continuation that does not depend on its direction: the
    // coefficients and the scores of the piece (false: no piece).
    bool continuationPiece(const CertifiedPoint& point, Continuation& out);

    // ---- Kept Gram columns of small supports (cd_score_columns.cpp) ----
    // The most columns kept: n / 4, and at most 64 MiB of products.
    std::size_t scoreColumnCap() const;
    // Makes x_j^T x_a of every column j kept for each a of the support, which
    // must fit the cap; a full store first drops the columns outside it.
    void holdScoreColumns(const std::vector<std::size_t>& support);
    // The piece's scores x^T y - G_S beta - Q beta, at the anchor and as the
    // slope, from the kept columns; out holds the piece's coefficients.
    void scoresFromColumns(const std::vector<std::size_t>& support, const Eigen::VectorXd& qa,
                           const Eigen::VectorXd& qb, Continuation& out);
    // Forgets the kept columns (the data's products were made anew).
    void dropScoreColumns();

public:
    // Takes the columns it lacks from shared, and offers it those it
    // computes; shared must hold columns of this solver's [X | D] buffers
    // only. Null: the solver keeps its columns to itself.
    void shareScoreColumns(std::shared_ptr<SharedGramColumns> shared);

protected:

    // The knots of the piece held in out, in out's direction; makes it valid.
    void continuationEvents(const CertifiedPoint& point, Continuation& out, double resolution);
    // The same through the per-call cache (32 entries, oldest evicted).
    bool continuationCached(const CertifiedPoint& point, bool down, Continuation& out);
    // The ball of the dual points below upper's level, from the exact
    // coefficients of its piece (beta over its support; null at the top of
    // the path, where they are 0).
    std::optional<DualProjectionBall> dualBallBelow(const CertifiedPoint& upper, const Eigen::VectorXd* beta) const;
    // upper.lambda > lower.lambda; upper_down, when given, is a downward
    // continuation of upper the caller holds.
    BracketVerdict certifyBracket(const CertifiedPoint& upper, const CertifiedPoint& lower,
                                  const Continuation* upper_down);
    // Keeps frontier_ strictly decreasing; a point at a stored level replaces it.
    void frontierInsert(CertifiedPoint point);
    // Makes the point the iterate (and its level the current level).
    void loadIterate(const CertifiedPoint& point);
    // The iterate extrapolated along c by t from the point (the point itself
    // for t <= 0 or a continuation without a knot).
    void loadContinuation(const CertifiedPoint& point, const Continuation& c, double t);

    // ---- The certified localisation (cd_certified.cpp) ----
    void executeStepCertified(std::size_t T_stop, std::int32_t solve_budget_end,
                              std::size_t max_active);
    // Whether the path goes on below the top: its support holds fewer than
    // max_active columns, or a column leaves it at the first knot below.
    bool pathGoesOnFrom(const CertifiedPoint& top, std::size_t max_active);
    // Merges into lower the further knots within tau * knot_level below the knot.
    void closeBatch(CertifiedPoint& lower, double knot_level);

    // ---- The coefficients of a certified step (cd_knot_record.cpp) ----
    // Records the step of a dummy entry in a bracket closed between top and
    // lower, certified points on either side of it, at knot, the bracket's
    // first knot below the top: nothing when lower's dummy count is below
    // target. The knot is the entry's where lower's piece reaches up to it;
    // otherwise the exact path from top (entryOnPath) gives it. With merge,
    // closeBatch first merges the further knots within the resolution below
    // it into the step. Where lower's piece does not reach up to the step's
    // knots, a point proven on the piece below them takes lower's place
    // (certifyOnPiece), so that the step holds the solution just below them;
    // where neither the knot nor such a point can be had, the step keeps
    // lower's own coefficients and says so. lower ends as the point the path
    // goes on from. cut_short is released before anything is recorded.
    void closeEntry(const CertifiedPoint& top, CertifiedPoint& lower, double knot, std::size_t target,
                    std::size_t T_stop, bool merge, SolveStateGuard& cut_short);
    // Records the step of a dummy entry at knot, proven by lower, a certified
    // point below it. With knot_reached (lower's piece reaches up to the
    // step's knots): lower's support and signs, with the exact solution on
    // them just below the knot that ends lower's piece above it (the first
    // knot of the step when no other lies within the resolution below it),
    // and that solution's duality gap and KKT violation at its level; the
    // level follows from the knot alone, not from where the probes fell.
    // Otherwise, or where that solution cannot be read (loadBelowKnot),
    // lower's own coefficients, gap and KKT violation, flagged as such.
    // The iterate is lower's again afterwards, as the path goes on from it.
    // beyond is what the path ends on if it ends with this step
    // (solutionPastEntry).
    void recordKnotStep(const CertifiedPoint& lower, double knot,
                        std::optional<SparseBetaStep> beyond, bool knot_reached);
    // The first knot above point on its piece (infinite where the piece has
    // none); none where the piece is unknown.
    std::optional<double> knotAbove(const CertifiedPoint& point);
    // Whether point's piece reaches up to a knot of the step at knot: that
    // knot, or one within lambda_rel_tol_ times it below it.
    bool reachesKnot(const CertifiedPoint& point, double knot);
    // Where the exact path from top first brings the dummy count to target:
    // that knot; the last of the knots within lambda_rel_tol_ times it below
    // it across which the count stays at the target (the knots the step
    // merges; the knot itself when none); the piece below that last knot
    // (its support and signs, anchored just below it); and the next knot
    // below the piece (0: none).
    struct EntryOnPath {
        double knot;
        double last_knot;
        double next_knot;
        CertifiedPoint piece;
    };
    // The path from top (the start point included) followed knot by knot
    // down to the entry and across the knots it merges, none of them below
    // floor. None where a piece is unknown, where the count does not reach
    // the target above floor or where too many knots come first.
    std::optional<EntryOnPath> entryOnPath(const CertifiedPoint& top, std::size_t target, double floor);
    // Proves the support and signs of entry's piece midway between its last
    // knot and the higher of its next knot and lower's level, warm-started
    // on the piece; on success that point takes lower's place, and lower
    // goes back to the frontier.
    bool certifyOnPiece(const EntryOnPath& entry, CertifiedPoint& lower);
    // Where the least-angle step ends that takes the dummy count to below's
    // count or to T_stop, the lower, for an entry between above (the start
    // point has no piece) and below: walkPastEntry from above, or, where
    // that fails, from below.
    std::optional<SparseBetaStep> solutionPastEntry(const CertifiedPoint& above,
                                                    const CertifiedPoint& below, std::size_t T_stop);

    // ---- The exact path knot by knot (cd_path_walk.cpp) ----
    // The path followed from point (at or above the knot where the count
    // reaches target) knot by knot, each crossed from the piece above it,
    // until its support holds target dummies; then the exact solution at
    // the next knot (at level 0 when the piece reaches it first), over that
    // piece's support less the columns whose coefficient reaches 0 there.
    // None where a piece is unknown, or when no entry is met above floor.
    std::optional<SparseBetaStep> walkPastEntry(const CertifiedPoint& point, std::size_t target,
                                                double floor);
    // The piece below the knot at knot of from's piece down: from's support
    // less the columns that leave there, with those that enter, anchored
    // just below the knot (a piece reads its support, signs and level only).
    CertifiedPoint pieceBelowKnot(const CertifiedPoint& from, const Continuation& down, double knot) const;
    // The first piece below lambda_max: the columns whose |x_j^T y| reaches
    // it, with its signs.
    CertifiedPoint pieceBelowStart() const;
    // The iterate as a point at level, support ascending.
    CertifiedPoint iterateAt(double level) const;
    // Loads that solution as the iterate, with up the piece and level its
    // level; false, with lower itself loaded, where lower's piece is unknown
    // or its coefficients there do not keep lower's signs.
    bool loadBelowKnot(const CertifiedPoint& lower, double knot, Continuation& up, double& level);
    // The duality gap and the largest KKT violation of the iterate loaded
    // from the piece up at level, t above its anchor, from the piece's
    // scores there: the products of the data with the piece's residual,
    // made once for the whole piece, so that no pass over the data is
    // needed. The residual must be exact.
    void pieceGapAndKkt(const Continuation& up, double t, double level, double& gap,
                        double& kkt) const;
    // The predicted next dummy entry below level from the scores z, through
    // the shared prediction memory, which a recorded entry clears; no
    // further below level than twice the span of the secant.
    double predictNextCrossingFrom(const Eigen::VectorXd& z, double level);

    // The last num_solves_ value a step call may reach, clamped to the int32
    // range.
    std::int32_t solveBudgetEnd() const;
    // Working-set size at which the path ends: every usable column when the
    // penalty makes the problem strongly convex, else n_eff.
    std::size_t maxActiveForStep() const;

    // certifyPoint at level, then up to nudge_retries_ times 2 tau lower while
    // the level stays above floor and 0.
    bool certifyNudged(double level, double floor, CertifiedPoint& out);
    // The first probe below the level S of the top: the predicted crossing V
    // kept 2 tau below the next knot W (when W > 0).
    double probeBelow(double S, double V, double W) const;

    // Adds amount to a statistics counter, stopping at the int32 maximum.
    static void bumpCounter(std::int32_t& counter, std::int64_t amount);

    std::vector<double> lambda_path_;
    double lambda_max_ = 0.0;
    double lambda_cur_ = 0.0;
    CdPenaltyKind penalty_kind_ = CdPenaltyKind::NONE;
    double lambda2_ = 0.0;
    double kappa_dummy_ = 1.0;
    Eigen::VectorXd ridge_weights_;
    SparseMatrix tikhonov_K_;
    Eigen::VectorXd penalty_diag_;
    Eigen::VectorXd penalty_grad_;
    Eigen::VectorXd beta_cd_;
    Eigen::VectorXd col_sq_norms_;
    // Their square roots, which the bounds of every column's score scale by.
    Eigen::VectorXd col_norms_;
    std::vector<std::uint8_t> in_work_set_;
    std::vector<std::uint8_t> excluded_;
    bool residual_stale_ = false;
    Eigen::VectorXd xty_;
    std::vector<std::int64_t> gram_slot_;
    std::vector<std::size_t> gram_cols_;
    std::vector<Eigen::VectorXd> gram_rows_;
    Eigen::VectorXd gram_corr_;
    bool gram_mode_ = true;
    bool cd_state_ready_ = false;
    double prev_probe_lambda_ = -1.0;
    double prev_probe_score_ = -1.0;
    double lambda_rel_tol_ = 0.001;
    double crossing_safety_ = 0.995;
    double tol_certify_ = 1e-10;
    double tol_probe_ = 1e-8;
    double kkt_slack_ = 1e-7;
    std::size_t gram_cap_ = 400;
    std::size_t grid_size_ = 100;
    double grid_ratio_ = 0.001;
    std::int32_t max_solves_per_step_ = 100000;
    std::size_t max_sweeps_ = 2000;
    std::int32_t sweep_cap_hits_ = 0;
    std::int32_t stall_hits_ = 0;
    // Unconverged sweeps of one cycle between two Newton steps, the largest
    // support a step factorises, and the conjugate-gradient iterations a step
    // on a larger support may take.
    std::size_t newton_period_ = 10;
    std::size_t newton_direct_limit_ = 500;
    // A support of at least this many times the rows takes the low-rank
    // route (lowRankSystem): a solve there costs O(k n^2), a factorisation
    // O(k^3).
    std::size_t low_rank_share_ = 8;
    std::size_t newton_iterations_ = 400;
    std::int32_t newton_steps_ = 0;
    // Transient (not saved, dropped with the CD state): the Cholesky factor of
    // H on the support of an earlier Newton step. H depends on the support
    // alone, and once the support outgrows the rows the conjugate gradients
    // preconditioned by the sweeps' divisors barely progress (H is nearly
    // singular along the directions neither the data nor the penalty see);
    // the factor of a nearby support brings them to the minimiser in a few
    // iterations, and one factor serves the steps of several levels. The
    // steps carry it onto their own support (trackNewtonFactor), on which it
    // solves exactly; columns whose pivot vanished are left out.
    struct NewtonFactor {
        std::vector<std::int64_t> position;  // of each column in the factored support, else -1
        std::vector<std::size_t> order;      // the factored support, by position
        std::size_t columns = 0;             // 0: no factor
        // L with L L^T = H in the lower triangle of its leading columns x
        // columns block; the storage may be larger.
        Eigen::MatrixXd lower;
        std::size_t last_iterations = 0;  // of the last conjugate gradients
        // The support whose fresh factor failed last (H singular there), and
        // whether its data part came from the Gram rows: a factor built
        // again from the same numbers fails alike, so it is not tried again.
        std::vector<std::size_t> singular_support;
        bool singular_from_gram = false;
    };
    NewtonFactor newton_factor_;
    // The last supports lowRankSystem was asked for, the most recent first,
    // and their answers (null where the support takes another route): a
    // certification's solves step on the support and its proof reads the
    // uncertain columns, the same columns in another order or with a few
    // beside them, and the points of one knot meet both again and again.
    struct LowRankKept {
        std::vector<std::size_t> support;
        std::shared_ptr<const LowRankNewton> system;
    };
    mutable std::vector<LowRankKept> low_rank_kept_;
    // The largest support the kept factor may cover (its memory is 8 k^2 bytes).
    std::size_t newton_factor_limit_ = 3000;

    // ---- A step cut short (cd_solve_state.cpp) ----
    // The sums the penalty hooks keep of the coefficients, in the order they
    // were kept. A kept state serves the guards of a step one after another,
    // so a keep copies into the storage the last one left and allocates only
    // where the sums outgrow it.
    class KeptSums {
    public:
        void clear() noexcept { used_ = 0; }
        template <class Sums>
        void keep(const Sums& sums) {
            if (used_ == sums_.size()) sums_.emplace_back();
            sums_[used_++] = sums;
        }
        // The last sums kept and not yet taken back, to move from.
        Eigen::VectorXd& takeBack() noexcept { return sums_[--used_]; }

    private:
        std::vector<Eigen::VectorXd> sums_;
        std::size_t used_ = 0;
    };
    // What the solves of a step change and a later solve reads: the iterate
    // with its residual, correlations and penalty sums, the Gram cache, the
    // kept Newton factor, the reference of the correlation bounds, the level
    // and dummy count reached, the prediction memory, and the certified
    // driver's ledger, frontier and fallback. The statistics counters are not
    // part of it: they count the work that was done.
    struct SolveState {
        std::vector<std::size_t> active_set;
        std::vector<std::uint8_t> in_work_set;
        Eigen::VectorXd beta;
        Eigen::VectorXd residual;
        bool residual_stale = false;
        Eigen::VectorXd correlations;
        KeptSums penalty;
        std::vector<std::int64_t> gram_slot;
        std::vector<std::size_t> gram_cols;
        std::vector<Eigen::VectorXd> gram_rows;
        Eigen::VectorXd gram_corr;
        bool gram_mode = true;
        NewtonFactor newton_factor;
        Eigen::VectorXd corr_ref_products;
        Eigen::VectorXd corr_ref_residual;
        double corr_ref_norm = 0.0;
        std::vector<std::uint8_t> corr_fresh;
        double corr_slack = -1.0;
        double lambda_cur = 0.0;
        std::size_t count_active_dummies = 0;
        double prev_probe_lambda = -1.0;
        double prev_probe_score = -1.0;
        CertifiedPoint ledger_top;
        std::vector<CertifiedPoint> frontier;
        bool ledger_started = false;
        bool certified_degraded = false;
    };
    // Copies the solve state into state, in the storage state already has.
    void keepSolveState(SolveState& state) const;
    // Puts back a state that keepSolveState() took of this solver, moving
    // from it: nothing is allocated, so it cannot fail.
    void restoreSolveState(SolveState& state) noexcept;
    // Calls op(field of solver, its entry of state) for every field but the
    // penalty sums: the one list of what a state holds.
    template <class Solver, class Op>
    static void pairSolveState(Solver& solver, SolveState& state, Op op);
    // The sums the penalty hooks keep of the coefficients (penalty_grad_
    // here): keepPenaltyState keeps copies of them in kept, and
    // restorePenaltyState takes them back from its end, so a subclass keeps
    // its own after its base's and takes them back before.
    virtual void keepPenaltyState(KeptSums& kept) const;
    virtual void restorePenaltyState(KeptSums& kept) noexcept;

    // Transient (not saved): a step was cut short and its solve state put
    // back, up to the next step's start. The nets whose penalty sums are
    // summed afresh from the coefficients at every step, as a loaded solver's
    // are, keep the sums put back instead: the next step then repeats the cut
    // one from the bits an uncut call had there.
    bool resumes_cut_step_ = false;

    // Keeps the solve state of its construction and puts it back when an
    // exception (the user's interrupt, above all) leaves its scope before
    // release(): the solves of a step that is cut short, inside a sweep or
    // between them, leave the solver where that step began, and the next call
    // repeats the step from there as an uninterrupted solver takes it.
    class SolveStateGuard {
    public:
        explicit SolveStateGuard(TCDLASSO_Solver& solver);
        ~SolveStateGuard();
        SolveStateGuard(const SolveStateGuard&) = delete;
        SolveStateGuard& operator=(const SolveStateGuard&) = delete;
        // The step's work is the path's from here on: nothing is put back.
        void release() noexcept { armed_ = false; }

    private:
        TCDLASSO_Solver& solver_;
        SolveState kept_;
        int exceptions_;
        bool armed_ = true;
    };
    // Transient (not saved): the states the guards of the running step kept
    // and handed back, for the next guard to copy into. A step's guards
    // follow one another by the hundred, and each state holds the
    // coefficients, the correlations, the Gram cache and the ledger. Emptied
    // when the step ends, so that a solver between steps holds no copy.
    std::vector<SolveState> spare_states_;
    // Transient (not saved): the guards of the running step alive now.
    std::size_t live_solve_guards_ = 0;
    // Transient (not saved): the last solveAtLambda spent its sweep budget,
    // so its iterate is not a solution at that level.
    bool last_solve_capped_ = false;
    // Transient, per solve: whether its sweeps take the Newton step, and the
    // sweep count at which its budget is spent.
    bool newton_engaged_ = false;
    std::uint64_t sweep_limit_ = 0;
    // Transient (not saved): the kept Gram columns, the column of each, each
    // column's slot (-1: not kept), and the store shared with other solvers
    // over the same design, if any.
    std::vector<Eigen::VectorXd> score_columns_;
    std::vector<std::size_t> score_column_owner_;
    std::vector<std::int64_t> score_column_slot_;
    std::shared_ptr<SharedGramColumns> shared_score_columns_;
    // Transient (not saved): the reference of the correlation bounds (empty
    // until a full product pass, dropped with the CD state), the columns
    // whose correlation is exact since beginScoreRefresh and that refresh's
    // slack; screen_kkt_ lets the full KKT passes skip the settled columns
    // (set for the solves of a certification).
    Eigen::VectorXd corr_ref_products_;
    Eigen::VectorXd corr_ref_residual_;
    double corr_ref_norm_ = 0.0;
    std::vector<std::uint8_t> corr_fresh_;
    double corr_slack_ = -1.0;
    bool screen_kkt_ = false;
    std::int32_t screened_kkt_passes_ = 0;
    std::uint64_t removals_ = 0;
    std::int32_t num_solves_ = 0;
    std::int32_t full_kkt_checks_ = 0;
    std::int32_t candidate_kkt_checks_ = 0;
    std::int32_t total_sweeps_ = 0;
    std::int32_t localization_mode_ = 1;
    CertifiedPoint ledger_top_;
    std::vector<CertifiedPoint> frontier_;
    bool ledger_started_ = false;
    bool certified_degraded_ = false;
    std::vector<Continuation> continuation_cache_;
    std::size_t continuation_cache_cap_ = 32;
    std::size_t certify_attempts_ = 8;
    std::size_t nudge_retries_ = 8;
    std::size_t dense_support_cap_ = 400;
    std::int32_t certify_calls_ = 0;
    std::int32_t certify_failures_ = 0;
    std::int32_t brackets_no_knot_ = 0;
    std::int32_t brackets_screened_ = 0;
    std::int32_t knots_localized_ = 0;
    std::int32_t bisections_ = 0;
    std::int32_t continuations_computed_ = 0;
    std::vector<double> record_gaps_;
    std::vector<double> record_kkt_;
    std::vector<std::uint8_t> record_proving_point_;
    // What the path ends on beyond its last step, when a driver of dummy
    // entries recorded that step: the solution at the next knot below it
    // (coefficientsBeyondLastStep). Saved with the state.
    std::optional<SparseBetaStep> beyond_last_;
    SolverTypeCdBased cd_type_ = SolverTypeCdBased::TCDLASSO;

    // The warning of a state build that found a non-finite x_j^T x_j or
    // x_j^T y (or lambda_max): while set, executeStep records nothing.
    std::optional<std::string> data_fault_;
    bool data_fault_reported_ = false;

private:
    // The full-path grid of executeStep; it ends, unrecorded, at a level
    // whose solve spent the sweep budget.
    void runFullPathGrid(std::int32_t budget_end, std::size_t max_active);
    // x_j^T x_j and x_j^T y of every usable column (1 and 0 for excluded
    // ones), over a static partition of the columns.
    void computeColumnProducts();
    // The text of the non-finite data warning, or none when the data are finite.
    std::optional<std::string> findDataFault() const;
    // Gram mode on, the cache rebuilt for the working set (or Gram mode off
    // when the working set does not fit the cap).
    void resetGramCache();
    // x_j^T r of every cached column from x_j^T y and the cached rows.
    void recomputeGramCorrelations();

    // One cycle of sweeps over the working set; returns false when the sweep
    // budget ran out before the cycle converged.
    bool sweepGram(double lambda, double tol, std::int64_t& sweeps);
    bool sweepResidual(double lambda, double tol, std::int64_t& sweeps);
    // After the unconverged-th unconverged sweep of a cycle, the solve's
    // sweeps-th, whose largest change was excess times the test's bound:
    // false when the budget is spent; otherwise takes the Newton step where
    // it is due, engaging it for a lasso solve whose sweeps stall.
    // stall_mark is the cycle's excess at the start of its last period of
    // sweeps (-1 before the first), kept by the caller.
    bool continueSweeps(double lambda, double tol, std::int64_t sweeps,
                        std::size_t unconverged, double excess, double& stall_mark);
    // Whether the sweeps, at the contraction they showed over the last
    // period of sweeps (stall_mark the excess at its start), would cost
    // more to reach the test than a Newton step on the working set.
    bool sweepsOutlastNewton(double excess, double stall_mark, std::size_t period) const;
    // The largest KKT violation over the working set (exact correlations
    // needed: the cached ones in Gram mode, the residual's otherwise).
    // The reach of the rounding of the scores: ||y|| + ||r|| + sum |beta_j|
    // ||x_j|| and sum |beta_j| sqrt(Q_jj) over the working set.
    struct ScoreReach {
        double data;
        double penalty;
    };
    ScoreReach scoreReach() const;
    // What rounding can leave in the score of column j under that reach: a
    // product over the n rows of a residual summed from the support, less
    // (Q beta)_j, whose terms are at most sqrt(Q_jj Q_kk) |beta_k| for a
    // positive semi-definite Q.
    double scoreAllowance(std::size_t j, const ScoreReach& reach) const;
    // The same with the reach of the penalty's terms through column j given
    // as penalty_scale instead of through the reach.
    double roundingAllowance(std::size_t j, double data_reach, double penalty_scale) const;
    // The largest scoreAllowance over the working set: a solve whose
    // violation is within it has ended on what can be measured.
    double workingSetRounding() const;
    // Turns a lasso solve to Newton steps (once) with a whole sweep budget
    // after sweeps.
    void engageNewton(std::int64_t sweeps);
    double workingSetViolation(double lambda) const;
    // One KKT pass; returns whether a column entered the working set.
    bool kktPass(double lambda, const std::vector<std::size_t>* candidates);
    // A column over the level in a KKT pass: its place in the pass and its
    // excess over the threshold.
    struct Violator {
        std::size_t place;
        std::size_t column;
        double excess;
    };
    // Keeps, in the pass's order, the violators that enter in this pass.
    void admitStrongest(std::vector<Violator>& violators) const;
    // [X | D]^T v, one product per column.
    Eigen::VectorXd columnProducts(const Eigen::VectorXd& v) const;
    // A violating column joins the working set (and the Gram cache, while it
    // has room; otherwise Gram mode ends).
    void enterWorkingSet(std::size_t j);
    // Drops the zero coefficients from the working set, then sets c_j for the
    // members.
    void pruneWorkingSet();
    // The checks of a state just read; throws the base's load error.
    void validateClassSection(std::int32_t stored_type, std::uint64_t K_dimension,
                              const std::vector<std::int32_t>& K_rows,
                              const std::vector<std::int32_t>& K_cols,
                              const std::vector<double>& K_values) const;
    void validateCertifiedPoint(const CertifiedPoint& point, const std::string& name) const;
    void validateBeyondLast(bool has_beyond, const SparseBetaStep& beyond) const;
};

template <class Archive>
void serialize(Archive& archive, TCDLASSO_Solver::CertifiedPoint& point) {
    using solver_archive::counted;
    archive(point.lambda, counted(point.support, "a certified support"),
            counted(point.signs, "certified signs"), counted(point.beta, "certified coefficients"),
            point.num_dummies, point.gap, point.kkt, point.rss,
            counted(point.at_lambda_max, "a certified point's start flag"));
}

// The frontier is read with its count checked against the bytes left, at the
// least a point takes on file (its level, three empty lists, the dummy count,
// gap, KKT violation, RSS and the start flag), before it is sized.
template <class Archive>
void loadCounted(Archive& archive, std::vector<TCDLASSO_Solver::CertifiedPoint>& points) {
    constexpr std::uint64_t kLeastPointBytes = 4 * sizeof(double) + 4 * sizeof(std::uint64_t) + 1;
    solver_archive::loadCountedEach(archive, points, kLeastPointBytes);
}

extern template void TCDLASSO_Solver::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TCDLASSO_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
