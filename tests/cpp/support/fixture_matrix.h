// Test support: reading the matrices that the fixture scripts next to the
// fixtures write.
#pragma once

#include <Eigen/Core>

#include <fstream>
#include <stdexcept>
#include <string>

namespace zelk_test {

// A fixture matrix: a line "rows cols", then the values row by row.
inline Eigen::MatrixXd readFixture(const std::string& name) {
    const std::string path = std::string(ZELK_FIXTURE_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open fixture " + path);
    Eigen::Index rows = 0, cols = 0;
    in >> rows >> cols;
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index j = 0; j < cols; ++j) in >> m(i, j);
    }
    if (!in) throw std::runtime_error("fixture " + path + " is shorter than its header says");
    return m;
}

}  // namespace zelk_test
