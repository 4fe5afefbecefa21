// Dummies that copy the correlation of the real predictors cluster by cluster:
// the dummies of one cluster are drawn together from a normal law whose
// covariance is the cluster's block of X^T X / (n - 1) plus a jitter of 1e-10
// on the diagonal; dummies of different clusters are independent.
//
// A cluster is a list of 0-based predictor indices; the order of its indices
// pairs them with the rows of its factor and fixes the order of the draws. A
// layer is an n x p block whose column i is the dummy of predictor i.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies {

using ClusterList = std::vector<std::vector<std::int64_t>>;
// One lower-triangular factor per cluster (0.0 above the diagonal).
using FactorList = std::vector<Eigen::MatrixXd>;
using DesignMap = Eigen::Map<const Eigen::MatrixXd>;

// Passes an empty vector for any p; otherwise groups must have length p and
// hold the ids 0 .. G-1, none missing. Throws std::invalid_argument with a
// message opened by context that names the ids by key, the caller's name for
// them (a length other than p as utils::SettingRefusal "<context>: <key>
// length must equal p = <p>. Got: <length>.").
void validatePriorGroups(const std::vector<std::int64_t>& groups, std::uint64_t p, const std::string& context,
                         const std::string& key = "prior_groups");

// The factor F with F F^T = (X_c^T X_c) / (n - 1) + 1e-10 I of every cluster c,
// in list order (an empty cluster gets a 0 x 0 factor). n must equal X's rows
// and be at least 2, and every index must name a column of X
// (std::invalid_argument); a cluster whose block is not positive definite even
// with the jitter fails with std::runtime_error naming its position.
FactorList buildClusterCholeskys(const DesignMap& X, const ClusterList& clusters, std::uint64_t n,
                                 const std::string& context);

// One n x p layer: for every cluster in order, an n x m block Z of standard
// normal deviates drawn column by column from engine (one distribution for the
// whole layer, so its spare deviate carries over between clusters), and Z F^T
// written into the cluster's columns (only the lower triangle of a factor is
// read). Columns no cluster names stay 0; a column named twice keeps the later
// draw. The result does not depend on the number of threads. Indices outside 0 .. p-1 and factors that are not
// m x m are refused with std::invalid_argument before anything is drawn.
Eigen::MatrixXd drawClusterDummyLayer(std::uint64_t n, std::uint64_t p, const ClusterList& clusters,
                                      const FactorList& factors, std::mt19937& engine);

}  // namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies
