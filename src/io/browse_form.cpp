/*
 * Builds a tree of parameter names, lets the user browse and mark it on a curses screen, then
 * deletes or prints what was marked. namespace_tree fills the nodes from name queries, and
 * BrowseApp::run shows them in a BrowseForm, whose key loop changes them through BrowseTree. The
 * marks are flags in the nodes, so marked_paths can still collect them once the form is gone.
 * BrowseFollowUp then works from the collected paths alone. BrowseTree holds plain pointers into
 * the tree, so the root must outlive it.
 */
#include "io/browse_form.hpp"

#include <algorithm>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.hpp"
#include "util/thread_pool.hpp"

// Last: see the header.
#include "io/curses_screen.hpp"

namespace zelko {

// ---- the tree ----

DeletableNPSTreeData& DeletableNPSTreeData::new_child(std::string child_content, bool child_selectable) {
  // The parent owns the child through a unique_ptr, so the returned reference stays valid while
  // `children` grows: the vector moves pointers, not nodes. namespace_tree relies on this when it
  // keeps node addresses.
  auto child = std::make_unique<DeletableNPSTreeData>();
  child->content = std::move(child_content);
  child->selectable = child_selectable;
  child->parent = this;
  children.push_back(std::move(child));
  return *children.back();
}

// Joins the contents from the top node down; the root has no parent and is left out. Contents
// "/app", "/db" and "/host" give "/app/db/host". Trailing slashes are dropped from the result, but
// a lone "/" stays.
std::string DeletableNPSTreeData::full_path() const {
  std::vector<const DeletableNPSTreeData*> chain;
  for (const auto* n = this; n != nullptr && n->parent != nullptr; n = n->parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string_view piece = (*it)->content;
    // A namespace may be written with its trailing "/" (/app/, or the root /): the fragments
    // below it still begin with one.
    if (!path.empty() && path.back() == '/' && piece.starts_with('/')) piece.remove_prefix(1);
    path += piece;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `all` holds the names at any depth below the prefix and `first` those directly below it;
// whichever is absent is queried. The recursion passes both, so a whole namespace costs two
// queries however deep it is.
void add_children(const std::string& prefix, DeletableNPSTreeData& node, const NameQuery& query,
                  std::optional<std::vector<std::string>> all, std::optional<std::vector<std::string>> first) {
  if (!all && !first) {
    // The two queries run at the same time, and namespace_tree runs several of these calls in
    // parallel, so `query` must tolerate concurrent calls. The tasks refer to this call's
    // arguments and must not outlive it.
    ThreadPool pool(std::min<std::size_t>(BROWSE_MAX_THREADS, 2));
    auto every = pool.submit([&] { return query(prefix, false); });
    auto one_level = pool.submit([&] { return query(prefix, true); });
    all = every.get();
    first = one_level.get();
  } else if (!all) {
    all = query(prefix, false);
  } else if (!first) {
    first = query(prefix, true);
  }

  // Ending the lead with exactly one slash keeps "/application/x" out of "/app". For the root "/"
  // the base becomes empty and the lead "/", so "/x" counts as below it.
  std::string base = prefix;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string lead = base + "/";
  const auto is_below = [&lead](const std::string& name) {
    return name.size() > lead.size() && name.starts_with(lead);
  };

  std::set<std::string> parameters;
  for (const auto& name : *first)
    if (is_below(name) && name.find('/', lead.size()) == std::string::npos) parameters.insert(name);

  std::vector<std::string> below;
  std::set<std::string> directories;
  for (const auto& name : *all) {
    if (!is_below(name)) continue;
    below.push_back(name);
    // With the lead "/app/", the name "/app/db/host" has its next slash at index 7, which gives
    // the directory "/app/db". Deeper directories are found by the recursion, and the set keeps
    // one entry per directory.
    const auto slash = name.find('/', lead.size());
    if (slash != std::string::npos) directories.insert(name.substr(0, slash));
  }
  std::sort(below.begin(), below.end());

  // Parameters are added before directories and so are listed above them. A name that is both,
  // such as "/app/db" beside "/app/db/host", gets two nodes: one selectable, one to open.
  for (const auto& name : parameters) {
    std::string content = name.substr(base.size());
    if (content != "/") node.new_child(std::move(content), true);
  }
  for (const auto& directory : directories) {
    std::string content = directory.substr(base.size());
    if (content == "/") continue;  // a name with an empty segment: "/app//x"
    auto& child = node.new_child(std::move(content), false);
    // The names below the directory are one run of the sorted names.
    const std::string directory_lead = directory + "/";
    // The lead ends in a slash, so the run for "/app/db/" does not take in "/app/db2/x". The
    // search needs `below` to be sorted.
    std::vector<std::string> grandchildren;
    std::vector<std::string> their_first;
    for (auto it = std::lower_bound(below.begin(), below.end(), directory_lead);
         it != below.end() && it->starts_with(directory_lead); ++it) {
      grandchildren.push_back(*it);
      if (it->find('/', directory_lead.size()) == std::string::npos) their_first.push_back(*it);
    }
    // Both lists are given, so this call makes no query. Each level has a longer prefix, which
    // ends the recursion.
    add_children(directory, child, query, std::move(grandchildren), std::move(their_first));
  }
}

std::unique_ptr<DeletableNPSTreeData> namespace_tree(
    const std::vector<std::string>& namespaces, const NameQuery& query,
    const std::function<void(const std::string& ns, const std::string& why)>& on_failure) {
  auto root = std::make_unique<DeletableNPSTreeData>();
  std::vector<DeletableNPSTreeData*> tops;
  for (const auto& ns : namespaces) tops.push_back(&root->new_child(ns, false));
  if (tops.empty()) return root;

  // The early return above guarantees at least one thread here.
  ThreadPool pool(std::min(BROWSE_MAX_THREADS, tops.size()));
  std::vector<std::future<void>> done;
  done.reserve(tops.size());
  // Each task adds nodes only below its own top node.
  for (std::size_t i = 0; i < tops.size(); ++i)
    done.push_back(pool.submit([&namespaces, &tops, &query, i] { add_children(namespaces[i], *tops[i], query); }));
  for (std::size_t i = 0; i < done.size(); ++i) {
    try {
      // get() waits for the task and rethrows what it threw, so failures are reported on the
      // calling thread in the order of the namespaces, and one failure does not stop the others.
      done[i].get();
    } catch (const std::exception& e) {
      // The queries come before any node is added, so the namespace is simply left empty.
      if (on_failure) on_failure(namespaces[i], e.what());
    }
  }
  return root;
}

namespace {

// Visits a node before its children and goes on below a marked directory, so a directory and a
// parameter inside it can both be reported. delete_marked copes with that overlap.
void collect_marks(const DeletableNPSTreeData& node, BrowseChoices& out) {
  for (const auto& child : node.children) {
    if (child->selected) out.selected.push_back({child->full_path(), child->directory()});
    if (child->deleted) out.to_delete.push_back({child->full_path(), child->directory()});
    collect_marks(*child, out);
  }
}

}  // namespace

BrowseChoices marked_paths(const DeletableNPSTreeData& root) {
  BrowseChoices out;
  collect_marks(root, out);
  return out;
}

std::vector<std::string> browse_value_lines(const ParameterTexts& texts, std::size_t width) {
  std::vector<std::string> lines = {"", "Value: ", "---"};
  // An absent text is shown as an empty one, leaving just the "> " prompt.
  for (auto& line : broken_lines("> " + texts.value.value_or(""), width)) lines.push_back(std::move(line));
  for (const char* line : {"", "Description: ", "---"}) lines.emplace_back(line);
  for (auto& line : broken_lines("> " + texts.description.value_or(""), width)) lines.push_back(std::move(line));
  return lines;
}

// ---- the tree on the screen ----

BrowseTree::BrowseTree(DeletableNPSTreeData& root) : root_(root) { relist(); }

DeletableNPSTreeData* BrowseTree::current() const {
  return rows_.empty() ? nullptr : rows_[cursor_.cursor()].node;
}

void BrowseTree::relist() {
  // The cursor follows the node, not the row number, because opening or closing a directory shifts
  // the rows. If the node is no longer listed, no move is made and the cursor stays where
  // set_count leaves it.
  const DeletableNPSTreeData* keep = current();
  rows_.clear();
  // Only children of expanded nodes get rows. The root gets none, so the namespaces stand at depth
  // 0.
  const std::function<void(DeletableNPSTreeData&, std::size_t)> walk = [&](DeletableNPSTreeData& node,
                                                                          std::size_t depth) {
    for (auto& child : node.children) {
      rows_.push_back({child.get(), depth});
      if (child->expanded) walk(*child, depth + 1);
    }
  };
  walk(root_, 0);
  // The count comes before the move, so that the cursor works against the new list.
  cursor_.set_count(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node == keep) {
      cursor_.move_to(i);
      break;
    }
  }
}

void BrowseTree::expand() {
  if (auto* node = current(); node != nullptr && node->directory() && !node->expanded) {
    node->expanded = true;
    relist();
  }
}

void BrowseTree::collapse() {
  if (auto* node = current(); node != nullptr && node->expanded) {
    // Nodes further down keep their own expanded flags, so reopening this one shows them as they
    // were.
    node->expanded = false;
    relist();
  }
}

namespace {

// Reaches nodes that have no row at present too, so expanding shows the whole tree, and collapsing
// leaves nothing open deeper down.
void set_expanded(DeletableNPSTreeData& node, bool expanded) {
  for (auto& child : node.children) {
    if (child->directory()) child->expanded = expanded;
    set_expanded(*child, expanded);
  }
}

}  // namespace

void BrowseTree::expand_all() {
  set_expanded(root_, true);
  relist();
}

void BrowseTree::collapse_all() {
  // Climbs to the namespace above the cursor first, since after the collapse only namespaces have
  // rows and the cursor's own node may have vanished.
  auto* top = current();
  while (top != nullptr && top->parent != &root_) top = top->parent;
  set_expanded(root_, false);
  relist();
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].node == top) cursor_.move_to(i);
}

