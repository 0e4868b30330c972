#pragma once
// The full-screen tree `config browse` opens, and what follows it. The names the role may see
// are shown as a tree of namespaces; the user marks parameters or whole directories to print
// or to delete, and leaves through OK. Curses stays inside the implementation: callers build
// the tree, hand in a way to look a path up, and get the marked paths back; the deletions
// and printing that follow the screen take their reads, writes and questions as hooks.
//
// Keys in the tree: Up/k and Down/j move a line, Page Up/Down a page, Home/g and End/G to the
// first and last line; e/c expand/collapse the directory under the cursor, E/C every
// directory; s toggles the line's selected mark (and clears its deleted mark), d its deleted
// mark (and clears its selected mark); r clears the terminal and draws the form again; Tab
// and Shift-Tab move between the tree and OK, where Enter or Space leaves the form. Ctrl-C
// closes the screen and interrupts the run as it would at any prompt.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/color.hpp"
#include "io/list_form.hpp"

namespace zelko {

inline constexpr std::string_view BROWSE_TITLE =
    "Browse Parameters: - 'e' to expand, 'c' to collapse, <s> to select, <d> to delete, <Tab> & <Shift+Tab> moves "
    "cursor between `OK` and `Tree` views.";
inline constexpr std::string_view BROWSE_VALUE_TITLE = "Parameter Value: ";
inline constexpr std::string_view BROWSE_SELECTIONS_TITLE = "Selections: ";
inline constexpr std::size_t BROWSE_MAX_THREADS = 10;

// One line of the tree: a path fragment that begins with "/" (/app, /demo-time), either a
// parameter (selectable) or a directory, with the marks the user gave it. Nodes own their
// children; the tree's root is hidden and has no content.
struct DeletableNPSTreeData {
  std::string content;
  bool selectable = false;
  bool expanded = false;
  bool selected = false;
  bool deleted = false;
  DeletableNPSTreeData* parent = nullptr;
  std::vector<std::unique_ptr<DeletableNPSTreeData>> children;

  DeletableNPSTreeData() = default;
  DeletableNPSTreeData(const DeletableNPSTreeData&) = delete;
  DeletableNPSTreeData& operator=(const DeletableNPSTreeData&) = delete;

  // Adds a collapsed, unmarked child at the end.
  DeletableNPSTreeData& new_child(std::string child_content, bool child_selectable);
  // The contents of the node and its ancestors joined, the hidden root left out:
  // /app + /demo-time + /db-host gives /app/demo-time/db-host.
  std::string full_path() const;
  bool directory() const { return !selectable; }
};

// The names at or below a prefix: every one (`one_level` false), or those exactly one segment
// below it. May be called from several threads at once.
using NameQuery = std::function<std::vector<std::string>(const std::string& prefix, bool one_level)>;

// Fills `node` with the names below `prefix`: a parameter child for each name one segment
// below, sorted, then a directory child for each deeper segment, sorted, each filled the same
// way from the names already at hand. `all` and `first` are the names below the prefix and
// those one segment below it; whichever is not given is asked of `query` (both at once when
// both are missing), so a whole subtree costs two queries. Names that only share the
// prefix's text (/apple below /app) are not below it.
void add_children(const std::string& prefix, DeletableNPSTreeData& node, const NameQuery& query,
                  std::optional<std::vector<std::string>> all = std::nullopt,
                  std::optional<std::vector<std::string>> first = std::nullopt);

// The tree of the namespaces: one collapsed directory per namespace under a hidden root, each
// filled by add_children on a pool of up to BROWSE_MAX_THREADS workers. A namespace whose
// names cannot be had stays empty; `on_failure` hears why.
std::unique_ptr<DeletableNPSTreeData> namespace_tree(
    const std::vector<std::string>& namespaces, const NameQuery& query,
    const std::function<void(const std::string& ns, const std::string& why)>& on_failure = {});

// A marked path and whether it is a directory's. A parameter and a directory may share a
// path in Parameter Store; the node's kind, not the path, says which one was marked.
struct MarkedPath {
  std::string path;
  bool directory = false;
  bool operator==(const MarkedPath&) const = default;
};

struct BrowseChoices {
  std::vector<MarkedPath> selected;
  std::vector<MarkedPath> to_delete;
};

// The marked nodes of the whole tree, collapsed or not, in tree order.
BrowseChoices marked_paths(const DeletableNPSTreeData& root);

// The value panel's lines for a path looked up: the value and then the description, each
// after "> " and broken along words into lines of at most `width`.
std::vector<std::string> browse_value_lines(const ParameterTexts& texts, std::size_t width);

// The tree as the screen shows it: the lines of the expanded part, the cursor over them, the
// marks, and the selection panel's record of what was marked in which order.
class BrowseTree {
 public:
  struct Row {
    DeletableNPSTreeData* node;
    std::size_t depth;
  };

