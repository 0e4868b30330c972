/*
 * Checks how parameter names become a tree of namespaces, how that tree is shown and marked on a
 * screen, and how the marked paths are then deleted or printed. The tree tests build nodes with
 * add_children or namespace_tree from a fake query and compare them as indented text lines. The
 * screen tests put a BrowseTree over such a tree, move its cursor to a row by the row's exact text
 * and toggle marks there, which marked_paths later reads from the same nodes. The last tests give
 * BrowseFollowUp scripted hooks, so the questions, deletions and output can be compared without a
 * terminal or a real store.
 */
#include "io/browse_form.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelko {
namespace {

using Lines = std::vector<std::string>;

// The names are chosen for their edges: "/apple/pie" shares the text "/app" without lying below
// it, and /app/billing holds both a parameter and a directory. Expected outlines and row counts
// below are worked out from this list, so adding a name changes several of them.
const Lines NAMES = {
    "/app/billing/db/password", "/app/billing/db/user",   "/app/billing/invoice-sender",
    "/app/orders/db-host",      "/app/orders/db-password", "/app/orders/feature-flags",
    "/app/root-flag",           "/apple/pie",              "/infra/terraform/state-bucket",
    "/shared/db/host",
};

// Trailing slashes are dropped first, so "/app" and "/app/" both count as 2. The bare "/" becomes
// empty and counts as 1, which makes "/app" exactly one level below it.
std::size_t part_count(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

// Answers as the role-limited view does: every name beginning with the prefix, or those one
// segment below it. Records what was asked; refuses the prefixes in `refused`.
struct FakeView {
  explicit FakeView(Lines all, Lines refusing = {}) : names(std::move(all)), refused(std::move(refusing)) {}

  Lines names;
  Lines refused;
  // Guards `asked`, so the query can be called from several threads at once. It is mutable, like
  // `asked`, because query() is const and the function it returns still has to record calls.
  // `names` and `refused` are just read there and need no lock.
  mutable std::mutex lock;
  mutable std::vector<std::pair<std::string, bool>> asked;

  // The returned function holds a pointer to this view, so the view must outlive the last call
  // made through it.
  NameQuery query() const {
    return [this](const std::string& prefix, bool one_level) {
      {
        std::lock_guard g(lock);
        asked.emplace_back(prefix, one_level);
      }
      // The request has already been recorded here, so a refused prefix still shows up in `asked`.
      // The match is on the exact text: refusing "/elsewhere" does not refuse names or prefixes
      // below it.
      if (std::find(refused.begin(), refused.end(), prefix) != refused.end())
        throw std::invalid_argument("Provided prefix of " + prefix + " is not in a valid authorized namespace.");
      Lines out;
      for (const auto& n : names) {
        // This compares text, not segments. For "/app" the name "/apple/pie" passes, and it passes
        // the one-level test too, since it has 3 parts against 2 + 1. Dropping such a name is left
        // to add_children, which the tests rely on.
        if (!n.starts_with(prefix)) continue;
        if (one_level && part_count(n) != part_count(prefix) + 1) continue;
        out.push_back(n);
      }
      return out;
    };
  }
};

// The tree as indented lines: directories end with "/", parameters do not.
void outline(const DeletableNPSTreeData& node, std::size_t depth, Lines& out) {
  for (const auto& child : node.children) {
    // A directory's content may already end in "/", as when a namespace was written that way.
    // Adding the slash just when it is missing makes "/app" and "/app/" both print as "/app/".
    const bool mark = child->directory() && !child->content.ends_with('/');
    out.push_back(std::string(2 * depth, ' ') + child->content + (mark ? "/" : ""));
    outline(*child, depth + 1, out);
  }
}
// The root itself gets no line, because the recursion prints children; the namespaces therefore
// stand at depth 0 without indent.
Lines outline(const DeletableNPSTreeData& root) {
  Lines out;
  outline(root, 0, out);
  return out;
}

// ---- building the tree ----

TEST(AddChildren, ParametersThenDirectoriesSortedAndFilledFromTwoQueries) {
  FakeView view(NAMES);
  DeletableNPSTreeData root;
  auto& app = root.new_child("/app", false);
  add_children("/app", app, view.query());
  EXPECT_EQ(outline(root), (Lines{
                               "/app/",
                               "  /root-flag",
                               "  /billing/",
                               "    /invoice-sender",
                               "    /db/",
                               "      /password",
                               "      /user",
                               "  /orders/",
                               "    /db-host",
                               "    /db-password",
                               "    /feature-flags",
                           }));
  // The whole subtree costs the two queries of its top: nothing is asked below it.
  std::sort(view.asked.begin(), view.asked.end());
  // Sorting puts false before true, so the comparison holds whichever of the two queries was made
  // first.
  EXPECT_EQ(view.asked, (std::vector<std::pair<std::string, bool>>{{"/app", false}, {"/app", true}}));
  // Nodes start collapsed and unmarked.
  const auto& billing = *app.children[1];
  EXPECT_FALSE(billing.expanded || billing.selected || billing.deleted);
  // The indexes follow from parameters coming before directories: /root-flag is child 0 of /app
  // and /billing child 1, then /invoice-sender is child 0 of /billing and /db child 1.
  EXPECT_EQ(billing.children[1]->children[0]->full_path(), "/app/billing/db/password");
}

TEST(AddChildren, NamesGivenAreUsedAsTheyAreAndOnlyTheMissingOneIsAsked) {
  FakeView view(NAMES);
  DeletableNPSTreeData root;
  auto& node = root.new_child("/app/orders", false);
  // The first list holds the names at any depth below the prefix, the second those one level
  // below. "/app/orders/x/y" is not in NAMES, so its line in the outline can come just from the
  // list passed in.
  add_children("/app/orders", node, view.query(), Lines{"/app/orders/db-host", "/app/orders/x/y"},
               Lines{"/app/orders/db-host"});
  EXPECT_TRUE(view.asked.empty());
  EXPECT_EQ(outline(root), (Lines{"/app/orders/", "  /db-host", "  /x/", "    /y"}));

  DeletableNPSTreeData other;
  // With the second list left out, one query remains to be made, and it is the one-level one.
  add_children("/app/orders", other.new_child("/app/orders", false), view.query(), Lines{"/app/orders/db-host"});
  EXPECT_EQ(view.asked, (std::vector<std::pair<std::string, bool>>{{"/app/orders", true}}));
}

TEST(AddChildren, WhatIsAndIsNotBelowAPrefix) {
  struct Case {
    // Printed when a case fails, to tell which row of the table it was.
    std::string label;
    std::string prefix;
    Lines names;
    Lines expected;
  };
  const std::vector<Case> cases = {
      // Sharing the prefix's text is not being below it.
      {"text only", "/app", {"/apple/pie", "/app/a", "/application"}, {"/app/", "  /a"}},
      // A namespace written with its trailing "/" gives the same fragments.
      {"trailing slash", "/app/", {"/app/orders/db-host", "/app/flag"}, {"/app/", "  /flag", "  /orders/",
                                                                           "    /db-host"}},
      // Parameter Store allows a parameter and a directory of the same name.
      {"parameter and directory", "/app", {"/app/x", "/app/x/y"}, {"/app/", "  /x", "  /x/", "    /y"}},
      // A parameter named exactly as the prefix, or with an empty segment, has no line of its own.
      {"the prefix itself", "/app/x", {"/app/x", "/app/x/y"}, {"/app/x/", "  /y"}},
      {"empty segment", "/app", {"/app//z", "/app/ok"}, {"/app/", "  /ok"}},
      {"nothing below", "/app", {}, {"/app/"}},
  };
  for (const auto& c : cases) {
    FakeView view(c.names);
    DeletableNPSTreeData root;
    // The prefix is used both as the text of the top node and as the query's prefix, so a trailing
    // slash reaches both places.
    add_children(c.prefix, root.new_child(c.prefix, false), view.query());
    EXPECT_EQ(outline(root), c.expected) << c.label;
  }
}

TEST(FullPath, JoinsFragmentsWithOneSlashAndLeavesTheRootOut) {
  DeletableNPSTreeData root;
  // The second argument of new_child is true for a parameter and false for a directory. The
  // returned reference is the new node, which lets a path be built in one chain.
  auto& db_host = root.new_child("/app", false).new_child("/demo-time", false).new_child("/db-host", true);
  EXPECT_EQ(db_host.full_path(), "/app/demo-time/db-host");
  EXPECT_EQ(root.new_child("/app/", false).new_child("/orders", false).full_path(), "/app/orders");
  // The namespace "/" is the special case: alone it keeps its slash, yet its child must come out
  // as "/app" and not "//app". Any other namespace loses its trailing slash, as "/shared/" does.
  auto& everything = root.new_child("/", false);
  EXPECT_EQ(everything.full_path(), "/");
  EXPECT_EQ(everything.new_child("/app", false).full_path(), "/app");
  EXPECT_EQ(root.new_child("/shared/", false).full_path(), "/shared");
}

TEST(NamespaceTree, OneCollapsedTopPerNamespaceInOrderAndARefusedOneStaysEmpty) {
  // The refusal makes the query throw for "/elsewhere". The exception must not escape
  // namespace_tree: the other two namespaces still have to be filled, and the refused one keeps
  // its place between them.
  FakeView view(NAMES, {"/elsewhere"});
  std::vector<std::pair<std::string, std::string>> failures;
  std::mutex failures_lock;
  const auto root = namespace_tree({"/shared", "/elsewhere", "/infra"}, view.query(),
                                   [&](const std::string& ns, const std::string& why) {
                                     // Keeps the vector whole if the callback is run from more
                                     // than one thread.
                                     std::lock_guard g(failures_lock);
                                     failures.emplace_back(ns, why);
                                   });
  EXPECT_EQ(outline(*root), (Lines{"/shared/", "  /db/", "    /host", "/elsewhere/", "/infra/", "  /terraform/",
                                   "    /state-bucket"}));
  for (const auto& top : root->children) EXPECT_FALSE(top->expanded) << top->content;
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].first, "/elsewhere");
  // The second callback argument carries the text of the exception that the query threw.
  EXPECT_NE(failures[0].second.find("not in a valid authorized namespace"), std::string::npos);

  // The failure callback may be left out, and no namespaces gives a root without children rather
  // than a null pointer.
  EXPECT_TRUE(namespace_tree({}, view.query())->children.empty());
}

// ---- the tree on the screen ----

class BrowseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view ends with this function while root_ lives on, so the tree must be complete when
    // namespace_tree returns; a node that queried later would use a dead view.
    FakeView view(NAMES);
    root_ = namespace_tree({"/app", "/shared"}, view.query());
  }

  Lines shown(const BrowseTree& tree) const {
    Lines out;
    for (const auto& row : tree.rows()) out.push_back(BrowseTree::row_text(row));
    return out;
  }

  // Puts the cursor on the row showing `text`.
  void go_to(BrowseTree& tree, const std::string& text) {
    // The text must match the row as it is shown now, with indent, sign and mark: once selected, "
    // [ ] /db-host" is found as "    [X] /db-host". The first match wins, so the indent is what
    // separates "    - /db" under /billing from "  - /db" under /shared.
    const auto rows = shown(tree);
    const auto it = std::find(rows.begin(), rows.end(), text);
    // A fatal assertion returns from this helper alone; the calling test goes on with the cursor
    // where it was.
    ASSERT_NE(it, rows.end()) << text;
    tree.cursor().move_to(static_cast<std::size_t>(it - rows.begin()));
  }

  std::unique_ptr<DeletableNPSTreeData> root_;
};