// Setting one mark clears the other, so a node is never both selected and to be deleted. The
// result is the new state, which lets callers look a path up on marking but not on unmarking.
bool BrowseTree::toggle_selected() {
  auto* node = current();
  if (node == nullptr) return false;
  node->selected = !node->selected;
  node->deleted = false;
  record(node);
  return node->selected;
}

void BrowseTree::toggle_deleted() {
  auto* node = current();
  if (node == nullptr) return;
  node->deleted = !node->deleted;
  node->selected = false;
  record(node);
}

// Brings the list of marks in line with the node's flags, so it must run after they change. The
// list keeps the order of marking: switching between the two marks keeps the place, while
// unmarking and marking again moves the node to the end.
void BrowseTree::record(const DeletableNPSTreeData* node) {
  const auto it = std::find_if(marks_.begin(), marks_.end(), [node](const auto& m) { return m.first == node; });
  if (!node->selected && !node->deleted) {
    if (it != marks_.end()) marks_.erase(it);
    return;
  }
  const Mark mark = node->selected ? Mark::Selected : Mark::ToDelete;
  if (it != marks_.end()) it->second = mark;
  else marks_.emplace_back(node, mark);
}

std::vector<std::string> BrowseTree::selection_lines() const {
  std::vector<std::string> lines;
  const std::pair<Mark, const char*> sections[] = {{Mark::Selected, "Selections: "}, {Mark::ToDelete, "To Delete: "}};
  for (const auto& [mark, heading] : sections) {
    const auto first = std::find_if(marks_.begin(), marks_.end(), [mark](const auto& m) { return m.second == mark; });
    // A section without marks gets no heading, so the panel is blank until something is marked.
    if (first == marks_.end()) continue;
    for (const char* line : {"", heading, "---"}) lines.emplace_back(line);
    for (const auto& [node, m] : marks_)
      if (m == mark) lines.push_back(node->full_path());
  }
  return lines;
}

// Indents two spaces per level. A directory shows a box only when marked, while a parameter always
// shows its state.
std::string BrowseTree::row_text(const Row& row) {
  const DeletableNPSTreeData& node = *row.node;
  std::string text(2 * row.depth, ' ');
  if (node.directory()) {
    text += node.expanded ? "- " : "+ ";
    if (node.deleted) text += "[DELETE_DIR] ";
    else if (node.selected) text += "[X] ";
  } else {
    text += node.deleted ? "[DELETE] " : node.selected ? "[X] " : "[ ] ";
  }
  return text + node.content;
}

// ---- after the screen ----

BrowseFollowUp::BrowseFollowUp(BrowseHooks hooks, Color colors, std::ostream& out)
    : hooks_(std::move(hooks)), c_(std::move(colors)), out_(out) {}

// Returns the names for which the hook reported success. The same list prevents a second attempt
// when marks overlap: after "/app" is deleted with its children, a separate mark on "/app/db" is
// passed over without a question. A name whose deletion failed is not recorded, so a later mark on
// it is asked about again.
std::vector<std::string> BrowseFollowUp::delete_marked(const std::vector<MarkedPath>& paths) const {
  std::vector<std::string> deleted;
  const auto done = [&deleted](const std::string& name) {
    return std::find(deleted.begin(), deleted.end(), name) != deleted.end();
  };
  const auto remove = [&](const std::string& name) {
    if (hooks_.delete_param(name)) deleted.push_back(name);
  };
  for (const auto& marked : paths) {
    if (marked.directory) {
      // The names are listed before the question is put, and exactly this list is deleted after a
      // yes; parameters added while the user decides are not touched.
      const auto names = hooks_.parameters_below(marked.path);
      if (!hooks_.yes_no("You have selected a DIRECTORY to delete: " + marked.path +
                             ". Do you want to delete ALL children of: " + marked.path + "?",
                         false)) {
        continue;
      }
      for (const auto& name : names)
        if (!done(name)) remove(name);
    } else if (!done(marked.path) && hooks_.yes_no("Delete " + marked.path + "? ", false)) {
      remove(marked.path);
    }
  }
  return deleted;
}

void BrowseFollowUp::print_selected(const std::vector<MarkedPath>& paths) const {
  for (const auto& marked : paths) {
    if (!marked.directory) {
      print_parameter(marked.path);
      continue;
    }
    out_ << "\r\nIt appears you selected a directory: " << terminal_safe(marked.path) << "." << std::endl;
    const std::string question = "Would you like to print values for all children of " + marked.path + "? (Y/n): ";
    std::string answer;
    // Repeats until the trimmed, lower-cased answer is empty, "y" or "n". An empty answer counts
    // as yes, and "yes" written out is asked again.
    do {
      answer = to_lower(trim(hooks_.line(question)));
    } while (!answer.empty() && answer != "y" && answer != "n");
    if (answer == "n") continue;
    for (const auto& name : hooks_.parameters_below(marked.path)) print_parameter(name);
  }
}

void BrowseFollowUp::print_parameter(const std::string& name) const {
  const auto [value, description] = hooks_.read(name);
  // A parameter without a value prints nothing, not even its name.
  if (!value) return;
  const std::string shown = description && !description->empty() ? *description : "None specified";
  out_ << "\r\n" << c_.fg_bl << "Key:" << c_.rs << " " << terminal_safe(name) << "\n"
       << c_.fg_bl << "Value:" << c_.rs << " " << terminal_safe(*value) << "\r\n\n"
       << c_.fg_bl << "Description:" << c_.rs << " " << terminal_safe(shown) << "\r\n"
       << std::endl;
}

// ---- the screen ----

