// The coordinate-descent path shared by both routes of enet_gaussian. A route
// only decides how a standardized column meets the residual, through its
// Columns type:
//   std::int64_t p() const;        columns
//   double m() const;              training size (rows, or the weight sum)
//   double xsq(j) const;           mean square of standardized column j
//   double dot(j);                 standardized column j . residual
//   double update(j, d, norm, reach);
//                                  residual -= d * standardized column j;
//                                  returns how far the residual moved at
//                                  most, rounding included
//   void flush();                  bring lazily kept state up to date; may
//                                  round each entry of the residual once
//   double rss() const;            (weighted) residual sum of squares
//   bool bounded() const;          whether dot_error and update's distance
//                                  hold (they need nonnegative weights)
//   double room() const;           rounding_room of its inner products
//   double dot_error(j, norm, reach) const;
//                                  how far dot(j) may lie from the exact
//                                  product of the column with the residual
// where norm is column j's length sqrt(m xsq(j)) and reach bounds the
// residual's length. flush() runs before screening, after every sweep and
// before recording, so dot() and rss() may rely on it there; before the
// first update rss() is that of the standardized y.
#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "utils/interrupt.h"
#include "utils/interrupt_pieces.h"

namespace zelk::ml_methods::model_selection::detail {

struct PathSettings {
    double alpha;
    bool strong_rules;
    std::int32_t max_iter;
    double tol;
    bool early_stop;
    // The working columns are X's divided by W = 2^column_exponent (W = 1
    // when standardized), so that they meet every threshold below in their
    // unit: a coefficient of theirs is W times one of X's, and the penalty
    // weighs it by t / W in its L1 part and t / W^2 in its L2 part, which
    // solves the same problem with the same digits.
    int column_exponent = 0;
};

struct PathOutcome {
    Eigen::MatrixXd path;  // p x L standardized coefficients
    Eigen::VectorXd dev_ratio;
    std::int32_t n_nonconverged = 0;
    std::int64_t solved = 0;
};

// Below this mean square a working column cannot move: it keeps coefficient
// 0. A standardized column has mean square 1, a constant one (divided by its
// own unit) its residue's square.
constexpr double kNegligibleColumn = 1e-12;
// Slack of the KKT check, so that rounding never reopens a level forever.
constexpr double kKktMargin = 1e-9;
// Below this, in units of y (times W on unstandardized columns), a
// generated grid has no anchor: y is constant or orthogonal to X.
constexpr double kSmallestAnchor = 1e-12;

inline bool usable_column(double xsq) { return xsq > kNegligibleColumn; }

// Relative rounding allowance for inner products of n terms and the few
// operations around them: a computed sum of n products lies within
// gamma_n = n u / (1 - n u) of the sum of their magnitudes (u = 2^-53, any
// order of summation), and 16 (n + 8) u stays above the handful of such
// terms a route adds up, for every n a fit can hold.
inline double rounding_room(std::int64_t n) {
    return 16.0 * (static_cast<double>(n) + 8.0) * (std::numeric_limits<double>::epsilon() / 2.0);
}

// Sweeps skip the inner product of a column at zero whose product with the
// residual provably stays inside the soft threshold: the column would not
// move, so the path is the same to the last bit, and on a path of few active
// columns most of a sweep's reads of X go.
//
// Let G_j be the exact product of standardized column j with the residual the
// route represents. The bound keeps, per column, an upper bound on |G_j| when
// its product was last computed: |computed| + the route's dot_error. Since
// then G_j moved by at most |column j| times the distance the residual
// travelled (Cauchy-Schwarz), and each update reports that distance with its
// own rounding. The computed product now is within dot_error of G_j. The
// travelled distance is a running sum, whose own rounding stays within
// 3 (moves + 1) u of its value; the column's length is known to rounding_room;
// and the comparison keeps 16 u below the threshold, so that the quotient by
// m and the soft threshold itself round to 0 as well. The residual's length
// (which the routes' errors scale with) is measured at every flush and grown
// by the distance travelled since.
class ZeroColumnBound {
public:
    ZeroColumnBound(std::int64_t p, double room, double residual_length)
        : known_(Eigen::VectorXd::Constant(p, std::numeric_limits<double>::infinity())),
          known_at_(Eigen::VectorXd::Zero(p)),
          room_(room),
          settled_(residual_length * (1.0 + room)) {}

