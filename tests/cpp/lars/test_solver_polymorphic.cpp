// A solver held through a std::unique_ptr to KAVRA_Solver, as the
// data-augmentation nets hold their inner solver: the pointer's identifier,
// the class name written on its first use, and the refusal of classes that
// are not registered.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "lars/kavra_probe.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"

namespace zelk_test {

// A member of the family registered by name, as the lasso solver is.
class RegisteredLarsKind : public KAVRA_Solver {
public:
    // cereal creates the object with this constructor before filling it from the archive, so
    // loading through a pointer needs it.
    RegisteredLarsKind() : KAVRA_Solver(SolverTypeLarsBased::TLASSO) {}
    RegisteredLarsKind(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
        : KAVRA_Solver(X, D, y, options, SolverTypeLarsBased::TLASSO) {}
    template <class Archive>
    void serialize(Archive& archive) {
        // Only the base part is archived, since the class adds no fields of its own.
        archive(cereal::base_class<KAVRA_Solver>(this));
    }
};

// The same, never registered.
class UnregisteredLarsKind : public RegisteredLarsKind {
public:
    using RegisteredLarsKind::RegisteredLarsKind;
    template <class Archive>
    void serialize(Archive& archive) {
        archive(cereal::base_class<RegisteredLarsKind>(this));
    }
};

}  // namespace zelk_test

// Has to stand at global scope, because the macro opens cereal's own namespace, and after the
// archive headers, because bindings are made for the archives known at this point. The spelling
// given here is the name stored in the bytes, which the tests below search for.
CEREAL_REGISTER_TYPE(zelk_test::RegisteredLarsKind)

namespace zelk_test {
namespace {

using SolverPtr = std::unique_ptr<KAVRA_Solver>;

// All pointers go through one archive on purpose: the archive remembers which class names it has
// written, and separate archives would write the name again for each pointer.
template <class... Pointers>
std::string writePointers(const Pointers&... pointers) {
    std::ostringstream os(std::ios::binary);
    {
        cereal::PortableBinaryOutputArchive archive(os);
        archive(pointers...);
    }
    return os.str();
}

// The pointers must be read by one archive in the order they were written, because a later
// identifier can refer to a name met earlier in the same stream.
template <class... Pointers>
void readPointers(const std::string& bytes, Pointers&... pointers) {
    std::istringstream is(bytes, std::ios::binary);
    cereal::PortableBinaryInputArchive archive(is);
    archive(pointers...);
}

// Does no bounds check: the caller must leave at least four bytes after offset.
std::uint32_t identifierAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t id = 0;
    // Copied rather than cast, since the offsets used here, such as 1, are not aligned for a
    // 32-bit read.
    std::memcpy(&id, bytes.data() + offset, sizeof id);  // little-endian host
    return id;
}

TEST(PolymorphicSolvers, EmptyPointerIsIdentifierZero) {
    const std::string bytes = writePointers(SolverPtr());
    // The length 5 is given explicitly because the literal contains zero bytes and would otherwise
    // end after the first character. The bytes are the byte-order mark and a 32-bit zero.
    EXPECT_EQ(bytes, std::string("\x01\0\0\0\0", 5));
    // Starts out non-null, so that the null result shows the pointer was reset by reading and not
    // merely left alone.
    SolverPtr back = std::make_unique<KAVRA_Solver>();
    readPointers(bytes, back);
    EXPECT_EQ(back, nullptr);
}

TEST(PolymorphicSolvers, ExactKavraIsWrittenWithoutAName) {
    Problem data = Problem::random(15, 5, 3, 4);
    SolverPtr solver = std::make_unique<KAVRA_Solver>(data.Xm, data.Dm, data.ym, SolverOptions());
    solver->executeStep(2, true);
    const std::string bytes = writePointers(solver);
    std::ostringstream plain(std::ios::binary);
    {
        cereal::PortableBinaryOutputArchive archive(plain);
        archive(*solver);
    }
    // Byte-order byte, identifier 0x40000000, presence byte, then the fields.
    EXPECT_EQ(identifierAt(bytes, 1), 0x40000000u);
    EXPECT_EQ(bytes[5], '\x01');
    // The pointer form has 1 + 4 + 1 = 6 bytes ahead of the fields and the plain form only its
    // byte-order mark, hence the different offsets.
    EXPECT_EQ(bytes.substr(6), plain.str().substr(1));

    SolverPtr back;
    readPointers(bytes, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(typeid(*back), typeid(KAVRA_Solver));
    // Writing the loaded solver again and comparing bytes covers every archived field without
    // naming them.
    EXPECT_EQ(writePointers(back), bytes);
}

TEST(PolymorphicSolvers, RegisteredClassIsNamedOnceAndComesBackAsItself) {
    Problem data = Problem::random(15, 5, 3, 4);
    SolverPtr first =
        std::make_unique<RegisteredLarsKind>(data.Xm, data.Dm, data.ym, readerOptions());
    SolverPtr second =
        std::make_unique<RegisteredLarsKind>(data.Xm, data.Dm, data.ym, readerOptions());
    // Only the first solver advances, so the two objects hold different states and a mix-up on
    // reading would show.
    first->executeStep(1, true);
    const std::string bytes = writePointers(first, second);
    const std::string name = "zelk_test::RegisteredLarsKind";
    const std::size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(name, at + 1), std::string::npos);
    // The first identifier carries the high bit and is followed by the name.
    EXPECT_NE(identifierAt(bytes, 1) & 0x80000000u, 0u);
    // The name starts at byte 13: one byte-order byte, the four-byte identifier and the eight-byte
    // length of the string.
    EXPECT_EQ(at, 1u + 4u + 8u);

    SolverPtr a, b;
    readPointers(bytes, a, b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(typeid(*a), typeid(RegisteredLarsKind));
    EXPECT_EQ(typeid(*b), typeid(RegisteredLarsKind));
    EXPECT_EQ(a->solverTypeToString(), "TLASSO");
    EXPECT_EQ(a->numSteps(), first->numSteps());
    EXPECT_EQ(writePointers(a, b), bytes);
}

// The penalised nets travel by their full names, through the family's base
// and through the base of every solver.
TEST(PolymorphicSolvers, PenalisedNetsAreRegisteredByName) {
    namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
    Problem data = Problem::random(15, 4, 8, 4);
    SolverOptions options = readerOptions();
    options.lambda2 = 0.5;
    // Integer spacing repeats values here and gives 0, 0, 1, 1: two groups of two predictors.
    const Eigen::VectorXi groups = Eigen::VectorXi::LinSpaced(4, 0, 1);
    Eigen::SparseMatrix<double> K(4, 4);
    K.setIdentity();
    SolverPtr tienet = std::make_unique<lars::TIENET_Solver>(data.Xm, data.Dm, data.ym, groups, options);
    SolverPtr tiknet = std::make_unique<lars::TIKNET_Solver>(data.Xm, data.Dm, data.ym, K, options);
    // Loops over addresses because a unique_ptr cannot be copied into the initializer list.
    for (SolverPtr* net : {&tienet, &tiknet}) (*net)->executeStep(1, true);
    const std::string bytes = writePointers(tienet, tiknet);
    EXPECT_NE(bytes.find("zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver"), std::string::npos);
    EXPECT_NE(bytes.find("zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver"), std::string::npos);
    SolverPtr a, b;
    readPointers(bytes, a, b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(typeid(*a), typeid(lars::TIENET_Solver));
    EXPECT_EQ(typeid(*b), typeid(lars::TIKNET_Solver));
    EXPECT_EQ(writePointers(a, b), bytes);

    // Held through TSolver_Base this time, so writing and reading depend on cereal knowing the
    // cast from this class up to that base.
    std::unique_ptr<zelk::tsolvers::ad::TSolver_Base> aug =
        std::make_unique<lars::TIENETAug_Solver>(data.Xm, data.Dm, data.ym, groups, options);
    aug->executeStep(1, true);
    const std::string aug_bytes = writePointers(aug);
    std::unique_ptr<zelk::tsolvers::ad::TSolver_Base> aug_back;
    readPointers(aug_bytes, aug_back);
    ASSERT_NE(aug_back, nullptr);
    EXPECT_EQ(typeid(*aug_back), typeid(lars::TIENETAug_Solver));
    EXPECT_EQ(aug_back->actions(), aug->actions());
}

TEST(PolymorphicSolvers, UnregisteredClassesAreRefused) {
    // Its parent class is registered, but that does not carry over: cereal looks up the dynamic
    // type itself.
    SolverPtr unregistered = std::make_unique<UnregisteredLarsKind>();
    EXPECT_THROW(writePointers(unregistered), cereal::Exception);

    Problem data = Problem::random(15, 5, 3, 4);
    std::string bytes = writePointers(SolverPtr(
        std::make_unique<RegisteredLarsKind>(data.Xm, data.Dm, data.ym, readerOptions())));
    const std::size_t at = bytes.find("RegisteredLarsKind");
    ASSERT_NE(at, std::string::npos);
    // The replacement keeps the length of the name, so the stream still parses up to the lookup
    // and the lookup is what fails.
    bytes[at] = 'X';  // now names a class nobody registered
    SolverPtr back;
    EXPECT_THROW(readPointers(bytes, back), cereal::Exception);
    // The exception comes before anything is assigned, so the pointer keeps its initial null.
    EXPECT_EQ(back, nullptr);
}

}  // namespace
}  // namespace zelk_test