namespace {

using namespace screen;

// Two panels of at least three lines each, and the OK row under them.
constexpr int MIN_LINES = 12;
// The panel width is columns / 2 - 3, so 12 asks for a terminal of at least 30 columns.
constexpr int MIN_PANEL_WIDTH = 12;
constexpr std::wstring_view OK_LABEL = L"[ OK ]";

enum class Focus { Tree, Ok };

// Keeps references to the tree and to the lookup, so both must outlive the form.
class BrowseForm {
 public:
  BrowseForm(DeletableNPSTreeData& root, const BrowseApp::Lookup& lookup)
      : tree_(root), lookup_(lookup), value_title_(BROWSE_VALUE_TITLE) {}

  // What the form was left with.
  enum class Outcome { Ok, Interrupted, Gone };

  // Handles one key per turn and passes draw to next_key, so the screen shows the effect of the
  // previous key. Only Ok makes BrowseApp::run return choices.
  Outcome run() {
    for (;;) {
      const auto next = next_key([this] { draw(); });
      if (!next) return Outcome::Gone;
      const Key key = *next;
      // The leaving keys are handled before the size check, so the user can get out even when the
      // terminal is too small for the form.
      if (key.is(CTRL_C)) return Outcome::Interrupted;
      if (key.is(ESCAPE) && alt_combination()) continue;
      // Leaving is the same key as in the list screen, and the same as choosing OK.
      if (key.is(ESCAPE) || key.is(static_cast<wint_t>('q'))) return Outcome::Ok;
      if (!fits_) continue;  // nothing of the form is shown, so no key may change it unseen
      // With just two places for the focus, Tab and back-tab do the same.
      if (key.is(TAB) || key.is_key(KEY_BTAB)) {
        focus_ = focus_ == Focus::Tree ? Focus::Ok : Focus::Tree;
      } else if (key.is(static_cast<wint_t>('r'))) {
        ::clearok(curscr, TRUE);
      } else if (focus_ == Focus::Ok) {
        if (key.is_enter() || key.is(SPACE)) return Outcome::Ok;
      } else {
        on_tree_key(key);
      }
    }
  }

 private:
  void on_tree_key(const Key& key) {
    // Keys typed ahead of a redraw page by the terminal's present size.
    tree_.cursor().set_height(static_cast<std::size_t>(tree_height()));
    const auto is = [&key](char c) { return key.is(static_cast<wint_t>(c)); };
    auto& cursor = tree_.cursor();
    if (key.is_key(KEY_UP) || is('k')) cursor.up();
    else if (key.is_key(KEY_DOWN) || is('j')) cursor.down();
    else if (key.is_key(KEY_PPAGE)) cursor.page_up();
    else if (key.is_key(KEY_NPAGE)) cursor.page_down();
    else if (key.is_key(KEY_HOME) || is('g')) cursor.first();
    else if (key.is_key(KEY_END) || is('G')) cursor.last();
    else if (is('e')) tree_.expand();
    else if (is('c') || key.is_key(KEY_LEFT)) tree_.collapse();
    else if (key.is_enter() || key.is(SPACE) || key.is_key(KEY_RIGHT)) open_current();
    else if (is('E')) tree_.expand_all();
    else if (is('C')) tree_.collapse_all();
    else if (is('d')) tree_.toggle_deleted();
    else if (is('s') && tree_.toggle_selected()) look_up(tree_.current()->full_path());
  }

  // Enter, Space and the right arrow open what the cursor is on, as in a file manager: a
  // namespace shows its children, a parameter is looked up (Enter in the list screen does the same).
  void open_current() {
    const DeletableNPSTreeData* node = tree_.current();
    if (node == nullptr) return;
    // Enter on a namespace only opens it and leaves an open one open; closing takes `c` or the
    // left arrow. Marking a namespace takes `s` or `d`.
    if (!node->selectable) {
      if (!node->expanded) tree_.expand();
    } else if (tree_.toggle_selected()) {
      look_up(node->full_path());
    }
  }

