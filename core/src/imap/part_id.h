// MIME part ids as IMAP names body sections ("1", "2.3"): checked before
// one goes on the wire, and read into numbers to find the section in the
// server's answer. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrakon::imap {

// True for dot-separated decimal numbers of at most ten digits that fit 32
// bits each ("1", "2.3"); false for an empty id or piece and anything else,
// so no id can carry a bracket, a space or a line break into a command.
bool valid_part_id(std::string_view id);

// The numbers of a valid part id ("1.3" gives {1, 3}).
std::vector<uint32_t> part_path(std::string_view id);

}  // namespace ostrakon::imap
