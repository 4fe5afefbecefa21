#include "solvers/cd/low_rank_newton.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A block eigenvalue within this many units of rounding of the block's
// largest, per column, is a direction the penalty leaves free.
constexpr double kBlockRoundingUnits = 16.0;

// The bisections of the extreme eigenvalues stop once their brackets are
// this narrow, relative to their ends: the largest only scales the floor of
// the smallest, and the smallest, taken at the bracket's lower end, widens a
// proof's radius by at most half its share.
constexpr double kLargestShare = 1e-3;
constexpr double kSmallestShare = 1e-6;

// The part of the right side along the free directions that counts as one:
// below this share of the terms it is summed from, it is their rounding.
constexpr double kNullShare = 1e-10;

// The eigen-decompositions of the penalty's blocks by their entries, bit for
// bit: a folded or a banded penalty repeats a handful of blocks along the
// support, whose system is built afresh at nearly every Newton step. The
// decomposition depends on the entries alone, so a kept one is the one a
// fresh solve would give. Per thread, so that solvers on several threads
// share nothing; a penalty of many distinct blocks clears it now and then.
class BlockEigenCache {
public:
    struct Decomposition {
        Eigen::VectorXd values;
        Eigen::MatrixXd vectors;
        bool solved = false;
    };

    const Decomposition& of(const Eigen::MatrixXd& block) {
        std::vector<std::uint64_t> key(static_cast<std::size_t>(block.size()) + 1);
        key[0] = static_cast<std::uint64_t>(block.rows());
        std::memcpy(key.data() + 1, block.data(), sizeof(double) * static_cast<std::size_t>(block.size()));
        const auto found = kept_.find(key);
        if (found != kept_.end()) return found->second;
        if (kept_.size() >= kMostBlocks) kept_.clear();
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(block);
        Decomposition& made = kept_[std::move(key)];
        made.solved = eigen.info() == Eigen::Success;
        if (made.solved) {
            made.values = eigen.eigenvalues();
            made.vectors = eigen.eigenvectors();
        }
        return made;
    }

private:
    static constexpr std::size_t kMostBlocks = 256;
    struct Hash {
        std::size_t operator()(const std::vector<std::uint64_t>& key) const {
            std::uint64_t h = 0x9e3779b97f4a7c15ULL;
            for (const std::uint64_t word : key) h = (h ^ word) * 0x100000001b3ULL;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    std::unordered_map<std::vector<std::uint64_t>, Decomposition, Hash> kept_;
};

const BlockEigenCache::Decomposition& blockEigen(const Eigen::MatrixXd& block) {
    thread_local BlockEigenCache cache;
    return cache.of(block);
}

Eigen::Index findRoot(std::vector<Eigen::Index>& parent, Eigen::Index a) {
    while (parent[static_cast<std::size_t>(a)] != a) {
        parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
        a = parent[static_cast<std::size_t>(a)];
    }
    return a;
}

}  // namespace

std::optional<LowRankNewton> LowRankNewton::build(const std::vector<Entry>& entries, Eigen::MatrixXd X,
                                                  Eigen::Index max_block) {
    const Eigen::Index k = X.cols();
    std::vector<Eigen::Index> parent(static_cast<std::size_t>(k));
    std::iota(parent.begin(), parent.end(), Eigen::Index{0});
    for (const Entry& e : entries) {
        if (e.row < e.col || e.col < 0 || e.row >= k) return std::nullopt;
        const Eigen::Index ra = findRoot(parent, e.row);
        const Eigen::Index rb = findRoot(parent, e.col);
        if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    }
    LowRankNewton out;
    out.block_size_.reserve(static_cast<std::size_t>(k));
    out.block_.resize(static_cast<std::size_t>(k));
    out.place_.resize(static_cast<std::size_t>(k));
    std::vector<Eigen::Index> label(static_cast<std::size_t>(k), -1);
    for (Eigen::Index a = 0; a < k; ++a) {
        const auto root = static_cast<std::size_t>(findRoot(parent, a));
        if (label[root] < 0) {
            label[root] = static_cast<Eigen::Index>(out.block_size_.size());
            out.block_size_.push_back(0);
        }
        const auto b = static_cast<std::size_t>(label[root]);
        out.block_[static_cast<std::size_t>(a)] = label[root];
        out.place_[static_cast<std::size_t>(a)] = out.block_size_[b];
        if (++out.block_size_[b] > max_block) return std::nullopt;
    }
    out.block_offset_.resize(out.block_size_.size());
    std::size_t total = 0;
    for (std::size_t b = 0; b < out.block_size_.size(); ++b) {
        out.block_offset_[b] = total;
        total += static_cast<std::size_t>(out.block_size_[b] * out.block_size_[b]);
    }
    // Q's entries within each block, column-major, mirrored above the
    // diagonal.
    out.values_.assign(total, 0.0);
    const auto slot = [&](Eigen::Index a, Eigen::Index b) -> double& {
        const auto block = static_cast<std::size_t>(out.block_[static_cast<std::size_t>(a)]);
        return out.values_[out.block_offset_[block] +
                           static_cast<std::size_t>(out.place_[static_cast<std::size_t>(b)] * out.block_size_[block] +
                                                    out.place_[static_cast<std::size_t>(a)])];
    };
    for (const Entry& e : entries) {
        slot(e.row, e.col) += e.value;
        if (e.row != e.col) slot(e.col, e.row) += e.value;
    }
    out.trace_ = X.squaredNorm();
    for (Eigen::Index a = 0; a < k; ++a) {
        const double diagonal = slot(a, a);
        if (!(diagonal >= 0.0)) return std::nullopt;
        out.trace_ += diagonal;
    }
    out.X_ = std::move(X);
    // Positions take their places in a block in ascending order, so a face
    // that frees a whole block meets its places in this order too.
    out.block_basis_.assign(out.block_size_.size(), -1);
    std::vector<std::vector<Eigen::Index>> members;
    for (Eigen::Index a = 0; a < k; ++a) {
        const auto b = static_cast<std::size_t>(out.block_[static_cast<std::size_t>(a)]);
        if (out.block_size_[b] < 2) continue;
        if (out.block_basis_[b] < 0) {
            out.block_basis_[b] = static_cast<Eigen::Index>(members.size());
            members.emplace_back();
        }
        members[static_cast<std::size_t>(out.block_basis_[b])].push_back(a);
    }
    out.whole_blocks_.reserve(members.size());
    Eigen::MatrixXd Qb, Xb;
    for (const std::vector<Eigen::Index>& positions : members) {
        const auto size = static_cast<Eigen::Index>(positions.size());
        const auto b = static_cast<std::size_t>(out.block_[static_cast<std::size_t>(positions.front())]);
        Qb = Eigen::Map<const Eigen::MatrixXd>(out.values_.data() + out.block_offset_[b], size, size);
        Xb.resize(out.X_.rows(), size);
        for (Eigen::Index c = 0; c < size; ++c) Xb.col(c) = out.X_.col(positions[static_cast<std::size_t>(c)]);
        out.whole_blocks_.push_back(diagonalise(Qb, Xb));
    }
    return out;
}

LowRankNewton::Basis LowRankNewton::diagonalise(const Eigen::MatrixXd& Qb, const Eigen::MatrixXd& Xb) {
    Basis out;
    for (Eigen::Index b = 0; b < Qb.cols(); ++b) {
        out.largest_diagonal = std::max(out.largest_diagonal, Qb(b, b) + Xb.col(b).squaredNorm());
    }
    const BlockEigenCache::Decomposition& eigen = blockEigen(Qb);
    out.solved = eigen.solved;
    if (!out.solved) return out;
    out.values = eigen.values;
    out.vectors = eigen.vectors;
    out.data.noalias() = Xb * out.vectors;
    return out;
}

bool LowRankNewton::rotate(const std::vector<Eigen::Index>& free, const Eigen::VectorXd* rhs, Rotated& out) const {
    const auto f = static_cast<Eigen::Index>(free.size());
    const Eigen::Index n = X_.rows();
    // The free positions grouped by block, blocks in the order first met,
    // positions in their order within each.
    std::vector<Eigen::Index> group_of_block(block_size_.size(), -1);
    std::vector<Eigen::Index> group(static_cast<std::size_t>(f));
    std::vector<Eigen::Index> count;
    count.reserve(free.size());
    for (Eigen::Index i = 0; i < f; ++i) {
        const auto b = static_cast<std::size_t>(block_[static_cast<std::size_t>(free[static_cast<std::size_t>(i)])]);
        if (group_of_block[b] < 0) {
            group_of_block[b] = static_cast<Eigen::Index>(count.size());
            count.push_back(0);
        }
        group[static_cast<std::size_t>(i)] = group_of_block[b];
        ++count[static_cast<std::size_t>(group_of_block[b])];
    }
    out.start.assign(count.size() + 1, 0);
    for (std::size_t g = 0; g < count.size(); ++g) out.start[g + 1] = out.start[g] + count[g];
    out.order.resize(static_cast<std::size_t>(f));
    std::vector<Eigen::Index> next(out.start.begin(), out.start.end() - 1);
    for (Eigen::Index i = 0; i < f; ++i) {
        out.order[static_cast<std::size_t>(next[static_cast<std::size_t>(group[static_cast<std::size_t>(i)])]++)] = i;
    }

    out.values.resize(f);
    out.zero.assign(static_cast<std::size_t>(f), 0);
    out.data.resize(n, f);
    if (rhs != nullptr) out.right.resize(f);
    out.basis_start.assign(count.size(), 0);
    out.bases.clear();
    out.largest_diagonal = 0.0;
    Eigen::MatrixXd Qb, Xb;
    Basis part;
    for (std::size_t g = 0; g < count.size(); ++g) {
        const Eigen::Index first = out.start[g];
        const Eigen::Index s = count[g];
        const auto position = [&](Eigen::Index a) {
            return free[static_cast<std::size_t>(out.order[static_cast<std::size_t>(first + a)])];
        };
        const auto block = static_cast<std::size_t>(block_[static_cast<std::size_t>(position(0))]);
        const double* values = values_.data() + block_offset_[block];
        const Eigen::Index size = block_size_[block];
        const auto entry = [&](Eigen::Index a, Eigen::Index b) {
            return values[place_[static_cast<std::size_t>(position(b))] * size +
                          place_[static_cast<std::size_t>(position(a))]];
        };
        if (s == 1) {
            // A position alone in its block: its own direction.
            const Eigen::Index j = position(0);
            const double q = entry(0, 0);
            out.data.col(first) = X_.col(j);
            out.largest_diagonal = std::max(out.largest_diagonal, q + out.data.col(first).squaredNorm());
            if (rhs != nullptr) out.right[first] = (*rhs)[out.order[static_cast<std::size_t>(first)]];
            const double zero = kBlockRoundingUnits * kEpsilon * std::abs(q);
            if (q < -zero) return false;
            out.zero[static_cast<std::size_t>(first)] = q > zero ? 0 : 1;
            out.values[first] = q > zero ? q : 0.0;
            continue;
        }
        if (s < size) {
            Qb.resize(s, s);
            Xb.resize(n, s);
            for (Eigen::Index b = 0; b < s; ++b) {
                for (Eigen::Index a = 0; a < s; ++a) Qb(a, b) = entry(a, b);
                Xb.col(b) = X_.col(position(b));
            }
            part = diagonalise(Qb, Xb);
        }
        const Basis& basis = s < size ? part : whole_blocks_[static_cast<std::size_t>(block_basis_[block])];
        out.largest_diagonal = std::max(out.largest_diagonal, basis.largest_diagonal);
        if (!basis.solved) return false;
        out.basis_start[g] = out.bases.size();
        out.bases.insert(out.bases.end(), basis.vectors.data(), basis.vectors.data() + s * s);
        out.data.middleCols(first, s) = basis.data;
        if (rhs != nullptr) {
            Eigen::VectorXd rb(s);
            for (Eigen::Index a = 0; a < s; ++a) rb[a] = (*rhs)[out.order[static_cast<std::size_t>(first + a)]];
            out.right.segment(first, s).noalias() = basis.vectors.transpose() * rb;
        }
        const double zero = kBlockRoundingUnits * static_cast<double>(s) * kEpsilon *
                            basis.values.cwiseAbs().maxCoeff();
        for (Eigen::Index e = 0; e < s; ++e) {
            const double value = basis.values[e];
            if (value < -zero) return false;
            out.zero[static_cast<std::size_t>(first + e)] = value > zero ? 0 : 1;
            out.values[first + e] = value > zero ? value : 0.0;
        }
    }
    return true;
}

void LowRankNewton::rotateBack(const Rotated& rotated, const Eigen::VectorXd& x, Eigen::VectorXd& out) const {
    out.resize(x.size());
    for (std::size_t g = 0; g + 1 < rotated.start.size(); ++g) {
        const Eigen::Index first = rotated.start[g];
        const Eigen::Index s = rotated.start[g + 1] - first;
        if (s == 1) {
            out[rotated.order[static_cast<std::size_t>(first)]] = x[first];
            continue;
        }
        const Eigen::Map<const Eigen::MatrixXd> basis(rotated.bases.data() + rotated.basis_start[g], s, s);
        const Eigen::VectorXd back = basis * x.segment(first, s);
        for (Eigen::Index a = 0; a < s; ++a) out[rotated.order[static_cast<std::size_t>(first + a)]] = back[a];
    }
}

LowRankNewton::Outcome LowRankNewton::solve(const std::vector<Eigen::Index>& free, const Eigen::VectorXd& rhs,
                                            Eigen::VectorXd& solved, double free_share,
                                            Eigen::Index* free_directions) const {
    const auto f = static_cast<Eigen::Index>(free.size());
    const Eigen::Index n = X_.rows();
    solved = Eigen::VectorXd::Zero(f);
    if (free_directions != nullptr) *free_directions = 0;
    if (f == 0) return Outcome::MINIMISER;
    Rotated rotated;
    if (!rotate(free, &rhs, rotated)) return Outcome::FAILED;

    // The directions Q curves (P) and those it leaves free (Z).
    std::vector<Eigen::Index> p_at, z_at;
    p_at.reserve(free.size());
    z_at.reserve(free.size());
    for (Eigen::Index d = 0; d < f; ++d) (rotated.zero[d] != 0 ? z_at : p_at).push_back(d);
    const auto p = static_cast<Eigen::Index>(p_at.size());
    const auto m = static_cast<Eigen::Index>(z_at.size());
    Eigen::MatrixXd A(n, p), B(n, m);
    Eigen::VectorXd lambda_p(p), r_p(p), r_z(m);
    for (Eigen::Index i = 0; i < p; ++i) {
        A.col(i) = rotated.data.col(p_at[static_cast<std::size_t>(i)]);
        lambda_p[i] = rotated.values[p_at[static_cast<std::size_t>(i)]];
        r_p[i] = rotated.right[p_at[static_cast<std::size_t>(i)]];
    }
    for (Eigen::Index i = 0; i < m; ++i) {
        B.col(i) = rotated.data.col(z_at[static_cast<std::size_t>(i)]);
        r_z[i] = rotated.right[z_at[static_cast<std::size_t>(i)]];
    }

    // M = I + A Lambda^-1 A^T = L L^T; w = M^-1 (A Lambda^-1 r_P + B x_Z) is
    // X x of the solution, x_P = Lambda^-1 (r_P - A^T w).
    const Eigen::MatrixXd scaled = A * lambda_p.cwiseInverse().asDiagonal();
    Eigen::MatrixXd M = Eigen::MatrixXd::Identity(n, n);
    M.noalias() += scaled * A.transpose();
    const Eigen::LLT<Eigen::MatrixXd> factor(M);
    if (factor.info() != Eigen::Success) return Outcome::FAILED;
    const auto L = factor.matrixL();
    Eigen::VectorXd pulled = L.solve(scaled * r_p);  // L^-1 A Lambda^-1 r_P

    Eigen::VectorXd x_p = Eigen::VectorXd::Zero(p), x_z = Eigen::VectorXd::Zero(m);
    Outcome outcome = Outcome::MINIMISER;
    if (m > 0) {
        // B^T M^-1 B x_Z = r_Z - B^T M^-1 A Lambda^-1 r_P, i.e. C^T C x_Z = c
        // with C = L^-1 B: of rank at most n, its range spanned by the left
        // singular vectors of C^T whose squared singular values lie above
        // the free curvature.
        const Eigen::MatrixXd C = L.solve(B);
        const Eigen::VectorXd c = r_z - C.transpose() * pulled;
        const Eigen::JacobiSVD<Eigen::MatrixXd> image(C.transpose(), Eigen::ComputeThinU);
        const double floor = free_share * rotated.largest_diagonal;
        const Eigen::VectorXd& sigma = image.singularValues();
        Eigen::Index rank = 0;
        while (rank < sigma.size() && sigma[rank] * sigma[rank] > floor) ++rank;
        if (free_directions != nullptr) *free_directions = m - rank;
        const Eigen::VectorXd values = sigma.head(rank).cwiseAbs2();
        const Eigen::MatrixXd range = image.matrixU().leftCols(rank);
        const Eigen::VectorXd along = range.transpose() * c;
        const Eigen::VectorXd free_part = c - range * along;
        const double terms = r_z.norm() + C.norm() * pulled.norm();
        if (free_part.norm() > kNullShare * terms) {
            x_z = free_part;
            outcome = Outcome::DESCENT;
        } else {
            x_z = range * along.cwiseQuotient(values);
            Eigen::VectorXd fitted = pulled + C * x_z;
            L.adjoint().solveInPlace(fitted);
            x_p = (r_p - A.transpose() * fitted).cwiseQuotient(lambda_p);
        }
    } else {
        L.adjoint().solveInPlace(pulled);
        x_p = (r_p - A.transpose() * pulled).cwiseQuotient(lambda_p);
    }

    Eigen::VectorXd x(f);
    for (Eigen::Index i = 0; i < p; ++i) x[p_at[static_cast<std::size_t>(i)]] = x_p[i];
    for (Eigen::Index i = 0; i < m; ++i) x[z_at[static_cast<std::size_t>(i)]] = x_z[i];
    rotateBack(rotated, x, solved);
    return outcome;
}

LowRankNewton::Spectrum LowRankNewton::spectrumOf(const Rotated& rotated) {
    const Eigen::Index k = rotated.values.size();
    const Eigen::Index n = rotated.data.rows();
    std::vector<Eigen::Index> order(static_cast<std::size_t>(k));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](Eigen::Index a, Eigen::Index b) { return rotated.values[a] < rotated.values[b]; });
    Spectrum out;
    for (const Eigen::Index d : order) {
        if (out.values.empty() || rotated.values[d] != out.values.back()) {
            out.values.push_back(rotated.values[d]);
            out.multiplicity.push_back(0);
            out.outer.push_back(Eigen::MatrixXd::Zero(n, n));
        }
        ++out.multiplicity.back();
        out.outer.back().noalias() += rotated.data.col(d) * rotated.data.col(d).transpose();
    }
    return out;
}

