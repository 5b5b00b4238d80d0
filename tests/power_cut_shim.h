// A model of what a power cut leaves of a directory, in the manner of a
// fault-injecting file system: every call the game makes on the directory's
// files is recorded as one step, and the state after any step can be asked
// for as a cut would leave it. Each file then holds only the data of its last
// completed flush, and each name made, moved or removed since the
// directory's last flush may be back as it was; a rename does not carry the
// data of the file it names to disk (as on XFS, or ext4 without
// auto_da_alloc). Linked in with -Wl,--wrap, so the game's code runs
// unchanged.
#ifndef KESTREL_TESTS_POWER_CUT_SHIM_H
#define KESTREL_TESTS_POWER_CUT_SHIM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace power_cut {

// Records the calls on the directory's files from now on, taking what it
// holds now as safely on disk.
void start(const std::string& dir);
void stop();
std::size_t steps();

// Name to content.
using Files = std::map<std::string, std::vector<std::uint8_t>>;

// What the directory holds after a cut that follows the first `steps` steps:
// every name changed since the directory's last flush back as it was
// (reverted) or as it is (not); what each file holds is in either case only
// what its last completed flush put on disk.
Files after_cut(std::size_t steps, bool reverted);

}  // namespace power_cut

#endif