TEST_F(BrowseTreeTest, ExpandAndCollapseShowAndHideChildren) {
  BrowseTree tree(*root_);
  // The fully opened tree has 14 rows, so a height of 50 holds all of it.
  tree.cursor().set_height(50);
  EXPECT_EQ(shown(tree), (Lines{"+ /app", "+ /shared"}));
  tree.expand();
  EXPECT_EQ(shown(tree), (Lines{"- /app", "  [ ] /root-flag", "  + /billing", "  + /orders", "+ /shared"}));
  go_to(tree, "  + /orders");
  tree.expand();
  // Opening a directory adds rows below the cursor and leaves the cursor on that directory.
  EXPECT_EQ(tree.current()->content, "/orders");
  // A parameter neither expands nor collapses.
  go_to(tree, "    [ ] /db-host");
  tree.expand();
  tree.collapse();
  // Five rows were visible with /app open, and the three parameters of /orders make 8.
  EXPECT_EQ(tree.rows().size(), 8U);
  go_to(tree, "- /app");
  tree.collapse();
  EXPECT_EQ(shown(tree), (Lines{"+ /app", "+ /shared"}));
  // Expanding again shows what was open inside.
  tree.expand();
  // Still 8 and not 5: collapsing /app hid /orders without clearing its own expanded state.
  EXPECT_EQ(tree.rows().size(), 8U);

  tree.expand_all();
  EXPECT_EQ(shown(tree), (Lines{"- /app", "  [ ] /root-flag", "  - /billing", "    [ ] /invoice-sender", "    - /db",
                                "      [ ] /password", "      [ ] /user", "  - /orders", "    [ ] /db-host",
                                "    [ ] /db-password", "    [ ] /feature-flags", "- /shared", "  - /db",
                                "    [ ] /host"}));
  // Collapsing everything puts the cursor on the top line that held it.
  go_to(tree, "    [ ] /host");
  tree.collapse_all();
  EXPECT_EQ(shown(tree), (Lines{"+ /app", "+ /shared"}));
  EXPECT_EQ(tree.current()->content, "/shared");
}

