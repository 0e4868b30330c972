#pragma once
// Tables drawn with grid lines, for records printed to the terminal:
//
//   +-------------+------+
//   | Name        | Ver  |
//   +=============+======+
//   | /app/a/b    |  3   |
//   +-------------+------+
//
// Columns are at least two wider than their heading, measured in terminal columns. Cells that
// read as numbers are centred, other text is left-aligned. A cell that spans lines takes as
// many lines of the grid; control characters in a cell are shown as stand-ins (terminal_safe).

#include <string>
#include <vector>

namespace zelko {

std::string render_grid(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

}  // namespace zelko