Eigen::Index LowRankNewton::eigenvaluesBelow(Spectrum& spectrum, double mu) {
    // Those of Lambda - mu below 0, plus the positive eigenvalues of
    // I + W (Lambda - mu)^-1 W^T, less n: the inertia of
    // [Lambda - mu, W^T; W, -I] read through either diagonal block. A mu on
    // a value of Lambda moves up by an ulp.
    Eigen::Index count = 0;
    Eigen::MatrixXd& T = spectrum.system;
    const Eigen::Index n = spectrum.outer.empty() ? 0 : spectrum.outer.front().rows();
    T.setIdentity(n, n);
    for (std::size_t g = 0; g < spectrum.values.size(); ++g) {
        double shifted = spectrum.values[g] - mu;
        while (shifted == 0.0) {
            mu = std::nextafter(mu, std::numeric_limits<double>::infinity());
            shifted = spectrum.values[g] - mu;
        }
        if (shifted < 0.0) count += spectrum.multiplicity[g];
        T.noalias() += (1.0 / shifted) * spectrum.outer[g];
    }
    spectrum.inertia.compute(T, Eigen::EigenvaluesOnly);
    for (Eigen::Index e = 0; e < n; ++e) count += spectrum.inertia.eigenvalues()[e] > 0.0 ? 1 : 0;
    return count - n;
}