TEST_F(BrowseTreeTest, MarksShowOnTheLineAndOnlyOnTheNodeUnderTheCursor) {
  BrowseTree tree(*root_);
  tree.cursor().set_height(50);
  tree.expand_all();
  go_to(tree, "  - /billing");
  // The return value tells whether the node is selected after the call, so true here means the
  // mark was set.
  EXPECT_TRUE(tree.toggle_selected());
  go_to(tree, "    [ ] /invoice-sender");
  tree.toggle_deleted();
  go_to(tree, "    - /db");
  tree.toggle_deleted();
  go_to(tree, "  [ ] /root-flag");
  tree.toggle_selected();
  const auto rows = shown(tree);
  // The first seven rows run to the end of /billing. /password and /user stay unmarked although
  // /db above them is marked for deletion, so a mark on a directory is not copied to its children.
  // An unmarked parameter shows "[ ]", while an unmarked directory shows no brackets.
  EXPECT_EQ(Lines(rows.begin(), rows.begin() + 7),
            (Lines{"- /app", "  [X] /root-flag", "  - [X] /billing", "    [DELETE] /invoice-sender",
                   "    - [DELETE_DIR] /db", "      [ ] /password", "      [ ] /user"}));
}

TEST_F(BrowseTreeTest, SelectAndDeleteMarksAreExclusiveAndTheSelectionsPanelFollowsThem) {
  BrowseTree tree(*root_);
  tree.cursor().set_height(50);
  tree.expand_all();
  EXPECT_TRUE(tree.selection_lines().empty());

  go_to(tree, "    [ ] /db-host");
  EXPECT_TRUE(tree.toggle_selected());
  go_to(tree, "  - /billing");
  EXPECT_TRUE(tree.toggle_selected());  // directories are selected too
  // The panel lists paths in the order they were marked. In tree order /app/billing would come
  // first.
  EXPECT_EQ(tree.selection_lines(), (Lines{"", "Selections: ", "---", "/app/orders/db-host", "/app/billing"}));

  // s then d: only in "To Delete: ".
  go_to(tree, "    [X] /db-host");
  tree.toggle_deleted();
  EXPECT_EQ(tree.current()->selected, false);
  EXPECT_EQ(tree.selection_lines(),
            (Lines{"", "Selections: ", "---", "/app/billing", "", "To Delete: ", "---", "/app/orders/db-host"}));
  // d then s: selected again, no longer to delete.
  EXPECT_TRUE(tree.toggle_selected());
  EXPECT_FALSE(tree.current()->deleted);
  // /db-host is first again although /billing was selected before this second selection: a path
  // keeps its place in the panel when its mark changes from one kind to the other and back.
  EXPECT_EQ(tree.selection_lines(), (Lines{"", "Selections: ", "---", "/app/orders/db-host", "/app/billing"}));
  // s again unselects, with no lookup to make.
  EXPECT_FALSE(tree.toggle_selected());
  go_to(tree, "  - [X] /billing");
  EXPECT_FALSE(tree.toggle_selected());
  EXPECT_TRUE(tree.selection_lines().empty());

  // Only deletions.
  go_to(tree, "- /shared");
  tree.toggle_deleted();
  go_to(tree, "  [ ] /root-flag");
  tree.toggle_deleted();
  EXPECT_EQ(tree.selection_lines(), (Lines{"", "To Delete: ", "---", "/shared", "/app/root-flag"}));
  tree.toggle_deleted();
  EXPECT_EQ(tree.selection_lines(), (Lines{"", "To Delete: ", "---", "/shared"}));
}

TEST_F(BrowseTreeTest, MarkedPathsComeInTreeOrderWithTheirKindEvenWhenHidden) {
  BrowseTree tree(*root_);
  tree.cursor().set_height(50);
  tree.expand_all();
  // The marks are set out of tree order on purpose, so that the sorted result below cannot come
  // from the order of marking.
  for (const char* line : {"    [ ] /feature-flags", "  [ ] /root-flag", "- /shared"}) {
    go_to(tree, line);
    tree.toggle_selected();
  }
  for (const char* line : {"    [ ] /host", "    - /db", "    [ ] /db-host"}) {
    go_to(tree, line);
    tree.toggle_deleted();
  }
  tree.collapse_all();
  const auto choices = marked_paths(*root_);
  // Order here is that of the tree, with a directory's parameters ahead of its subdirectories,
  // unlike the panel's order of marking. The flag is true for a directory.
  EXPECT_EQ(choices.selected, (std::vector<MarkedPath>{{"/app/root-flag", false},
                                                       {"/app/orders/feature-flags", false},
                                                       {"/shared", true}}));
  // /shared is selected while /shared/db/host below it is to be deleted. Both are reported, since
  // marks exclude each other on one node but not between a directory and what it holds.
  EXPECT_EQ(choices.to_delete, (std::vector<MarkedPath>{{"/app/billing/db", true},
                                                        {"/app/orders/db-host", false},
                                                        {"/shared/db/host", false}}));
}

TEST_F(BrowseTreeTest, AnEmptyTreeHasNothingToMark) {
  DeletableNPSTreeData empty;
  // There is no row for the cursor to stand on, so current() is null and each action below must do
  // nothing instead of reaching for a node.
  BrowseTree tree(empty);
  EXPECT_EQ(tree.current(), nullptr);
  tree.cursor().down();
  tree.expand_all();
  tree.collapse();
  EXPECT_FALSE(tree.toggle_selected());
  tree.toggle_deleted();
  EXPECT_TRUE(tree.selection_lines().empty());
}

TEST(BrowseValueLines, ValueThenDescriptionEachBrokenWithinTheWidth) {
  EXPECT_EQ(browse_value_lines({"orders-dev-q8Vn4HsY", "Password of the orders database user"}, 60),
            (Lines{"", "Value: ", "---", "> orders-dev-q8Vn4HsY", "", "Description: ", "---",
                   "> Password of the orders database user"}));
  // A missing description keeps its heading and an empty "> " line, so the layout is the same with
  // or without one.
  EXPECT_EQ(browse_value_lines({"v", std::nullopt}, 40), (Lines{"", "Value: ", "---", "> v", "", "Description: ",
                                                               "---", "> "}));
  // "> alpha beta" fills the 12 columns exactly, marker included, so "gamma" moves down. "one two
  // three" would be 13 characters, so the break comes before "three". Continuation lines carry no
  // "> ".
  const auto lines = browse_value_lines({"alpha beta gamma delta", "one two three four five six"}, 12);
  EXPECT_EQ(lines, (Lines{"", "Value: ", "---", "> alpha beta", "gamma delta", "", "Description: ", "---",
                          "> one two", "three four", "five six"}));
}

// ---- after the screen ----

// Hooks that answer from scripts and record what was asked and done.
struct Script {
  std::map<std::string, Lines> below;
  // Answers are taken from the front, one for each question, so their order must follow the order
  // in which the questions come.
  std::vector<bool> yes_no_answers;
  Lines line_answers;
  Lines refused;  // delete_param reports these as not deleted
  // Each entry is the value and then the description; either may be absent.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> values;

  Lines questions;
  Lines deleted;
  Lines listed;

  // The hooks are given by position: list a directory, ask yes or no, ask for a line, delete a
  // parameter, fetch a value. They point back to this script, which must outlive them.
  BrowseHooks hooks() {
    return {
        [this](const std::string& directory) {
          listed.push_back(directory);
          // A directory with no scripted entry yields an empty list.
          return below[directory];
        },
        [this](const std::string& question, bool default_yes) {
          // The default is written into the recorded question, so a test that compares questions
          // also checks which answer is the default.
          questions.push_back(question + (default_yes ? " [Y]" : " [N]"));
          // Running out of answers throws, so a question the test did not plan for fails it
          // instead of getting an invented reply.
          if (yes_no_answers.empty()) throw std::logic_error("unexpected question: " + question);
          const bool answer = yes_no_answers.front();
          yes_no_answers.erase(yes_no_answers.begin());
          return answer;
        },
        [this](const std::string& prompt) {
          questions.push_back(prompt);
          if (line_answers.empty()) throw std::logic_error("unexpected question: " + prompt);
          std::string answer = line_answers.front();
          line_answers.erase(line_answers.begin());
          return answer;
        },
        [this](const std::string& name) {
          // A refused name is left out of `deleted`, which therefore holds just the names reported
          // as deleted.
          if (std::find(refused.begin(), refused.end(), name) != refused.end()) return false;
          deleted.push_back(name);
          return true;
        },
        [this](const std::string& name) {
          const auto it = values.find(name);
          // An unknown name gives neither value nor description, which stands for a parameter that
          // could not be read.
          return it == values.end() ? std::pair<std::optional<std::string>, std::optional<std::string>>{}
                                    : it->second;
        },
    };
  }
};

// The closing " [N]" is added by the yes-or-no hook and is not part of the question it receives.
const std::string DIRECTORY_QUESTION =
    "You have selected a DIRECTORY to delete: /app/orders. Do you want to delete ALL children of: /app/orders? [N]";

TEST(DeleteMarked, ADirectoryAsksOnceAndNoDeletesNothing) {
  Script script;
  script.below["/app/orders"] = {"/app/orders/db-host", "/app/orders/log-level"};
  script.yes_no_answers = {false};
  std::ostringstream out;
  const auto deleted = BrowseFollowUp(script.hooks(), Color(), out).delete_marked({{"/app/orders", true}});
  EXPECT_TRUE(deleted.empty());
  EXPECT_TRUE(script.deleted.empty());
  EXPECT_EQ(script.questions, (Lines{DIRECTORY_QUESTION}));
  // The directory is listed once even though the answer was no.
  EXPECT_EQ(script.listed, (Lines{"/app/orders"}));
}

TEST(DeleteMarked, EveryChildOfADirectoryAndThenTheOtherPathsInOrder) {
  Script script;
  script.below["/app/orders"] = {"/app/orders/db-host", "/app/orders/source", "/app/orders/log-level"};
  // A replication source is refused by delete_param; the run goes on with the next name.
  script.refused = {"/app/orders/source"};
  // The answers go, in order, to the directory (yes), /source on its own (yes, but refused again),
  // /host (no) and /port (yes). /log-level uses up none, because it went with the directory.
  script.yes_no_answers = {true, true, false, true};
  std::ostringstream out;
  const auto deleted = BrowseFollowUp(script.hooks(), Color(), out)
                           .delete_marked({{"/app/orders", true},
                                           {"/app/orders/log-level", false},  // already gone: not asked
                                           {"/app/orders/source", false},     // refused before: asked again
                                           {"/shared/db/host", false},
                                           {"/shared/db/port", false}});
  EXPECT_EQ(deleted, (Lines{"/app/orders/db-host", "/app/orders/log-level", "/shared/db/port"}));
  // The returned list must match what the hook really deleted, in the same order; a refused or
  // declined name is in neither.
  EXPECT_EQ(script.deleted, deleted);
  // A deletion is confirmed on purpose: each question defaults to no.
  EXPECT_EQ(script.questions, (Lines{DIRECTORY_QUESTION, "Delete /app/orders/source?  [N]",
                                     "Delete /shared/db/host?  [N]", "Delete /shared/db/port?  [N]"}));
}

TEST(PrintSelected, ParametersWithTheirValuesAndNothingForThoseWithout) {
  Script script;
  script.values["/app/orders/db-host"] = {"db.dev.internal", "Database host"};
  // An empty description is treated like an absent one: both print "None specified".
  script.values["/app/orders/log-level"] = {"info", ""};
  script.values["/app/orders/no-description"] = {"x", std::nullopt};
  std::ostringstream out;
  BrowseFollowUp(script.hooks(), Color(), out)
      .print_selected({{"/app/orders/db-host", false},
                       {"/app/orders/missing", false},
                       {"/app/orders/log-level", false},
                       {"/app/orders/no-description", false}});
  // /app/orders/missing has no scripted value and leaves no trace, not even a "Key:" line.
  EXPECT_EQ(out.str(),
            "\r\nKey: /app/orders/db-host\nValue: db.dev.internal\r\n\nDescription: Database host\r\n\n"
            "\r\nKey: /app/orders/log-level\nValue: info\r\n\nDescription: None specified\r\n\n"
            "\r\nKey: /app/orders/no-description\nValue: x\r\n\nDescription: None specified\r\n\n");
  EXPECT_TRUE(script.questions.empty());
}

TEST(PrintSelected, TheLabelsAreBlueWhenColoursAreOn) {
  Script script;
  script.values["/a/b"] = {"v", "d"};
  std::ostringstream out;
  const Color colors{Palette()};
  BrowseFollowUp(script.hooks(), colors, out).print_selected({{"/a/b", false}});
  // The reset code comes straight after the label, so the path or description that follows is not
  // coloured.
  EXPECT_NE(out.str().find(colors.fg_bl + "Key:" + colors.rs + " /a/b"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(colors.fg_bl + "Description:" + colors.rs + " d"), std::string::npos) << out.str();
}

TEST(PrintSelected, ADirectoryAsksUntilYesOrNoAndEnterMeansYes) {
  const std::string question = "Would you like to print values for all children of /app/orders? (Y/n): ";
  struct Case {
    Lines answers;
    bool printed;
  };
  // Blanks around the letter and its case do not matter, and an empty line counts as yes. Other
  // text brings the question back, even "yes" written out: {"yes", "N"} asks twice and prints
  // nothing.
  const std::vector<Case> cases = {
      {{""}, true}, {{"Y"}, true}, {{" y "}, true}, {{"maybe", "n"}, false}, {{"yes", "N"}, false}, {{"x", ""}, true},
  };
  for (const auto& c : cases) {
    Script script;
    script.below["/app/orders"] = {"/app/orders/db-host", "/app/orders/log-level"};
    script.values["/app/orders/db-host"] = {"h", "host"};
    script.values["/app/orders/log-level"] = {"info", "level"};
    script.line_answers = c.answers;
    std::ostringstream out;
    BrowseFollowUp(script.hooks(), Color(), out).print_selected({{"/app/orders", true}});
    // One question for each scripted answer shows that asking stops at the first accepted reply.
    EXPECT_EQ(script.questions, Lines(c.answers.size(), question)) << c.answers.back();
    const std::string intro = "\r\nIt appears you selected a directory: /app/orders.\n";
    // The introduction is printed whatever the answer, so it is checked for the declined cases as
    // well.
    EXPECT_EQ(out.str().substr(0, intro.size()), intro);
    const bool printed = out.str().find("Key: /app/orders/db-host") != std::string::npos;
    EXPECT_EQ(printed, c.printed) << c.answers.back();
    if (c.printed) {
      // The children's values come out in the order in which the directory listing gave them.
      EXPECT_LT(out.str().find("Key: /app/orders/db-host"), out.str().find("Key: /app/orders/log-level"));
    }
  }
}

}  // namespace
}  // namespace zelko
