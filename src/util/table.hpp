#pragma once
// Tables drawn with grid lines, for records printed to the terminal:
//
//   +-------------+------+
//   | Name        | Ver  |
//   +=============+======+
//   | /app/a/b    |  3   |
//   +-------------+------+
//
// Columns are at least two wider than their heading. Cells that read as numbers are
// centred, other text is left-aligned.

#include <string>
#include <vector>

namespace zelko {

std::string render_grid(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

}  // namespace zelko