bool LowRankNewton::rotateAll(Rotated& rotated) const {
    std::vector<Eigen::Index> all(block_.size());
    std::iota(all.begin(), all.end(), Eigen::Index{0});
    return !all.empty() && rotate(all, nullptr, rotated);
}

std::optional<LowRankNewton::Extremes> LowRankNewton::extremes(double floor_share) const {
    Rotated rotated;
    if (!rotateAll(rotated)) return std::nullopt;
    const Eigen::Index k = rotated.values.size();
    // The spectrum lies between 0 (H is positive semi-definite) and the
    // largest of Lambda plus the trace of W^T W; the largest eigenvalue lies
    // above H's largest diagonal entry. Each bisection keeps the bracket
    // [lo, hi] of the rank-th smallest eigenvalue (from 0), halved in ratio.
    const double top = rotated.values.maxCoeff() + rotated.data.squaredNorm();
    Spectrum spectrum = spectrumOf(rotated);
    const auto bracket = [&](Eigen::Index rank, double lo, double hi, double ratio) {
        while (hi > lo * (1.0 + ratio)) {
            const double mid = lo > 0.0 ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
            if (!(mid > lo && mid < hi)) break;
            (eigenvaluesBelow(spectrum, mid) > rank ? hi : lo) = mid;
        }
        return std::pair{lo, hi};
    };
    const double largest = bracket(k - 1, rotated.largest_diagonal, top, kLargestShare).second;
    const double floor = floor_share * std::max(1.0, largest);
    if (eigenvaluesBelow(spectrum, floor) > 0) return Extremes{0.0, largest};
    // The lower end: a curvature the proof may rely on.
    return Extremes{bracket(0, floor, std::max(floor, std::min(top, largest)), kSmallestShare).first, largest};
}

bool LowRankNewton::exceeds(double level) const {
    Rotated rotated;
    if (!rotateAll(rotated)) return false;
    Spectrum spectrum = spectrumOf(rotated);
    return eigenvaluesBelow(spectrum, level) == 0;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