  void look_up(const std::string& path) {
    // The call runs inside the key loop, so no key is handled and nothing is redrawn until it
    // returns.
    auto texts = lookup_(path);
    if (!texts) return;  // a failed lookup must not show one path with another's texts
    value_title_ = path;
    if (texts->value || texts->description) value_texts_ = std::move(*texts);
  }

  void draw() {
    ::werase(stdscr);
    const int lines = LINES;
    const int columns = COLS;
    const int panel_width = columns / 2 - 3;
    const int panel_height = lines / 2 - 3;
    // Worked out anew on each draw, so a resize takes effect at the next one, and run() reads it
    // to decide whether keys may act on the form.
    fits_ = lines >= MIN_LINES && panel_width >= MIN_PANEL_WIDTH;
    if (!fits_) {
      show_message(U"The terminal is too small for the tree. Make it larger, or press Ctrl-C to leave.");
      return;
    }
    draw_box(0, 0, lines, columns, displayable(BROWSE_TITLE), {});

    // The tree on the left.
    const int tree_width = columns - columns / 2 - 3;
    // The height is set before top() is read, so the scroll position fits the present size. With
    // 80 columns and 24 lines, the tree has 21 rows and the panels are 37 wide and 9 high,
    // starting at column 41.
    tree_.cursor().set_height(static_cast<std::size_t>(tree_height()));
    const auto& rows = tree_.rows();
    for (int row = 0; row < tree_height(); ++row) {
      const std::size_t index = tree_.cursor().top() + static_cast<std::size_t>(row);
      if (index >= rows.size()) break;
      attr_t look = A_NORMAL;
      // The current row stays underlined while OK has the focus, so the user can see where the
      // tree cursor will be on return.
      if (index == tree_.cursor().cursor()) look = focus_ == Focus::Tree ? A_REVERSE : A_UNDERLINE;
      put(1 + row, 2, fit(displayable(BrowseTree::row_text(rows[index])), tree_width - 1), look);
    }

    // The panels on the right, and OK under them.
    const int panel_x = columns - panel_width - 2;
    const std::size_t text_width = static_cast<std::size_t>(panel_width - 2);
    draw_panel(1, panel_x, panel_height, panel_width, value_title_,
               value_texts_ ? browse_value_lines(*value_texts_, text_width) : std::vector<std::string>{});
    draw_panel(1 + panel_height, panel_x, panel_height, panel_width, BROWSE_SELECTIONS_TITLE,
               tree_.selection_lines());
    const int ok_x = columns - static_cast<int>(OK_LABEL.size()) - 3;
    put(lines - 2, ok_x, std::wstring(OK_LABEL), focus_ == Focus::Ok ? A_REVERSE | A_BOLD : A_NORMAL);
    ::curs_set(0);
    ::wrefresh(stdscr);
  }

  // The rows inside the form's border, less the row of OK.
  static int tree_height() { return std::max(LINES - 3, 1); }

  BrowseTree tree_;
  const BrowseApp::Lookup& lookup_;
  std::string value_title_;
  // Empty until a lookup brings a value or a description, which leaves the value panel blank at
  // first.
  std::optional<ParameterTexts> value_texts_;
  Focus focus_ = Focus::Tree;
  bool fits_ = true;
};

}  // namespace

std::optional<BrowseChoices> BrowseApp::run(DeletableNPSTreeData& root, const Lookup& lookup) {
  // Starting from Gone means that no choices are returned if the form never gets to run.
  BrowseForm::Outcome outcome = BrowseForm::Outcome::Gone;
  show("The tree screen", [&] {
    BrowseForm form(root, lookup);
    outcome = form.run();
    return outcome == BrowseForm::Outcome::Interrupted;
  });
  // After an interruption the nodes still carry their marks, but none are returned, so nothing is
  // deleted or printed on their account.
  if (outcome != BrowseForm::Outcome::Ok) return std::nullopt;
  return marked_paths(root);
}

}  // namespace zelko
