#include "r_interface/file_refusal.h"

#include <new>
#include <stdexcept>

#include "utils/file_fault.h"

namespace zelk::r_interface {

void refuseFile(const char* routine, const char* action, const std::string& path) {
    const std::string head = std::string(routine) + ": cannot " + action + " '" + path + "': ";
    // Every count a reader sizes by was checked against the file's bytes, so
    // running out of memory means the file holds more than the memory left.
    const std::string memory = head + "it needs more memory than this process can get.";
    try {
        throw;
    } catch (const utils::FileFault& fault) {
        throw std::runtime_error(head + fault.fault() + ".");
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(memory);
    } catch (const std::length_error&) {
        throw std::runtime_error(memory);
    }
}

}  // namespace zelk::r_interface