    // A bound on the residual's length now.
    double reach() const { return settled_ + since(settled_at_); }

    // Whether |product of column j with the residual| <= limit for sure;
    // error is the route's dot_error in the current state.
    bool inside(std::int64_t j, double norm, double limit, double error) const {
        return known_(j) + norm * (1.0 + room_) * since(known_at_(j)) + error <= limit * kBelowLimit;
    }
    void record(std::int64_t j, double product, double error) {
        known_(j) = std::abs(product) * (1.0 + room_) + error;
        known_at_(j) = travelled_;
    }
    void moved(double distance) {
        travelled_ += distance;
        ++moves_;
    }
    // After a flush: it may have rounded each entry of the residual once,
    // and the residual's length, as computed, starts a fresh reach.
    void settle(double residual_length) {
        moved(room_ * reach());
        settled_ = residual_length * (1.0 + room_);
        settled_at_ = travelled_;
    }

private:
    static constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2.0;
    static constexpr double kBelowLimit = 1.0 - 16.0 * kUnit;
    double since(double then) const {
        return (travelled_ - then) * (1.0 + kUnit) + 3.0 * kUnit * static_cast<double>(moves_ + 1) * travelled_;
    }
    Eigen::VectorXd known_;
    Eigen::VectorXd known_at_;
    double room_;
    double settled_;
    double settled_at_ = 0.0;
    double travelled_ = 0.0;
    std::int64_t moves_ = 0;
};

// The work arrays of a fit are released on every exit, a throw included.
class OnExit {
public:
    explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
    ~OnExit() { action_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> action_;
};

inline Eigen::VectorXd sorted_descending(const Eigen::Ref<const Eigen::VectorXd>& grid) {
    Eigen::VectorXd sorted = grid;
    std::sort(sorted.data(), sorted.data() + sorted.size(), std::greater<double>());
    return sorted;
}

// Largest |c_j| over the columns j that `counts` admits; NaN when any of
// those is NaN, so that the anchor check refuses it; 0 without them.
template <class Counts>
double max_abs(const Eigen::VectorXd& c, Counts counts) {
    double top = 0.0;
    for (Eigen::Index j = 0; j < c.size(); ++j) {
        if (!counts(j)) continue;
        if (std::isnan(c(j))) return std::numeric_limits<double>::quiet_NaN();
        top = std::max(top, std::abs(c(j)));
    }
    return top;
}

inline double max_abs(const Eigen::VectorXd& c) {
    return max_abs(c, [](Eigen::Index) { return true; });
}

// Stops at the user's interrupt between two sweeps, with nothing of the path
// handed out.
template <class Columns>
PathOutcome run_path(Columns& cols, const Eigen::VectorXd& lambdas, double y_scale, const PathSettings& s) {
    const std::int64_t p = cols.p();
    const std::int64_t L = lambdas.size();
    const double m = cols.m();
    const double alpha = s.alpha;
    const bool screening = alpha != 0.0 && s.strong_rules;

    Eigen::VectorXd xsq(p);
    for (std::int64_t j = 0; j < p; ++j) xsq(j) = cols.xsq(j);
    auto usable = [&](std::int64_t j) { return usable_column(xsq(j)); };
    // Norms in the inner product of dot(): sqrt(m xsq_j).
    const Eigen::VectorXd norm = (m * xsq.array()).sqrt().matrix();
    ZeroColumnBound bound(p, cols.room(), std::sqrt(cols.rss()));
    const bool prune = cols.bounded() && alpha != 0.0;
    auto flush = [&] {
        cols.flush();
        if (prune) bound.settle(std::sqrt(cols.rss()));
    };

    // A sweep costs an inner product per working column and a flush, each
    // over about m rows.
    utils::interrupt::WorkCheckpoint interrupt;
    PathOutcome out;
    out.path.resize(p, L);
    utils::interrupt::setZero(out.path);
    out.dev_ratio = Eigen::VectorXd::Zero(L);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(p);
    std::vector<char> in_set(static_cast<std::size_t>(p), 0);
    std::vector<std::int64_t> working;

    // Inner products with the residual as it stands, kept between the KKT
    // check of one level and the screening of the next (the residual does
    // not move in between), which saves a pass over X per level.
    Eigen::VectorXd gradient(p);
    std::vector<std::uint64_t> gradient_at(static_cast<std::size_t>(p), std::numeric_limits<std::uint64_t>::max());
    std::uint64_t residual_version = 0;
    auto current_gradient = [&](std::int64_t j) {
        if (gradient_at[j] != residual_version) {
            gradient(j) = cols.dot(j);
            gradient_at[j] = residual_version;
        }
        return gradient(j);
    };

    auto collect_working = [&] {
        working.clear();
        for (std::int64_t j = 0; j < p; ++j)
            if (in_set[j]) working.push_back(j);
    };

    for (std::int64_t k = 0; k < L; ++k) {
        const double t = lambdas(k) / y_scale;
        const double t_prev = k > 0 ? lambdas(k - 1) / y_scale : t;
        const double a1 = std::ldexp(alpha * t, -s.column_exponent);
        const double a2 = std::ldexp((1.0 - alpha) * t, -2 * s.column_exponent);

        if (screening) {
            flush();
            const double strong = std::ldexp(alpha * (2.0 * t - t_prev), -s.column_exponent);
            for (std::int64_t j = 0; j < p; ++j)
                in_set[j] = usable(j) && (b(j) != 0.0 || std::abs(current_gradient(j)) / m >= strong);
        } else {
            for (std::int64_t j = 0; j < p; ++j) in_set[j] = usable(j);
        }
        collect_working();

        // One run of sweeps over the working set; counts itself when it
        // ends without convergence.
        auto sweep_run = [&] {
            if (s.max_iter <= 0) {
                ++out.n_nonconverged;
                return;
            }
            for (std::int32_t it = 0; it < s.max_iter; ++it) {
                double d_max = 0.0;
                for (const std::int64_t j : working) {
                    const double error = prune ? cols.dot_error(j, norm(j), bound.reach()) : 0.0;
                    if (prune && b(j) == 0.0 && bound.inside(j, norm(j), a1 * m, error)) continue;
                    const double product = cols.dot(j);
                    if (prune) bound.record(j, product, error);
                    double z = xsq(j) * b(j) + product / m;
                    if (alpha != 0.0) z = z > a1 ? z - a1 : (z < -a1 ? z + a1 : 0.0);
                    const double b_new = z / (xsq(j) + a2);
                    const double d = b_new - b(j);
                    if (d != 0.0) {
                        const double distance = cols.update(j, d, norm(j), bound.reach());
                        ++residual_version;
                        if (prune) bound.moved(distance);
                        b(j) = b_new;
                        d_max = std::max(d_max, std::abs(d) * std::sqrt(xsq(j)));
                    }
                }
                flush();
                interrupt.add(static_cast<double>(working.size() + 1) * m);
                if (s.tol > d_max) return;
            }
            ++out.n_nonconverged;
        };
        sweep_run();

        // The strong rule may have left out a column that the solution needs;
        // admit every violator and solve the level again.
        while (screening) {
            bool joined = false;
            for (std::int64_t j = 0; j < p; ++j) {
                if (in_set[j] || !usable(j)) continue;
                if (std::abs(current_gradient(j)) / m > a1 + kKktMargin) {
                    in_set[j] = 1;
                    joined = true;
                }
            }
            if (!joined) break;
            collect_working();
            sweep_run();
        }

        // The screening and the KKT checks read every column.
        interrupt.add(static_cast<double>(p) * m);
        out.path.col(k) = b;
        flush();
        const double dev = 1.0 - cols.rss() / m;
        out.dev_ratio(k) = dev;
        out.solved = k + 1;
        if (s.early_stop && k > 0 && (dev > 0.999 || 1e-5 * dev > dev - out.dev_ratio(k - 1))) break;
    }
    return out;
}

}  // namespace zelk::ml_methods::model_selection::detail