  explicit BrowseTree(DeletableNPSTreeData& root);

  const std::vector<Row>& rows() const { return rows_; }
  // The node under the cursor; null for an empty tree.
  DeletableNPSTreeData* current() const;
  LineCursor& cursor() { return cursor_; }
  const LineCursor& cursor() const { return cursor_; }

  // A directory's children show or hide; the cursor stays on its node.
  void expand();
  void collapse();
  void expand_all();
  // Every directory closes; the cursor goes to the top line that held it.
  void collapse_all();

  // s: true when the node under the cursor became selected (its value is then looked up).
  bool toggle_selected();
  // d.
  void toggle_deleted();

  // The "Selections: " panel: the selected paths, then those to delete, each in the order
  // they were first marked.
  std::vector<std::string> selection_lines() const;

  // How a row is drawn: indented by depth, "+" or "-" before a collapsed or expanded
  // directory, then the mark ("[DELETE]", "[DELETE_DIR]", "[X]", or "[ ]" for an unmarked
  // parameter), then the content.
  static std::string row_text(const Row& row);

 private:
  enum class Mark { Selected, ToDelete };
  void relist();
  // The selection state follows the node's marks; a node keeps its place when its mark changes.
  void record(const DeletableNPSTreeData* node);

  DeletableNPSTreeData& root_;
  std::vector<Row> rows_;
  LineCursor cursor_;
  std::vector<std::pair<const DeletableNPSTreeData*, Mark>> marks_;
};

class BrowseApp {
 public:
  // The texts of a path. Nothing when the lookup failed (the panel then stays as it was);
  // neither text when the path has none (a directory: the panel's lines stay).
  using Lookup = std::function<std::optional<ParameterTexts>(const std::string& path)>;

  // Shows the tree until the user leaves through OK, and returns what was marked; nothing
  // when the form was not left through OK (the terminal went away). Ctrl-C interrupts the run
  // once the terminal is back. Throws std::runtime_error when standard input or output is
  // not a terminal, or the terminal cannot be driven.
  static std::optional<BrowseChoices> run(DeletableNPSTreeData& root, const Lookup& lookup);
};

// What comes after the screen: the deletions, then the printing. The questions, reads and
// deletions go through the hooks, so the commands' own services and prompts do the work.
struct BrowseHooks {
  // The names of every parameter below a directory.
  std::function<std::vector<std::string>(const std::string& directory)> parameters_below;
  // A yes/no question with a default.
  std::function<bool(const std::string& question, bool default_yes)> yes_no;
  // One line typed after exactly this prompt.
  std::function<std::string(const std::string& prompt)> line;
  // Deletes one parameter (reporting refusals itself); true when it was deleted.
  std::function<bool(const std::string& name)> delete_param;
  // A parameter's value and description; no value when it has none or may not be read.
  std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const std::string& name)> read;
};

class BrowseFollowUp {
 public:
  BrowseFollowUp(BrowseHooks hooks, Color colors, std::ostream& out);

  // A directory asks once whether to delete every parameter below it; any other path asks
  // on its own unless a directory's deletion already took it. Returns the names deleted.
  std::vector<std::string> delete_marked(const std::vector<MarkedPath>& paths) const;
  // A directory asks whether to print every parameter below it; any other path is printed.
  void print_selected(const std::vector<MarkedPath>& paths) const;

 private:
  void print_parameter(const std::string& name) const;

  BrowseHooks hooks_;
  Color c_;
  std::ostream& out_;
};

}  // namespace zelko
